#pragma once
// Consistent copies of the live database in the data folder's backups/,
// made with SQLite's online backup API and checked before they count.
#include "server/common/clock.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace bw::store {

class database;

/// A backup that could not be written or did not pass its check; what() is the reason.
class backup_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// One backup file: `bellwick-YYYYMMDDTHHMMSS.mmmZ-<reason>.db`, named by
/// the UTC time it was taken.
struct backup_file {
    std::filesystem::path path;
    time_point taken;
    std::string reason;  // "daily", "manual", "before-migration", "before-reset"
    std::uintmax_t size = 0;
};

/// The backups of one database. Every operation may be called from any
/// thread; backups are made one at a time.
class backup_folder {
public:
    static constexpr int kept_daily = 7;     // the newest daily copy of each of the last 7 days
    static constexpr int kept_weekly = 4;    // then the newest of each of the 4 weeks before them
    static constexpr int kept_events = 5;    // of each other reason (by hand, before a change), the newest copies

    backup_folder(const database& db, std::filesystem::path dir, const bw::clock& clock);
    backup_folder(const backup_folder&) = delete;
    backup_folder& operator=(const backup_folder&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    /// Copies the database into a new file (0600, folder 0700) in steps that
    /// never hold writers, checks it with `PRAGMA integrity_check` and only
    /// then gives it its name; throws backup_error and leaves nothing behind
    /// on failure. The failure is also kept for last_failure().
    backup_file make(const std::string& reason);
    /// The backups now in the folder, oldest first; unknown files are ignored.
    std::vector<backup_file> list() const;
    /// The newest backup, or absent.
    std::optional<backup_file> latest() const;
    /// Deletes the daily copies beyond kept_daily + kept_weekly and, of each
    /// other reason (manual, before a change), the copies beyond kept_events. Local dates decide
    /// days and weeks (weeks begin on Monday).
    void rotate();
    /// The reason the last attempt failed, or absent when it succeeded.
    std::optional<std::string> last_failure() const;

private:
    void copy_into(const std::filesystem::path& target) const;

    const database& db_;
    std::filesystem::path dir_;
    const bw::clock& clock_;
    std::mutex making_;                       // one backup at a time
    mutable std::mutex failure_mutex_;
    std::optional<std::string> last_failure_;  // guarded by failure_mutex_
};

}  // namespace bw::store
