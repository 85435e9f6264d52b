/*
 * Takes the daily database backup from a thread of its own. The thread wakes at a fixed interval
 * and compares the clock with the next due time, which the first tick derives from the backups
 * already in the folder. Success moves that time to the next quiet hour, a backup_error to the
 * retry delay. mutex_ guards the stop flag and the due time but is not held during the copy, so
 * next_due() need not wait for it.
 */
#include "server/app/backup_schedule.h"

#include "server/config/logging.h"
#include "server/store/backup_folder.h"

#include <ctime>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace bw {

namespace {

std::string local_text(time_point t) {
    const std::tm f = local_fields(std::chrono::system_clock::to_time_t(t));
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &f);
    return text;
}

}  // namespace

backup_schedule::backup_schedule(store::backup_folder& folder, const bw::clock& clock, backup_timing timing)
    : folder_(folder), clock_(clock), timing_(timing), log_(logging::get("backup")) {}

backup_schedule::~backup_schedule() { stop(); }

void backup_schedule::start() {
    // A second start() while the thread exists does nothing; after a stop() it begins a new one.
    if (thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = false;
    }
    thread_ = std::thread([this] { run(); });
}

void backup_schedule::stop() {
    {
        // Setting the flag under the mutex means the thread cannot miss the wake-up between
        // testing it and going to sleep. The join below waits for a backup in progress.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void backup_schedule::run() {
#if defined(__linux__)
    pthread_setname_np(pthread_self(), "backup");
#endif
    std::unique_lock lock(mutex_);
    // A timeout yields false and leads to a tick, a stop yields true and ends the loop; the first
    // tick thus comes one interval after start().
    while (!wake_.wait_for(lock, timing_.check_interval, [this] { return stopping_; })) {
        // tick() locks mutex_ itself.
        lock.unlock();
        tick();
        lock.lock();
    }
}

// The latest quiet hour (local time) at or before `t`.
time_point backup_schedule::quiet_hour_before(time_point t) const {
    std::tm f = local_fields(std::chrono::system_clock::to_time_t(t));
    f.tm_hour = timing_.quiet_hour;
    f.tm_min = 0;
    f.tm_sec = 0;
    // Lets mktime work out whether daylight saving applies at the quiet hour, which may differ
    // from `t`.
    f.tm_isdst = -1;
    time_point candidate = std::chrono::system_clock::from_time_t(std::mktime(&f));
    // With quiet hour 3 and `t` at 01:30 on 10 May, the candidate 03:00 is still ahead, so 03:00
    // on 9 May is returned.
    if (candidate > t) {
        --f.tm_mday;  // mktime carries it into the month before
        f.tm_isdst = -1;
        candidate = std::chrono::system_clock::from_time_t(std::mktime(&f));
    }
    return candidate;
}

// The first quiet hour after `t` (a day later, less a DST hour at most).
time_point backup_schedule::next_quiet_hour(time_point t) const {
    // With quiet hour 3, 01:30 on 10 May becomes 01:30 on 11 May, whose latest quiet hour is 03:00
    // on 10 May.
    return quiet_hour_before(t + std::chrono::hours(24));
}

// A daily backup missed while the server was down is due at once; manual and migration copies do
// not count as daily ones.
time_point backup_schedule::first_due(time_point now) const {
    const time_point last_quiet = quiet_hour_before(now);
    for (const auto& file : folder_.list())
        if (file.reason == "daily" && file.taken >= last_quiet) return next_quiet_hour(now);
    return now;
}

void backup_schedule::tick() {
    const time_point now = clock_.now();
    {
        std::lock_guard lock(mutex_);
        if (!next_) next_ = first_due(now);
        if (now < *next_) return;
    }
    time_point next;
    try {
        const auto file = folder_.make("daily");
        folder_.rotate();
        log_->info("Backup written: {} ({} bytes)", file.path.string(), file.size);
        next = next_quiet_hour(now);
    } catch (const store::backup_error& e) {
        next = now + timing_.retry_after;
        log_->warn("Backup failed (non-fatal): {} — retrying at {}", e.what(), local_text(next));
    }
    std::lock_guard lock(mutex_);
    next_ = next;
}

// Empty until the first tick has worked out a time.
std::optional<time_point> backup_schedule::next_due() const {
    std::lock_guard lock(mutex_);
    return next_;
}

}  // namespace bw
