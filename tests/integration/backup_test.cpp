// Backups of the live database: made while pages are written, rotated on an
// injected clock, taken before a factory reset and a migration, and a
// failure that leaves paging alone.
#include "server/app/backup_schedule.h"
#include "server/store/backup_folder.h"
#include "tests/support/test_env.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

namespace bw::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// SQLite answers a single row "ok" for a sound file and otherwise describes the damage, so the
// first row is enough. Opening read-only keeps the check from changing the copy.
std::string integrity_of(const fs::path& file) {
    SQLite::Database copy(file.string(), SQLite::OPEN_READONLY);
    SQLite::Statement check(copy, "PRAGMA integrity_check");
    check.executeStep();
    return check.getColumn(0).getString();
}

// Sorted by id, so a caller can look for gaps by comparing each id with its position.
std::vector<std::int64_t> page_ids_in(const fs::path& file) {
    SQLite::Database copy(file.string(), SQLite::OPEN_READONLY);
    SQLite::Statement q(copy, "SELECT id FROM pages ORDER BY id");
    std::vector<std::int64_t> ids;
    while (q.executeStep()) ids.push_back(q.getColumn(0).getInt64());
    return ids;
}

// Masks off the file type and keeps the permission bits. The struct starts zeroed, so a path that
// does not exist gives 0 and fails a comparison with 0600 or 0700.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    // A missing folder, or a plain file in its place, counts as empty.
    if (!fs::is_directory(dir)) return names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Directory order is unspecified. Backup names start with their UTC time, so sorting by name
    // also puts them in order of time.
    std::sort(names.begin(), names.end());
    return names;
}

// Pages raised by a thread of their own; `committed` counts the 201 answers.
class page_writer {
public:
    explicit page_writer(running_server& server)
        : thread_([this, &server](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  // Goes round rooms 1 to 6: a count of 0 gives room 1, 5 gives room 6 and 6 gives
                  // room 1 again.
                  const auto res = server.post("/pages", {{"room_id", 1 + committed_ % 6}, {"button_type_id", 2}});
                  if (res.status != 201) {
                      failed_ = true;
                      return;
                  }
                  // Raised only after the answer has arrived, so the count may lag behind the
                  // database by one page but is never ahead of it.
                  ++committed_;
              }
          }) {}
    std::int64_t committed() const { return committed_; }
    bool failed() const { return failed_; }
    // After the join the count is final. Call it once at most: joining a thread that is already
    // joined throws.
    void stop() {
        thread_.request_stop();
        thread_.join();
    }

private:
    std::atomic<std::int64_t> committed_{0};
    std::atomic<bool> failed_{false};
    // Declared last so that the counters exist before the thread starts. On destruction it goes
    // first, and std::jthread then stops and joins by itself, which covers a test that ends early.
    std::jthread thread_;
};

TEST(Backup, MadeWhilePagesAreWrittenHoldsEveryCommittedPage) {
    running_server server;
    page_writer writer(server);
    // Waits until writing is well under way, so that the copies below really overlap with it.
    ASSERT_TRUE(eventually([&] { return writer.committed() >= 20; }));
    for (int round = 0; round < 5; ++round) {
        // Read before the copy starts, so it is a lower bound: these pages must be in the copy,
        // and pages committed meanwhile may be.
        const std::int64_t before = writer.committed();
        const auto file = server.app().backups.make("manual");
        EXPECT_EQ(integrity_of(file.path), "ok") << file.path;
        const auto ids = page_ids_in(file.path);
        ASSERT_GE(static_cast<std::int64_t>(ids.size()), before) << "a page committed before the copy is missing";
        // The ids must run 1, 2, 3 and so on. A gap would mean that the copy holds a later page
        // without an earlier one.
        for (std::size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], static_cast<std::int64_t>(i + 1)) << file.path;
        // Only the owner may read the copy or enter its folder.
        EXPECT_EQ(mode_of(file.path), 0600u);
        EXPECT_EQ(mode_of(file.path.parent_path()), 0700u);
        EXPECT_FALSE(fs::exists(file.path.string() + ".part"));
    }
    // With the writer still running the last copy could be compared only by lower bound; once it
    // has stopped the two counts must be equal.
    writer.stop();
    ASSERT_FALSE(writer.failed());
    const auto last = server.app().backups.make("manual");
    EXPECT_EQ(static_cast<std::int64_t>(page_ids_in(last.path).size()), writer.committed());
    EXPECT_EQ(last.path.parent_path(), server.data_dir() / "backups");
}

TEST(Backup, RoutesShowTheNewestAndBackUpNow) {
    running_server server;
    // Both routes need the admin headers, for reading the status as well as for making a copy.
    EXPECT_EQ(server.get("/admin/backups").status, 401);
    EXPECT_EQ(server.post("/admin/backups", nullptr).status, 401);
    auto status = server.get("/admin/backups", server.admin_headers()).json_body();
    EXPECT_EQ(status["folder"], (server.data_dir() / "backups").string());
    EXPECT_TRUE(status["last"].is_null());
    EXPECT_TRUE(status["last_failure"].is_null());

    const auto made = server.post("/admin/backups", nullptr, server.admin_headers());
    ASSERT_EQ(made.status, 201) << made.body;
    status = server.get("/admin/backups", server.admin_headers()).json_body();
    ASSERT_TRUE(status["last"].is_object()) << status.dump();
    EXPECT_EQ(status["last"]["reason"], "manual");
    EXPECT_EQ(status["last"]["size"], fs::file_size(server.data_dir() / "backups" / status["last"]["file"].get<std::string>()));
    // The POST answers with the same `last` entry that a GET then shows, so a client need not ask
    // again.
    EXPECT_EQ(made.json_body()["last"], status["last"]);
    EXPECT_TRUE(status["last"]["taken_at"].get<std::string>().ends_with("+00:00")) << status.dump();
    const auto spec = server.get("/openapi.json").json_body();
    EXPECT_EQ(spec["paths"]["/admin/backups"]["post"]["summary"], "Back up the database now");
}

TEST(Backup, FailureIsReportedAndPagingGoesOn) {
    running_server server;
    // A file where the folder should be: no one, not even root, can make it a folder.
    { std::ofstream(server.data_dir() / "backups") << "in the way"; }
    const auto res = server.post("/admin/backups", nullptr, server.admin_headers());
    EXPECT_EQ(res.status, 500);
    // The caller gets the failure in the response, and it also stays in the status as last_failure
    // until a backup succeeds.
    EXPECT_NE(res.json_body()["detail"].get<std::string>().find("Backup failed: "), std::string::npos) << res.body;
    EXPECT_TRUE(server.log_contains("WARNING:backup:Backup failed (non-fatal): ")) << "logged with its reason";
    const auto status = server.get("/admin/backups", server.admin_headers()).json_body();
    EXPECT_TRUE(status["last_failure"].is_string()) << status.dump();
    EXPECT_TRUE(status["last"].is_null());

    // The factory reset still happens, without its backup, and paging goes on.
    EXPECT_EQ(server.post("/admin/reset-defaults", nullptr, server.admin_headers()).status, 204);
    EXPECT_TRUE(server.log_contains("WARNING:backup:Backup before the factory reset failed (non-fatal): "));
    // Looked up after the reset and not assumed, because the reset may have given the rooms and
    // button types other ids.
    const auto room = server.get("/rooms").json_body().at(0)["id"];
    const auto button_type = server.get("/button-types").json_body().at(0)["id"];
    EXPECT_EQ(server.post("/pages", {{"room_id", room}, {"button_type_id", button_type}}).status, 201);
    EXPECT_EQ(server.get("/pages").json_body().size(), 1u);
}

TEST(Backup, TakenBeforeTheFactoryResetWithWhatWasThere) {
    running_server server;
    // A room added by hand marks the state before the reset: finding it in the copy proves that
    // the copy was made first.
    ASSERT_EQ(server.post("/rooms", {{"name", "Lab"}}, server.admin_headers()).status, 201);
    ASSERT_EQ(server.post("/admin/reset-defaults", nullptr, server.admin_headers()).status, 204);
    const auto latest = server.app().backups.latest();
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->reason, "before-reset");
    SQLite::Database copy(latest->path.string(), SQLite::OPEN_READONLY);
    EXPECT_EQ(copy.execAndGet("SELECT count(*) FROM rooms WHERE name = 'Lab'").getInt(), 1);
    EXPECT_EQ(integrity_of(latest->path), "ok");
}

TEST(Backup, TakenBeforeAMigrationOnlyWhenOneIsDue) {
    // The process id keeps test runs at the same time apart, and remove_all() clears what an
    // earlier process with the same id left.
    const auto dir = fs::temp_directory_path() / ("bw-migrate-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    {
        // The inner block closes this connection before the server opens the file.
        SQLite::Database old((dir / "bellwick.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // A rooms table without the `color` column, which is what makes a migration due.
        old.exec("CREATE TABLE rooms (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE,"
                 " description TEXT NOT NULL DEFAULT '', active INTEGER NOT NULL DEFAULT 1,"
                 " created_at TEXT NOT NULL DEFAULT '')");
        old.exec("INSERT INTO rooms (name) VALUES ('Old Op')");
    }
    server_options options;
    options.env["BELLWICK_DB"] = (dir / "bellwick.db").string();
    {
        running_server server(options);
        const auto all = server.app().backups.list();
        // Starting the server is enough to make the copy; no route is called and no schedule is
        // ticked here.
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].reason, "before-migration");
        SQLite::Database copy(all[0].path.string(), SQLite::OPEN_READONLY);
        EXPECT_EQ(copy.execAndGet("SELECT count(*) FROM pragma_table_info('rooms') WHERE name = 'color'").getInt(), 0)
            << "the copy is of the schema before the migration";
        EXPECT_EQ(copy.execAndGet("SELECT name FROM rooms").getString(), "Old Op");

        server.stop();
        server.start();  // migrated now: nothing more to back up
        EXPECT_EQ(server.app().backups.list().size(), 1u);
    }
    // Only once the server is gone: until then it may still create files there (the database's -wal and -shm).
    fs::remove_all(dir);
}

// The daily schedule on an injected clock: one copy at the quiet hour of
// every day, then 7 daily and 4 weekly kept.
class BackupSchedule : public ::testing::Test {
protected:
    // The tests expect quiet hour 3 at 03:00 UTC, so the process time zone is pinned to UTC and
    // the machine's own zone cannot shift the due times. tzset() makes the C library take up the
    // new value.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        dir_ = fs::temp_directory_path() / ("bw-schedule-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        SQLite::Database db((dir_ / "bellwick.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // WAL mode is stored in the file, so it still holds when store::database opens it later.
        db.exec("PRAGMA journal_mode = WAL");
        db.exec("CREATE TABLE t (x)");
    }
    void TearDown() override { fs::remove_all(dir_); }
    // struct tm counts years from 1900 and months from 0, so 2026-01 becomes 126 and 0. timegm()
    // reads the fields as UTC, where mktime() would use the local zone.
    static time_point utc(int y, int mo, int d, int h, int mi = 0) {
        std::tm f{};
        f.tm_year = y - 1900;
        f.tm_mon = mo - 1;
        f.tm_mday = d;
        f.tm_hour = h;
        f.tm_min = mi;
        return std::chrono::system_clock::from_time_t(::timegm(&f));
    }
    fs::path dir_;
};

TEST_F(BackupSchedule, DailyAtTheQuietHourKeepingSevenDailyAndFourWeekly) {
    manual_clock clock(utc(2026, 1, 5, 10));  // a Monday
    store::database db(dir_ / "bellwick.db");
    store::backup_folder folder(db, dir_ / "backups", clock);
    backup_schedule schedule(folder, clock, {.quiet_hour = 3});
    schedule.tick();  // no backup yet: one at once
    ASSERT_EQ(names_in(dir_ / "backups"), std::vector<std::string>{"bellwick-20260105T100000.000Z-daily.db"});
    EXPECT_EQ(schedule.next_due(), utc(2026, 1, 6, 3));
    // 59 days in steps of one hour, 1416 ticks from 5 January 10:00 to 5 March 10:00. Many ticks a
    // day must still give one copy a day, and rotation has to come from tick(), as rotate() is not
    // called here.
    for (int hour = 0; hour < 59 * 24; ++hour) {
        clock.advance(1h);
        schedule.tick();
    }
    // 2026-03-05 10:00 now: the days 02-27 to 03-05, then the newest of the
    // weeks beginning 02-23, 02-16, 02-09 and 02-02.
    const std::vector<std::string> expected = {
        "bellwick-20260208T030000.000Z-daily.db", "bellwick-20260215T030000.000Z-daily.db",
        "bellwick-20260222T030000.000Z-daily.db", "bellwick-20260226T030000.000Z-daily.db",
        "bellwick-20260227T030000.000Z-daily.db", "bellwick-20260228T030000.000Z-daily.db",
        "bellwick-20260301T030000.000Z-daily.db", "bellwick-20260302T030000.000Z-daily.db",
        "bellwick-20260303T030000.000Z-daily.db", "bellwick-20260304T030000.000Z-daily.db",
        "bellwick-20260305T030000.000Z-daily.db",
    };
    // The week of 02-23 runs to Sunday 03-01, but its copies from 02-27 on already count as daily
    // ones, so 02-26 is its weekly copy. Seven daily and four weekly make the 11 names.
    EXPECT_EQ(names_in(dir_ / "backups"), expected);
    EXPECT_EQ(schedule.next_due(), utc(2026, 3, 6, 3));
}

TEST_F(BackupSchedule, NotDueAgainWhenTodaysCopyExistsAndOtherCopiesRotateApart) {
    manual_clock clock(utc(2026, 1, 5, 4));
    store::database db(dir_ / "bellwick.db");
    store::backup_folder folder(db, dir_ / "backups", clock);
    folder.make("daily");
    clock.advance(1min);
    folder.make("before-migration");
    for (int i = 0; i < 7; ++i) {
        // A minute between copies gives each its own time: daily 04:00, before-migration 04:01,
        // manual 04:02 to 04:08.
        clock.advance(1min);
        folder.make("manual");
    }
    folder.rotate();
    const auto all = folder.list();
    // list() runs from oldest to newest. Of the seven manual copies 04:02 and 04:03 go, which
    // leaves five beginning with 04:04.
    ASSERT_EQ(all.size(), 2u + store::backup_folder::kept_events);
    EXPECT_EQ(all[0].reason, "daily");
    EXPECT_EQ(all[1].reason, "before-migration") << "copies taken by hand never push out the copy before a change";
    EXPECT_EQ(all[2].taken, utc(2026, 1, 5, 4, 4)) << "the oldest two manual copies went";

    backup_schedule schedule(folder, clock, {.quiet_hour = 3});
    // Now 07:08, well past the quiet hour. The 04:00 copy was made after today's 03:00, so nothing
    // is due before tomorrow.
    clock.advance(3h);
    schedule.tick();
    EXPECT_EQ(folder.list().size(), all.size()) << "today's daily copy is there already";
    EXPECT_EQ(schedule.next_due(), utc(2026, 1, 6, 3));
}

TEST_F(BackupSchedule, FailedBackupIsRetriedAfterAnHour) {
    manual_clock clock(utc(2026, 1, 5, 3));
    store::database db(dir_ / "bellwick.db");
    { std::ofstream(dir_ / "backups") << "in the way"; }
    store::backup_folder folder(db, dir_ / "backups", clock);
    backup_schedule schedule(folder, clock, {.quiet_hour = 3, .retry_after = 60min});
    schedule.tick();
    // The retry is due at 03:00 plus 60 minutes, not at the next day's quiet hour.
    EXPECT_EQ(schedule.next_due(), utc(2026, 1, 5, 4));
    ASSERT_TRUE(folder.last_failure());
    EXPECT_NE(folder.last_failure()->find("backups"), std::string::npos) << *folder.last_failure();
    // With the obstacle gone a backup would succeed, so from here only the waiting time can hold
    // it back.
    fs::remove(dir_ / "backups");
    clock.advance(59min);
    schedule.tick();
    EXPECT_FALSE(fs::exists(dir_ / "backups")) << "not before the hour is over";
    // Exactly 04:00: the due time itself already counts as due.
    clock.advance(1min);
    schedule.tick();
    EXPECT_EQ(folder.list().size(), 1u);
    // A success clears the stored failure, and the schedule returns to the daily quiet hour.
    EXPECT_FALSE(folder.last_failure());
    EXPECT_EQ(schedule.next_due(), utc(2026, 1, 6, 3));
}

}  // namespace
}  // namespace bw::test
