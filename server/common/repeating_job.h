#pragma once
// A job that runs on a worker again and again, timed on the loop.
#include <chrono>
#include <functional>
#include <memory>

namespace bw {

class event_loop;
class worker_pool;

/// Runs `job` on a worker `first_delay` after start(), then `interval` after
/// each run has ended, so runs never overlap and never run on the loop.
class repeating_job {
public:
    repeating_job(event_loop& loop, worker_pool& pool, std::function<void()> job, std::chrono::milliseconds first_delay,
                  std::chrono::milliseconds interval);
    ~repeating_job();
    repeating_job(const repeating_job&) = delete;
    repeating_job& operator=(const repeating_job&) = delete;

    /// Loop thread.
    void start();
    /// Loop thread: no run starts after this (one already on a worker ends).
    void stop();

private:
    struct state;
    std::shared_ptr<state> state_;
};

}  // namespace bw
