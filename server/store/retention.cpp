/*
 * Deletes records past their retention age and then compacts the file, on a repeating schedule.
 * The deletes share one transaction, so they all take effect or none do; compaction follows
 * separately, and its failure leaves the result ok.
 */
#include "server/store/retention.h"

#include "server/config/logging.h"

namespace bw::store {

namespace {

// A table name cannot be bound as a parameter, so it is joined into the SQL and must be a constant
// from this code. The age is bound as a modifier: 30 becomes "-30 days". datetime gives UTC text,
// so created_at has to be in a form that sorts against it.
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
        // Sessions with a null expires_at are kept, and the number removed is not reported.
        conn.exec("DELETE FROM sessions WHERE expires_at IS NOT NULL AND expires_at < datetime('now')");
        tx.commit();
    } catch (const std::exception& e) {
        log->error("DB cleanup error: {}", e.what());
        // An exception before the commit rolls every delete back, yet the counts may already be
        // set, so they mean something only when `ok` is true.
        return result;
    }
    result.ok = true;
    log->info("DB cleanup: removed {} pages/audits, {} chat msgs  (retain pages={}d, chat={}d)",
              result.pages_and_audits, result.chat, retain_pages_days, retain_chat_days);
    // VACUUM cannot run inside a transaction, so it waits until the deletes are committed.
    try {
        auto plain = db.open_plain();
        plain.exec("VACUUM");
        log->info("DB VACUUM complete");
    } catch (const std::exception& e) {
        log->warn("VACUUM failed (non-fatal): {}", e.what());
    }
    return result;
}

// The job holds `db` by reference, so the database must outlive it.
daily_cleanup::daily_cleanup(const database& db, int retain_pages_days, int retain_chat_days, event_loop& loop,
                             worker_pool& pool, std::chrono::milliseconds first_delay,
                             std::chrono::milliseconds interval)
    : job_(loop, pool, [&db, retain_pages_days, retain_chat_days] {
          cleanup_old_records(db, retain_pages_days, retain_chat_days);
      }, first_delay, interval) {}

void daily_cleanup::start() { job_.start(); }

void daily_cleanup::stop() { job_.stop(); }

}  // namespace bw::store
