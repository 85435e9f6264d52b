#pragma once
// The daily backup: taken at a quiet hour while the server runs, retried
// after a failure, on a thread of its own (never the loop, never a room write).
#include "server/common/clock.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <spdlog/logger.h>

namespace bw {

namespace store {
class backup_folder;
}

struct backup_timing {
    int quiet_hour = 3;                                         // local hour of the daily backup
    std::chrono::minutes retry_after{60};                       // after a failed backup
    std::chrono::milliseconds check_interval{std::chrono::minutes(1)};  // how often the thread looks
};

class backup_schedule {
public:
    backup_schedule(store::backup_folder& folder, const bw::clock& clock, backup_timing timing = {});
    ~backup_schedule();
    backup_schedule(const backup_schedule&) = delete;
    backup_schedule& operator=(const backup_schedule&) = delete;

    /// Starts the thread "backup", which calls tick() every check_interval.
    void start();
    /// Stops it after a backup under way; idempotent.
    void stop();
    /// Takes the daily backup (and rotates) when it is due: at the first
    /// check after the quiet hour, at once when no backup was taken since the
    /// last quiet hour, or retry_after after a failure. Any thread.
    void tick();
    /// When the next backup is due; computed at the first tick.
    std::optional<time_point> next_due() const;

private:
    time_point quiet_hour_before(time_point t) const;
    time_point next_quiet_hour(time_point t) const;
    time_point first_due(time_point now) const;
    void run();

    store::backup_folder& folder_;
    const bw::clock& clock_;
    backup_timing timing_;
    std::shared_ptr<spdlog::logger> log_;

    mutable std::mutex mutex_;          // guards next_ and stopping_
    std::optional<time_point> next_;
    bool stopping_ = false;
    std::condition_variable wake_;
    std::thread thread_;                // owner's thread only
};

}  // namespace bw
