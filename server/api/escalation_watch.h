#pragma once
// Escalation of pages left unanswered past their button type's escalation time.
#include "server/common/repeating_job.h"

#include <chrono>

namespace bw {
struct paging_services;
}

namespace bw::api {

/// Worker thread: escalates every due page once (stored through the room
/// writer, audited, ESCALATED broadcast, logged); how many it escalated.
int escalate_due_pages(const paging_services& paging);

/// The repeating check: one at start, then one every `interval` after the
/// last has ended; the check itself runs on a worker, never on the loop.
class escalation_watch {
public:
    escalation_watch(const paging_services& paging, event_loop& loop, worker_pool& pool,
                     std::chrono::milliseconds interval = std::chrono::seconds(5));
    escalation_watch(const escalation_watch&) = delete;
    escalation_watch& operator=(const escalation_watch&) = delete;

    /// Loop thread.
    void start();
    /// Loop thread: no check starts after this.
    void stop();

private:
    repeating_job job_;
};

}  // namespace bw::api
