/*
 * Escalates overdue pages on a repeating job. Each check first reads the due pages without the
 * room write lock, then marks them one by one inside a room write, where a page answered in the
 * meantime is passed over. Audit rows belong to the same write, while the broadcasts are collected
 * and handed over to run after the commit. One timestamp serves the whole check.
 */
#include "server/api/escalation_watch.h"

#include "server/api/paging_events.h"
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
        // The block gives the read handle back before the room write begins.
        auto db = paging.db.get_db();
        due = store::due_escalations(db, now);
    }
    if (due.empty()) return 0;  // the usual case: no write, no lock
    const auto escalated = paging.room_writes.apply([&](store::room_writer::write& write) {
        std::vector<store::due_escalation> marked;
        std::vector<store::room_writer::hand_off> sends;
        for (const auto& page : due) {
            // Answered or escalated since the read: the write decides.
            if (!store::mark_escalated(write.db(), page.page_id, now)) continue;
            store::audit_escalation(write.db(), page, now);
            const auto event = events::escalated(page.page_id, page.room, page.type, now);
            // This only prepares the send; nothing goes out until the collected sends are called
            // below.
            sends.push_back(paging.connections.broadcast_after_commit(event));
            marked.push_back(page);
        }
        // One callback runs all sends in page order. When every candidate has dropped out, there
        // is nothing to keep or announce.
        if (!marked.empty())
            write.keep([sends = std::move(sends)] {
                for (const auto& send : sends) send();
            });
        return marked;
    });
    // Logged from the returned list, after the write has ended, so the lock is not held for
    // logging.
    for (const auto& page : escalated)
        log()->info("Page {} escalated: {} in {} unanswered after {} min", page.page_id, text::quote_for_log(page.type),
                    text::quote_for_log(page.room), page.minutes);
    return static_cast<int>(escalated.size());
}

escalation_watch::escalation_watch(const paging_services& paging, event_loop& loop, worker_pool& pool,
                                   std::chrono::milliseconds interval)
    : job_(loop, pool,
           [paging] {
               // A failed check is logged and goes no further; pages still due are found again by
               // the next check.
               try {
                   escalate_due_pages(paging);
               } catch (const std::exception& e) {
                   log()->warn("Escalation check failed: {}", e.what());
               }
           },
           std::chrono::milliseconds(0), interval) {}

void escalation_watch::start() { job_.start(); }

void escalation_watch::stop() { job_.stop(); }

}  // namespace bw::api
