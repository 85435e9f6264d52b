#pragma once
// The daily retention pass and its schedule.
#include "server/common/repeating_job.h"
#include "server/store/db.h"

#include <chrono>

namespace bw::store {

struct retention_result {
    bool ok = false;
    long long pages_and_audits = 0;
    long long chat = 0;
};

/// One pass (`cleanup_old_records`): deletes old pages, audits, chat and
/// expired sessions, logs the counts, then VACUUMs on a plain connection.
retention_result cleanup_old_records(const database& db, int retain_pages_days, int retain_chat_days);

/// The `daily-cleanup` task: a pass `first_delay` after start on a worker,
/// then one every `interval`, each wait starting when the last pass ended.
class daily_cleanup {
public:
    daily_cleanup(const database& db, int retain_pages_days, int retain_chat_days, event_loop& loop,
                  worker_pool& pool, std::chrono::milliseconds first_delay = std::chrono::seconds(30),
                  std::chrono::milliseconds interval = std::chrono::hours(24));
    void start();
    void stop();

private:
    repeating_job job_;
};

}  // namespace bw::store
