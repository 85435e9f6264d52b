/*
 * Chains one-shot timers into a repeating job: the loop's timer hands the job to the worker pool,
 * and the worker posts back to the loop, which arms the next timer. The closures hold the shared
 * state weakly, so a queued step does nothing once that state is gone.
 */
#include "server/common/repeating_job.h"

#include "server/common/event_loop.h"

namespace bw {

struct repeating_job::state : std::enable_shared_from_this<repeating_job::state> {
    state(event_loop& l, worker_pool& p, std::function<void()> j, std::chrono::milliseconds first,
          std::chrono::milliseconds every)
        : loop(l), pool(p), job(std::move(j)), first_delay(first), interval(every) {}

    // Loop thread: wait `delay`, run the job on a worker, then wait again.
    void arm(std::chrono::milliseconds delay) {
        std::weak_ptr<state> weak = weak_from_this();
        timer = loop.schedule(delay, [weak] {
            auto self = weak.lock();
            if (!self || self->stopped) return;
            self->pool.post([weak] {
                // The strong reference keeps the state, and the job stored in it, alive until the
                // run ends, even if the repeating_job is destroyed meanwhile.
                auto s = weak.lock();
                if (!s) return;
                s->job();
                s->loop.post([weak] {
                    auto again = weak.lock();
                    if (again && !again->stopped) again->arm(again->interval);
                });
            });
        });
    }

    // Both are plain references, so they must outlive the state, which a running worker can hold
    // beyond its repeating_job.
    event_loop& loop;
    worker_pool& pool;
    std::function<void()> job;
    std::chrono::milliseconds first_delay;
    std::chrono::milliseconds interval;
    std::shared_ptr<timer_handle> timer;  // loop thread only
    bool stopped = false;                 // loop thread only
};

repeating_job::repeating_job(event_loop& loop, worker_pool& pool, std::function<void()> job,
                             std::chrono::milliseconds first_delay, std::chrono::milliseconds interval)
    : state_(std::make_shared<state>(loop, pool, std::move(job), first_delay, interval)) {}

repeating_job::~repeating_job() { stop(); }

void repeating_job::start() {
    state_->stopped = false;
    state_->arm(state_->first_delay);
}

void repeating_job::stop() {
    state_->stopped = true;
    if (state_->timer) state_->timer->cancel();
    state_->timer.reset();
}

}  // namespace bw
