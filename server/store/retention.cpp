#include "server/store/retention.h"

#include "server/common/event_loop.h"
#include "server/config/logging.h"

namespace bw::store {

namespace {

long long delete_older(SQLite::Database& conn, const char* table, int days) {
    SQLite::Statement q(conn, std::string("DELETE FROM ") + table + " WHERE created_at < datetime('now', ?)");
    q.bind(1, "-" + std::to_string(days) + " days");
    return q.exec();
}

}  // namespace

retention_result cleanup_old_records(const database& db, int retain_pages_days, int retain_chat_days) {
    static const auto log = logging::get("store");
    retention_result result;
    try {
        auto conn = db.get_db();
        SQLite::Transaction tx(conn);
        result.pages_and_audits = delete_older(conn, "pages", retain_pages_days);
        result.pages_and_audits += delete_older(conn, "audit_log", retain_pages_days);
        result.chat = delete_older(conn, "chat_messages", retain_chat_days);
        conn.exec("DELETE FROM sessions WHERE expires_at IS NOT NULL AND expires_at < datetime('now')");
        tx.commit();
    } catch (const std::exception& e) {
        log->error("DB cleanup error: {}", e.what());
        return result;
    }
    result.ok = true;
    log->info("DB cleanup: removed {} pages/audits, {} chat msgs  (retain pages={}d, chat={}d)",
              result.pages_and_audits, result.chat, retain_pages_days, retain_chat_days);
    try {
        auto plain = db.open_plain();
        plain.exec("VACUUM");
        log->info("DB VACUUM complete");
    } catch (const std::exception& e) {
        log->warn("VACUUM failed (non-fatal): {}", e.what());
    }
    return result;
}

struct daily_cleanup::state : std::enable_shared_from_this<daily_cleanup::state> {
    state(const database& d, int pages, int chat, event_loop& l, worker_pool& p, std::chrono::milliseconds first,
          std::chrono::milliseconds every)
        : db(d), pages_days(pages), chat_days(chat), loop(l), pool(p), first_delay(first), interval(every) {}

    // Loop thread: wait `delay`, run one pass on a worker, then wait again.
    void arm(std::chrono::milliseconds delay) {
        std::weak_ptr<state> weak = weak_from_this();
        timer = loop.schedule(delay, [weak] {
            auto self = weak.lock();
            if (!self || self->stopped) return;
            self->pool.post([weak] {
                if (auto s = weak.lock()) {
                    cleanup_old_records(s->db, s->pages_days, s->chat_days);
                    s->loop.post([weak] {
                        auto again = weak.lock();
                        if (again && !again->stopped) again->arm(again->interval);
                    });
                }
            });
        });
    }

    const database& db;
    int pages_days;
    int chat_days;
    event_loop& loop;
    worker_pool& pool;
    std::chrono::milliseconds first_delay;
    std::chrono::milliseconds interval;
    std::shared_ptr<timer_handle> timer;  // loop thread only
    bool stopped = false;                 // loop thread only
};

daily_cleanup::daily_cleanup(const database& db, int retain_pages_days, int retain_chat_days, event_loop& loop,
                             worker_pool& pool, std::chrono::milliseconds first_delay,
                             std::chrono::milliseconds interval)
    : state_(std::make_shared<state>(db, retain_pages_days, retain_chat_days, loop, pool, first_delay, interval)) {}

daily_cleanup::~daily_cleanup() { stop(); }

void daily_cleanup::start() {
    state_->stopped = false;
    state_->arm(state_->first_delay);
}

void daily_cleanup::stop() {
    state_->stopped = true;
    if (state_->timer) state_->timer->cancel();
    state_->timer.reset();
}

}  // namespace bw::store
