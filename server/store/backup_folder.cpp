/*
 * Copies the live database into a `.part` file, checks the copy and renames it to a name that
 * holds its UTC time and reason. Listing and rotation read those names back, so the folder is its
 * own index. Making and rotating hold the same mutex from start to end and so never overlap. The
 * text of the last failure has a separate mutex, so reading it does not wait for a copy under way.
 */
#include "server/store/backup_folder.h"

#include "server/store/db.h"

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include <sqlite3.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace bw::store {

namespace fs = std::filesystem;

namespace {

constexpr int PAGES_PER_STEP = 256;  // a step holds the source's read lock only this long
// Counted over the whole copy, not per step: 249 pauses of 20 ms, about 5 seconds, before the copy
// gives up.
constexpr int BUSY_RETRIES = 250;
constexpr std::chrono::milliseconds BUSY_PAUSE{20};
// Groups 1 to 7 are the date and time fields, group 8 the reason. A reason may hold only lowercase
// letters and hyphens, or list() and rotate() would not see its file.
const std::regex BACKUP_NAME(R"(^bellwick-(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})\.(\d{3})Z-([a-z-]+)\.db$)");

// Days since 1970-01-01 of a civil date (Howard Hinnant's days_from_civil).
long long days_from_civil(int y, int m, int d) {
    // The year is counted from March, so a leap day comes last. 1970-01-01 becomes y = 1969, era
    // 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Numbers the calendar day on the local clock, although file names carry UTC, so a copy made
// shortly after local midnight counts for the new local day.
long long local_day(time_point t) {
    const std::tm f = local_fields(std::chrono::system_clock::to_time_t(t));
    return days_from_civil(f.tm_year + 1900, f.tm_mon + 1, f.tm_mday);
}

// The local day of the Monday that begins the week of `t` (1970-01-01 was a Thursday).
long long local_week(time_point t) {
    const long long day = local_day(t);
    // The second modulo keeps the result in 0 to 6 for days before 1970 as well. Day 0 gives 3, a
    // Thursday.
    const long long weekday = ((day + 3) % 7 + 7) % 7;  // 0 = Monday
    return day - weekday;
}

std::string file_name(time_point t, const std::string& reason) {
    const auto since = t.time_since_epoch();
    // Rounds down rather than towards zero, so the milliseconds stay within 0 to 999 even for a
    // time before 1970.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds).count();
    const std::tm f = utc_fields(static_cast<std::time_t>(seconds.count()));
    char text[64];
    std::snprintf(text, sizeof text, "bellwick-%04d%02d%02dT%02d%02d%02d.%03dZ-", f.tm_year + 1900, f.tm_mon + 1,
                  f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec, static_cast<int>(millis));
    return text + reason + ".db";
}

std::optional<backup_file> parse_name(const fs::path& path) {
    const std::string name = path.filename().string();
    std::smatch m;
    if (!std::regex_match(name, m, BACKUP_NAME)) return std::nullopt;
    const auto field = [&m](int i) { return std::stoi(m[i].str()); };
    const long long days = days_from_civil(field(1), field(2), field(3));
    const auto taken = time_point(std::chrono::seconds(days * 86400 + field(4) * 3600 + field(5) * 60 + field(6)) +
                                  std::chrono::milliseconds(field(7)));
    // The size is left at 0 here; list() fills it in from the folder entry.
    return backup_file{path, taken, m[8].str(), 0};
}

// An empty file only its owner may read, for SQLite to fill.
void create_private(const fs::path& path) {
#ifdef _WIN32
    std::FILE* f = std::fopen(path.string().c_str(), "wb");
    if (!f) throw backup_error("cannot create " + path.string());
    std::fclose(f);
#else
    // O_EXCL refuses a path that already exists, and the mode applies from creation, before any
    // page of the database is written.
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) throw backup_error("cannot create " + path.string() + ": " + std::strerror(errno));
    ::close(fd);
#endif
}

void prepare_folder(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw backup_error("cannot create the folder " + dir.string() + ": " + ec.message());
    if (!fs::is_directory(dir)) throw backup_error(dir.string() + " is not a folder");
    // Also narrows a folder that already existed. The error code is not read, so a file system
    // that cannot set these permissions does not stop the backup.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
}

// Steps the backup to its end; a busy source is waited for, a step at a time.
void run_backup(sqlite3* target, sqlite3* source) {
    sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
    if (!backup) throw backup_error(sqlite3_errmsg(target));
    int rc = SQLITE_OK;
    int busy = 0;
    while (true) {
        rc = sqlite3_backup_step(backup, PAGES_PER_STEP);
        if (rc == SQLITE_DONE) break;
        // SQLITE_OK means that pages remain, SQLITE_DONE that the last one is copied.
        if (rc == SQLITE_OK) {
            std::this_thread::yield();
            continue;
        }
        if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && ++busy < BUSY_RETRIES) {
            std::this_thread::sleep_for(BUSY_PAUSE);
            continue;
        }
        break;
    }
    // Finishing releases the backup handle, so it comes before either throw. It does not report a
    // busy or locked step, which is why `rc` is tested first.
    const int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) throw backup_error(std::string("the copy stopped: ") + sqlite3_errstr(rc));
    if (finished != SQLITE_OK) throw backup_error(sqlite3_errmsg(target));
}

void check_integrity(SQLite::Database& copy) {
    SQLite::Statement check(copy, "PRAGMA integrity_check");
    std::string result;
    // SQLite answers with the single row "ok" or with one row per problem; the problems are joined
    // into one message.
    while (check.executeStep()) {
        if (!result.empty()) result += "; ";
        result += check.getColumn(0).getString();
    }
    if (result != "ok") throw backup_error("the copy failed its integrity check: " + result);
}

}  // namespace

backup_folder::backup_folder(const database& db, fs::path dir, const bw::clock& clock)
    : db_(db), dir_(std::move(dir)), clock_(clock) {}

void backup_folder::copy_into(const fs::path& target) const {
    prepare_folder(dir_);
    // The name does not end in `.db`, so list() passes over a copy that is still being written.
    const fs::path part = target.string() + ".part";
    std::error_code ignored;
    // A leftover from an interrupted run would make the exclusive create fail.
    fs::remove(part, ignored);
    create_private(part);
    try {
        {
            // Both connections live in this inner block, so they are closed before the rename.
            SQLite::Database source(db_.path().string(), SQLite::OPEN_READWRITE, 5000);
            SQLite::Database copy(part.string(), SQLite::OPEN_READWRITE, 5000);
            // One read transaction across every step: the copy is one
            // snapshot, and in WAL mode writers go on committing meanwhile.
            source.exec("BEGIN");
            // BEGIN alone takes no snapshot; the first read does. This query is that read.
            SQLite::Statement snapshot(source, "SELECT count(*) FROM sqlite_master");
            snapshot.executeStep();
            run_backup(copy.getHandle(), source.getHandle());
            snapshot.reset();
            source.exec("COMMIT");
            // The copied header carries the source's WAL mode, so the copy is switched before it
            // is checked and renamed.
            copy.exec("PRAGMA journal_mode = DELETE");  // one self-contained file
            check_integrity(copy);
        }
        fs::rename(part, target);
    } catch (const SQLite::Exception& e) {
        fs::remove(part, ignored);
        throw backup_error(e.what());
    } catch (const fs::filesystem_error& e) {
        fs::remove(part, ignored);
        throw backup_error(e.what());
    } catch (...) {
        // Errors of run_backup() and check_integrity() come through here and keep their own
        // message.
        fs::remove(part, ignored);
        throw;
    }
}

backup_file backup_folder::make(const std::string& reason) {
    std::lock_guard lock(making_);
    try {
        time_point taken = clock_.now();
        // The name holds only milliseconds, so the finer part is dropped to make the returned time
        // equal to the one parse_name() reads back.
        taken = std::chrono::time_point_cast<std::chrono::milliseconds>(taken);
        fs::path target = dir_ / file_name(taken, reason);
        std::error_code ec;
        while (fs::exists(target, ec)) {  // two in one millisecond
            taken += std::chrono::milliseconds(1);
            target = dir_ / file_name(taken, reason);
        }
        copy_into(target);
        {
            // Taken while making_ is held, never the other way round.
            std::lock_guard failure(failure_mutex_);
            last_failure_.reset();
        }
        return backup_file{target, taken, reason, fs::file_size(target, ec)};
    } catch (const backup_error& e) {
        std::lock_guard failure(failure_mutex_);
        last_failure_ = e.what();
        throw;
    }
}

std::vector<backup_file> backup_folder::list() const {
    std::vector<backup_file> found;
    std::error_code ec;
    if (!fs::is_directory(dir_, ec)) return found;
    for (const auto& entry : fs::directory_iterator(dir_, ec)) {
        auto file = parse_name(entry.path());
        if (!file || !entry.is_regular_file(ec)) continue;
        file->size = entry.file_size(ec);
        found.push_back(std::move(*file));
    }
    // The order follows the time in the name, not the file's modification time; latest() and
    // rotate() rely on it.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.taken < b.taken; });
    return found;
}

std::optional<backup_file> backup_folder::latest() const {
    auto all = list();
    if (all.empty()) return std::nullopt;
    return std::move(all.back());
}

void backup_folder::rotate() {
    std::lock_guard lock(making_);
    auto all = list();
    std::reverse(all.begin(), all.end());  // newest first
    std::set<long long> days, weeks;
    std::map<std::string, int> events;  // by reason: presses of "Back up now" never push out a pre-migration copy
    std::error_code ec;
    for (const auto& file : all) {
        bool keep = false;
        if (file.reason != "daily") {
            // Counts from the newest: the fifth "manual" copy gives 5 <= 5 and stays, the sixth is
            // deleted.
            keep = ++events[file.reason] <= kept_events;
        } else if (days.count(local_day(file.taken)) == 0 && static_cast<int>(days.size()) < kept_daily) {
            // The first copy met of a day is its newest. Older ones of that day fail both day
            // tests and are deleted.
            days.insert(local_day(file.taken));
            keep = true;
        } else if (days.count(local_day(file.taken)) == 0 && weeks.count(local_week(file.taken)) == 0 &&
                   static_cast<int>(weeks.size()) < kept_weekly) {
            // With one copy a day up to Wednesday the 31st, the 25th to 31st stay as days, then
            // the 24th, 21st, 14th and 7th as the newest remaining copies of their weeks.
            weeks.insert(local_week(file.taken));
            keep = true;
        }
        // A file that cannot be deleted is passed over and comes up again at the next rotation.
        if (!keep) fs::remove(file.path, ec);
    }
}

std::optional<std::string> backup_folder::last_failure() const {
    std::lock_guard lock(failure_mutex_);
    return last_failure_;
}

}  // namespace bw::store
