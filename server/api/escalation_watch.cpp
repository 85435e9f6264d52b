#include "server/api/escalation_watch.h"

#include "server/api/paging_events.h"
#include "server/common/event_loop.h"
#include "server/common/text.h"
#include "server/config/logging.h"
#include "server/context/paging_services.h"
#include "server/hub/connection_manager.h"
#include "server/store/pages.h"

#include <vector>

namespace bw::api {

namespace {

const auto& log() {
    static const auto logger = logging::get("pages");
    return logger;
}

}  // namespace

int escalate_due_pages(const paging_services& paging) {
    const std::string now = format_timestamp(paging.clock.now());
    std::vector<store::due_escalation> due;
    {
        auto db = paging.db.get_db();
        due = store::due_escalations(db, now);
    }
    if (due.empty()) return 0;  // the usual case: no write, no lock
    auto write = paging.room_writes.begin();
    std::vector<store::due_escalation> escalated;
    std::vector<store::room_writer::hand_off> sends;
    for (const auto& page : due) {
        // Answered or escalated since the read: the write decides.
        if (!store::mark_escalated(write.db(), page.page_id, now)) continue;
        store::audit_escalation(write.db(), page, now);
        const auto event = events::escalated(page.page_id, page.room, page.type, now);
        sends.push_back(paging.connections.broadcast_after_commit(event));
        escalated.push_back(page);
    }
    if (escalated.empty()) return 0;
    write.commit([sends = std::move(sends)] {
        for (const auto& send : sends) send();
    });
    for (const auto& page : escalated)
        log()->info("Page {} escalated: {} in {} unanswered after {} min", page.page_id, text::quote_for_log(page.type),
                    text::quote_for_log(page.room), page.minutes);
    return static_cast<int>(escalated.size());
}

struct escalation_watch::state : std::enable_shared_from_this<escalation_watch::state> {
    state(const paging_services& services, event_loop& l, worker_pool& p, std::chrono::milliseconds every)
        : paging(services), loop(l), pool(p), interval(every) {}

    // Loop thread: wait `delay`, check on a worker, then wait again.
    void arm(std::chrono::milliseconds delay) {
        std::weak_ptr<state> weak = weak_from_this();
        timer = loop.schedule(delay, [weak] {
            auto self = weak.lock();
            if (!self || self->stopped) return;
            self->pool.post([weak] {
                auto s = weak.lock();
                if (!s) return;
                try {
                    escalate_due_pages(s->paging);
                } catch (const std::exception& e) {
                    log()->warn("Escalation check failed: {}", e.what());
                }
                s->loop.post([weak] {
                    auto again = weak.lock();
                    if (again && !again->stopped) again->arm(again->interval);
                });
            });
        });
    }

    paging_services paging;
    event_loop& loop;
    worker_pool& pool;
    std::chrono::milliseconds interval;
    std::shared_ptr<timer_handle> timer;  // loop thread only
    bool stopped = false;                 // loop thread only
};

escalation_watch::escalation_watch(const paging_services& paging, event_loop& loop, worker_pool& pool,
                                   std::chrono::milliseconds interval)
    : state_(std::make_shared<state>(paging, loop, pool, interval)) {}

escalation_watch::~escalation_watch() { stop(); }

void escalation_watch::start() {
    state_->stopped = false;
    state_->arm(std::chrono::milliseconds(0));
}

void escalation_watch::stop() {
    state_->stopped = true;
    if (state_->timer) state_->timer->cancel();
    state_->timer.reset();
}

}  // namespace bw::api
