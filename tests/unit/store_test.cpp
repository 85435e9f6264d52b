// Schema, migrations, factory rows, settings, secrets and retention.
#include "server/common/clock.h"
#include "server/config/logging.h"
#include "server/store/pages.h"
#include "server/store/retention.h"
#include "server/store/room_writer.h"
#include "server/store/schema.h"
#include "server/store/secrets.h"
#include "server/store/settings.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

namespace bw::store {
namespace {

// Runs the store's schema, settings, secrets, retention and room writes against a real SQLite file
// in a directory of the test's own. The fixture only makes the database object; each test calls
// init_db itself, so it can first build an older or broken schema by hand. The helpers take a
// fresh connection from db_ for one statement, so they see only what has been committed. Log
// output is captured through sink_ into log_, and tests search that text for warnings they expect
// or rule out.
class Store : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id plus test name keeps test processes running side by side apart; the
        // remove_all below clears what an earlier process with the same id may have left.
        dir_ = std::filesystem::temp_directory_path() /
               ("bw-store-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        db_ = std::make_unique<database>(dir_ / "bellwick.db");
        // The sink writes into log_ by reference, so log_ has to outlive it. That is why log_ is
        // declared before sink_ and the sink is unhooked in TearDown.
        sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_);
        logging::add_capture_sink(sink_);
    }
    void TearDown() override {
        logging::remove_capture_sink(sink_);
        std::filesystem::remove_all(dir_);
    }
    // Names come back in table order, so tests can pin the order as well as the set. A table that
    // does not exist gives an empty list, so a caller using back() needs the table to be there.
    std::vector<std::string> columns(const std::string& table) {
        auto conn = db_->get_db();
        SQLite::Statement q(conn, "SELECT name FROM pragma_table_info(?)");
        q.bind(1, table);
        std::vector<std::string> names;
        while (q.executeStep()) names.push_back(q.getColumn(0).getString());
        return names;
    }
    // Reads the first column of the first row as an integer. It suits aggregates such as count or
    // min, which return a row even for an empty table.
    long long count(const std::string& sql) {
        auto conn = db_->get_db();
        return conn.execAndGet(sql).getInt64();
    }
    void exec(const std::string& sql) {
        auto conn = db_->get_db();
        conn.exec(sql);
    }
    // Holds everything captured since SetUp and is not cleared between calls, so a "not found"
    // check covers every init_db run so far in the test.
    std::string log() const { return log_.str(); }

    std::filesystem::path dir_;
    std::unique_ptr<database> db_;
    std::ostringstream log_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

using strings = std::vector<std::string>;

TEST_F(Store, NewDatabaseHasEveryColumnInOrderAndTheFactoryRows) {
    init_db(*db_);
    EXPECT_EQ(columns("rooms"), (strings{"id", "name", "description", "color", "active", "status", "status_since",
                                         "sticky_note", "snooze_until"}));
    EXPECT_EQ(columns("button_types"),
              (strings{"id", "label", "color", "icon", "flash_speed", "sound_file", "escalate_after_minutes"}));
    EXPECT_EQ(columns("pages"), (strings{"id", "room_id", "button_type_id", "created_at", "acknowledged",
                                         "acknowledged_at", "acknowledged_by", "on_the_way_by", "on_the_way_at",
                                         "escalated_at"}));
    EXPECT_EQ(columns("chat_messages"), (strings{"id", "sender_device_id", "sender_name", "recipient_device_id",
                                                 "content", "created_at", "user_id", "user_name",
                                                 "recipient_user_id"}));
    EXPECT_EQ(columns("bw_users"), (strings{"id", "username", "pin_hash", "display_name", "created_at"}));
    EXPECT_EQ(columns("sessions"), (strings{"token", "user_id", "created_at", "expires_at"}));
    EXPECT_EQ(columns("audit_log"), (strings{"id", "event", "room_id", "room_name", "page_id", "device_id",
                                             "device_ip", "note", "created_at"}));
    auto conn = db_->get_db();
    // The ordered subquery fixes the sequence in which group_concat receives the rows; the same
    // form is used for the button types below.
    EXPECT_EQ(conn.execAndGet("SELECT group_concat(name, '|') FROM (SELECT name FROM rooms ORDER BY id)").getString(),
              "Op 1|Op 2|Op 3|Op 4|Op 5|Op 6|Front Desk|Consult 1|Sterilization");
    EXPECT_EQ(conn.execAndGet("SELECT max(id) FROM rooms").getInt(), 9);
    EXPECT_EQ(conn.execAndGet("SELECT label || ',' || color || ',' || icon || ',' || flash_speed FROM button_types "
                              "WHERE id = 4")
                  .getString(),
              "Urgent,#F44336,priority_high,fast");
    EXPECT_EQ(count("SELECT count(*) FROM button_types WHERE sound_file = ''"), 6);
    // Joining NULL with || gives NULL, and group_concat skips NULLs, so without ifnull the five
    // types that do not escalate would vanish from the result.
    EXPECT_EQ(conn.execAndGet("SELECT group_concat(label || '=' || ifnull(escalate_after_minutes, 'off'), '|') "
                              "FROM (SELECT * FROM button_types ORDER BY id)")
                  .getString(),
              "Doctor Needed=off|Assistant Needed=off|Patient Ready=off|Urgent=2|Checkout=off|Cleaning=off");
    EXPECT_EQ(count("SELECT count(*) FROM rooms WHERE status = 'available' AND active = 1 AND sticky_note = ''"), 9);
    EXPECT_EQ(log().find("Schema migration step failed"), std::string::npos);
}

TEST_F(Store, SecondStartChangesNothingAndWarnsNothing) {
    init_db(*db_);
    // With every room inactive, a seeding check that counted active rooms only would take the
    // table for empty. The row count has to decide.
    exec("UPDATE rooms SET active = 0");
    init_db(*db_);
    EXPECT_EQ(count("SELECT count(*) FROM rooms"), 9) << "inactive rooms are not re-seeded";
    EXPECT_EQ(log().find("Schema migration step failed"), std::string::npos);
}

TEST_F(Store, EmptyButtonTypesAreSeededAgain) {
    init_db(*db_);
    exec("DELETE FROM button_types");
    init_db(*db_);
    EXPECT_EQ(count("SELECT count(*) FROM button_types"), 6);
    // The deleted factory rows had ids 1 to 6, so the new ones start at 7. Nothing may assume that
    // a factory button type keeps a fixed id.
    EXPECT_EQ(count("SELECT min(id) FROM button_types"), 7) << "AUTOINCREMENT never reuses ids";
}

TEST_F(Store, OlderDatabaseGainsMissingColumnsWithDefaults) {
    // Tables made by hand before init_db stand for an older installation: rooms holds one row,
    // button_types is empty, and several later columns are absent.
    exec("CREATE TABLE rooms (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, description TEXT, "
         "active INTEGER NOT NULL DEFAULT 1)");
    exec("INSERT INTO rooms (name, description) VALUES ('Old Op', 'kept')");
    exec("CREATE TABLE button_types (id INTEGER PRIMARY KEY AUTOINCREMENT, label TEXT NOT NULL UNIQUE, "
         "color TEXT NOT NULL DEFAULT '#FF0000', icon TEXT)");
    exec("CREATE TABLE chat_messages (id INTEGER PRIMARY KEY AUTOINCREMENT, sender_device_id TEXT NOT NULL, "
         "sender_name TEXT NOT NULL DEFAULT '', recipient_device_id TEXT, content TEXT NOT NULL, "
         "created_at TEXT NOT NULL)");
    exec("CREATE TABLE sessions (token TEXT PRIMARY KEY, user_id INTEGER NOT NULL, created_at TEXT NOT NULL)");
    init_db(*db_);
    // Added columns go to the end of the table, so color follows active here but precedes it in a
    // new database. Code that reads by position from SELECT * would differ between the two.
    EXPECT_EQ(columns("rooms"), (strings{"id", "name", "description", "active", "color", "status", "status_since",
                                         "sticky_note", "snooze_until"}));
    EXPECT_EQ(count("SELECT count(*) FROM rooms"), 1) << "a table with rows is not re-seeded";
    auto conn = db_->get_db();
    // The row inserted before the upgrade is filled from the defaults of the added columns.
    EXPECT_EQ(conn.execAndGet("SELECT status || color FROM rooms").getString(), "available#2196F3");
    EXPECT_EQ(columns("sessions").back(), "expires_at");
    // This table existed but had no rows, so it does get the factory set, unlike rooms with its
    // single row.
    EXPECT_EQ(count("SELECT count(*) FROM button_types"), 6);
    EXPECT_EQ(log().find("Schema migration step failed"), std::string::npos);
}

// The schema of the version before answers and escalation, with data in it.
TEST_F(Store, DatabaseBeforeAnswersAndEscalationKeepsItsDataAndEscalatesUrgentOnce) {
    // Starts from the current schema and then takes pages and the escalation column back to their
    // earlier form, leaving the other tables and the factory rows as they are.
    init_db(*db_);
    exec("DROP TABLE pages");
    exec("CREATE TABLE pages (id INTEGER PRIMARY KEY AUTOINCREMENT, room_id INTEGER NOT NULL REFERENCES rooms(id), "
         "button_type_id INTEGER NOT NULL REFERENCES button_types(id), created_at TEXT NOT NULL, "
         "acknowledged INTEGER NOT NULL DEFAULT 0, acknowledged_at TEXT)");
    exec("ALTER TABLE button_types DROP COLUMN escalate_after_minutes");
    // Gets id 7 beside the factory row "Urgent" with id 4. The two labels differ only in case,
    // which shows whether the upgrade matches the label exactly.
    exec("INSERT INTO button_types (label, color) VALUES ('urgent', '#000000')");
    exec("INSERT INTO pages (room_id, button_type_id, created_at, acknowledged, acknowledged_at) VALUES "
         "(2, 4, '2024-01-01T10:00:00+00:00', 1, '2024-01-01T10:01:00+00:00'), "
         "(3, 1, '2024-01-02T10:00:00+00:00', 0, NULL)");
    ASSERT_TRUE(schema_change_pending(*db_));
    init_db(*db_);
    EXPECT_EQ(log().find("Schema migration step failed"), std::string::npos) << log();
    // The six columns created above plus acknowledged_by, on_the_way_by, on_the_way_at and
    // escalated_at.
    EXPECT_EQ(columns("pages").size(), 10u);
    auto conn = db_->get_db();
    // acknowledged_by stands in brackets without ifnull on purpose of the check: "[]" proves an
    // empty string, while a NULL would turn the whole row into NULL and drop it from the list. The
    // other added columns must be NULL, shown as "-".
    EXPECT_EQ(conn.execAndGet("SELECT group_concat(id || ',' || room_id || ',' || acknowledged || ',' || "
                              "ifnull(acknowledged_at, '-') || ',[' || acknowledged_by || '],' || "
                              "ifnull(on_the_way_by, '-') || ',' || ifnull(on_the_way_at, '-') || ',' || "
                              "ifnull(escalated_at, '-'), '|') FROM (SELECT * FROM pages ORDER BY id)")
                  .getString(),
              "1,2,1,2024-01-01T10:01:00+00:00,[],-,-,-|2,3,0,-,[],-,-,-");
    EXPECT_EQ(conn.execAndGet("SELECT group_concat(label || '=' || ifnull(escalate_after_minutes, 'off'), '|') "
                              "FROM (SELECT * FROM button_types WHERE label IN ('Urgent', 'urgent', 'Cleaning') "
                              "ORDER BY id)")
                  .getString(),
              "Urgent=2|Cleaning=off|urgent=off")
        << "only the row labelled exactly Urgent";
    // Once the column exists, NULL is a choice and not a gap. Filling in 2 on every start would
    // undo it, so the value may be set only when the column is first added.
    exec("UPDATE button_types SET escalate_after_minutes = NULL WHERE label = 'Urgent'");
    init_db(*db_);
    EXPECT_EQ(count("SELECT count(*) FROM button_types WHERE escalate_after_minutes IS NOT NULL"), 0)
        << "a later start leaves the administrator's Off alone";
    EXPECT_FALSE(schema_change_pending(*db_));
}

TEST_F(Store, FailingMigrationStepIsLoggedAndTheRestRun) {
    exec("CREATE TABLE rooms (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, description TEXT, "
         "active INTEGER NOT NULL DEFAULT 1)");
    // SQLite refuses both ALTER TABLE ... ADD COLUMN and a plain INSERT on a view. Since the view
    // returns no rows, seeding sees an empty table and tries to insert, so one object makes a
    // migration step and the seeding fail.
    exec("CREATE VIEW button_types AS SELECT 1 AS id WHERE 0");
    EXPECT_ANY_THROW(init_db(*db_)) << "seeding a view fails and the failure reaches the caller";
    // The expected text stops after the dash, so SQLite's own error wording, which follows it, is
    // not pinned.
    EXPECT_NE(log().find("WARNING:store:Schema migration step failed: ALTER TABLE button_types ADD COLUMN "
                         "flash_speed TEXT NOT NULL DEFAULT 'solid' — "),
              std::string::npos)
        << log();
    // The column is visible on a new connection although init_db threw, so a failure in seeding
    // does not take back the migration steps.
    EXPECT_EQ(columns("rooms").back(), "snooze_until") << "later steps still ran";
}

TEST_F(Store, FilesAreUserOnly) {
    init_db(*db_);
    struct stat st {};
    ASSERT_EQ(::stat(db_->path().c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600);
}

TEST_F(Store, GetSettingNeverThrows) {
    EXPECT_FALSE(get_setting(*db_, "admin_api_key").has_value()) << "no file yet";
    // Opening SQLite in its creating mode would leave an empty file behind, so the lookup has to
    // cope with a missing file in another way.
    EXPECT_FALSE(std::filesystem::exists(db_->path())) << "reading must not create the file";
    init_db(*db_);
    EXPECT_FALSE(get_setting(*db_, "admin_api_key").has_value());
    {
        auto conn = db_->get_db();
        put_setting(conn, "k", "one");
        // Storing a key a second time replaces its value instead of failing on the duplicate.
        put_setting(conn, "k", "two");
    }
    EXPECT_EQ(get_setting(*db_, "k"), "two");
    // With the table gone the query itself fails, and the caller still gets an empty result, the
    // same as for an unknown key.
    exec("DROP TABLE settings");
    EXPECT_FALSE(get_setting(*db_, "k").has_value());
}

TEST_F(Store, SecretsAreSealedAndEarlierPlainValuesStillRead) {
    const secret_box box(dir_ / "secret.key");
    const std::string sealed = box.seal("hunter2");
    // rfind with position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(sealed.rfind("enc:v1:", 0), 0u);
    EXPECT_EQ(sealed.find("hunter2"), std::string::npos);
    EXPECT_NE(box.seal("hunter2"), sealed) << "a fresh nonce every time";
    EXPECT_EQ(box.open(sealed), "hunter2");
    // A value without the prefix is returned unchanged. The next check shows that one with the
    // prefix is never passed through as plain text when it cannot be opened.
    EXPECT_EQ(box.open("plain-from-earlier"), "plain-from-earlier");
    EXPECT_FALSE(box.open("enc:v1:AAAA").has_value());
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "secret.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
    const secret_box other(dir_ / "other.key");
    EXPECT_FALSE(other.open(sealed).has_value()) << "another key cannot open it";
}

// Returns the raw content of the file; one that cannot be opened gives an empty string.
std::string file_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(Store, TheSecretKeyIsNeverSilentlyReplaced) {
    const auto key_file = dir_ / "secret.key";
    const secret_box box(key_file);
    // The value carries the sealed prefix while no key file exists yet, so open must fail without
    // creating one. Only seal makes a key.
    EXPECT_FALSE(box.open("enc:v1:" + std::string(80, 'A')).has_value());
    EXPECT_FALSE(std::filesystem::exists(key_file)) << "opening makes no key";

    const std::string sealed = box.seal("hunter2");
    const std::string key = file_bytes(key_file);
    EXPECT_EQ(box.open(sealed), "hunter2") << "a second read finds the same key";
    EXPECT_EQ(file_bytes(key_file), key);

    // The temporary stream closes at the end of the statement, so the bytes are on file before the
    // next call. The same box then fails to open the value, which shows that it reads the key file
    // again and does not keep the first key.
    std::ofstream(key_file, std::ios::binary | std::ios::trunc) << "short";
    EXPECT_FALSE(box.open(sealed).has_value());
    // Sealing with a damaged key moves the file aside and makes a new key. Values sealed under the
    // old key stay unreadable, but the old bytes are kept.
    const std::string resealed = box.seal("swordfish");
    EXPECT_EQ(file_bytes(dir_ / "secret.key.damaged"), "short") << "the damaged key is kept";
    EXPECT_EQ(box.open(resealed), "swordfish");
    EXPECT_NE(log().find("WARNING:store:Secret key file " + key_file.string() + " was damaged"), std::string::npos)
        << log();

    const secret_box unreadable(dir_ / "a-folder.key");
    // A directory at the key's path cannot be read as a file even by root, whom permission bits
    // would not stop. This is neither a missing nor a damaged key, so seal must throw while open
    // just returns empty.
    std::filesystem::create_directory(dir_ / "a-folder.key");
    EXPECT_THROW(unreadable.seal("x"), std::system_error);
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "a-folder.key")) << "nothing written over what cannot be read";
    EXPECT_FALSE(unreadable.open(sealed).has_value());
}

TEST_F(Store, RetentionKeepsTheCutOffDayAndNullExpirySessions) {
    init_db(*db_);
    // With 90 days to keep, the first page goes and the third stays. The second is dated one
    // second into the cut-off day, so a limit of exactly 90 times 24 hours would delete it for
    // nearly all of that day; the limit has to be the start of the day.
    exec("INSERT INTO pages (room_id, button_type_id, created_at) VALUES "
         "(1, 1, strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', '-91 days')),"
         "(1, 1, strftime('%Y-%m-%dT00:00:01+00:00', 'now', '-90 days')),"
         "(1, 1, strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', '-1 days'))");
    exec("INSERT INTO audit_log (event, created_at) VALUES "
         "('PAGE', strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', '-100 days')),"
         "('PAGE', strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now'))");
    exec("INSERT INTO chat_messages (sender_device_id, content, created_at) VALUES "
         "('d', 'old', strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', '-31 days')),"
         "('d', 'new', strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', '-29 days'))");
    exec("INSERT INTO sessions (token, user_id, created_at, expires_at) VALUES "
         "('a', 1, 'x', NULL), ('b', 1, 'x', '2000-01-01T00:00:00+00:00'), ('c', 1, 'x', '9999-01-01T00:00:00+00:00')");
    const auto result = cleanup_old_records(*db_, 90, 30);
    EXPECT_TRUE(result.ok);
    // One page and one audit row, counted together. The expired session is removed as well but
    // appears in neither count nor in the log line.
    EXPECT_EQ(result.pages_and_audits, 2);
    EXPECT_EQ(result.chat, 1);
    EXPECT_EQ(count("SELECT count(*) FROM pages"), 2) << "the cut-off day itself survives";
    EXPECT_EQ(count("SELECT count(*) FROM sessions"), 2);
    EXPECT_EQ(count("SELECT count(*) FROM sessions WHERE token = 'b'"), 0);
    EXPECT_NE(log().find("INFO:store:DB cleanup: removed 2 pages/audits, 1 chat msgs  (retain pages=90d, chat=30d)"),
              std::string::npos)
        << log();
    EXPECT_NE(log().find("INFO:store:DB VACUUM complete"), std::string::npos);
}

TEST_F(Store, FailedRetentionPassCommitsNothingAndSkipsVacuum) {
    init_db(*db_);
    // Far older than 90 days, so this page would go in a pass that succeeds. Finding it afterwards
    // shows that no part of the failed pass was committed.
    exec("INSERT INTO pages (room_id, button_type_id, created_at) VALUES (1, 1, '2000-01-01T00:00:00+00:00')");
    exec("DROP TABLE chat_messages");
    const auto result = cleanup_old_records(*db_, 90, 30);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(count("SELECT count(*) FROM pages"), 1);
    EXPECT_NE(log().find("ERROR:store:DB cleanup error: "), std::string::npos) << log();
    EXPECT_EQ(log().find("DB VACUUM complete"), std::string::npos);
}

TEST_F(Store, RoomWritesHandOnInCommitOrderOnceTheNextRunMayBegin) {
    init_db(*db_);
    room_writer writer(*db_);
    std::vector<std::int64_t> handed_on;  // written by hand-offs only, one at a time
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t)
        writers.emplace_back([&] {
            for (int i = 0; i < 100; ++i)
                writer.apply([&](room_writer::write& write) {
                    // The id is assigned inside the write, so ids rise in the order in which the
                    // writes run, whichever thread they come from.
                    const std::int64_t id = insert_page(write.db(), 1, 1, "2026-12-21T08:00:00");
                    // id is captured by value because the function that holds it has returned by
                    // the time the hand-off runs.
                    write.keep([&handed_on, id] {
                        // Gives other threads a chance to overtake between commit and push_back,
                        // so hand-offs that were not kept in order would be likely to show.
                        std::this_thread::yield();
                        handed_on.push_back(id);
                    });
                });
        });
    for (auto& w : writers) w.join();
    // 8 threads with 100 writes each; a lost or repeated hand-off changes the count.
    ASSERT_EQ(handed_on.size(), 800u);
    EXPECT_TRUE(std::is_sorted(handed_on.begin(), handed_on.end())) << "page ids leave in commit order";

    // A hand-off runs once the run is over: another write gets in meanwhile.
    std::promise<void> other_began;
    // Declared outside the hand-off that starts it, so it can be joined after apply returns.
    // Destroying a thread that is still joinable would end the process.
    std::thread other;
    writer.apply([&](room_writer::write& write) {
        insert_page(write.db(), 1, 1, "2026-12-21T08:01:00");
        write.keep([&] {
            other = std::thread([&] { writer.apply([&](room_writer::write&) { other_began.set_value(); }); });
            // The wait is bounded: if the hand-off still blocked other writes, the check fails
            // after five seconds, the hand-off ends and the second write can go on, so the join
            // below returns.
            EXPECT_EQ(other_began.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready)
                << "the next write could not begin during the hand-off";
        });
    });
    other.join();
}

}  // namespace
}  // namespace bw::store
