// The schedule-sync plug-in (build/od_bridge.so) loaded by a real server and
// polling a real MariaDB with the Open Dental-shaped fixture: notes follow
// appointments as the test moves them, seating pages once, outages are
// survived, and a stop does not wait for a slow poll. Each test books its own
// appointments on today's date in operatories of its own and removes them.
#include "server/hub/connection_manager.h"
#include "server/integrations/bridge_host.h"
#include "server/integrations/local_date.h"
#include "server/store/db.h"
#include "tests/support/test_env.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <mysql.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

namespace bw::test {
namespace {

using namespace std::chrono_literals;

/// The plug-in polls this often in these tests (ODBRIDGE_POLL_INTERVAL_MS).
constexpr std::chrono::milliseconds POLL{100};
const std::string SERVICES = BELLWICK_TEST_SOURCE_DIR "/scripts/test-services";

/// Where a test MariaDB listens and keeps its socket.
struct mariadb_place {
    // The host and database defaults hold unless the environment names others. The folder in dir
    // is where od_admin finds the socket "s", and it is also what mariadb.sh takes to stop, halt
    // or resume that server.
    std::string host = "127.0.0.1", port, user, password, database = "opendental", dir;
};

// Empty unless port, user and folder are all set. The password may be empty, and host and database
// fall back to the defaults above.
std::optional<mariadb_place> shared_mariadb() {
    const auto get = [](const char* name) -> std::string {
        const char* v = std::getenv(name);
        return v ? v : "";
    };
    mariadb_place p;
    p.port = get("BW_TEST_MARIADB_PORT");
    p.user = get("BW_TEST_MARIADB_USER");
    p.password = get("BW_TEST_MARIADB_PASSWORD");
    p.dir = get("BW_TEST_MARIADB_DIR");
    if (p.port.empty() || p.user.empty() || p.dir.empty()) return std::nullopt;
    if (!get("BW_TEST_MARIADB_HOST").empty()) p.host = get("BW_TEST_MARIADB_HOST");
    if (!get("BW_TEST_MARIADB_DATABASE").empty()) p.database = get("BW_TEST_MARIADB_DATABASE");
    return p;
}

/// Runs a test-services command; its standard output.
std::string run_script(const std::string& command) {
    // Standard error is thrown away, so a failure is reported by the command's name only. The
    // output is read to its end before pclose, so the script cannot block on a full pipe while it
    // is being waited for.
    std::string out;
    FILE* pipe = ::popen(("bash " + SERVICES + "/mariadb.sh " + command + " 2>/dev/null").c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run mariadb.sh " + command);
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    if (::pclose(pipe) != 0) throw std::runtime_error("mariadb.sh " + command + " failed");
    return out;
}

/// A MariaDB of this test's own (mariadb.sh), stopped and removed at the end.
class private_mariadb {
public:
    // Reads the shell lines that the start command prints. In "export BW_TEST_MARIADB_PORT=3307"
    // the "=" is at index 27, so the name is the 20 characters from index 7 and the value starts
    // at 28. Other lines and names are passed over.
    private_mariadb() {
        std::istringstream exports(run_script("start"));
        for (std::string line; std::getline(exports, line);) {
            const auto eq = line.find('=');
            if (line.rfind("export ", 0) != 0 || eq == std::string::npos) continue;
            const std::string name = line.substr(7, eq - 7);
            std::string value = line.substr(eq + 1);
            // The size check keeps a lone quote from counting as both the opening and the closing
            // one.
            if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') value = value.substr(1, value.size() - 2);
            if (name == "BW_TEST_MARIADB_PORT") place_.port = value;
            if (name == "BW_TEST_MARIADB_USER") place_.user = value;
            if (name == "BW_TEST_MARIADB_PASSWORD") place_.password = value;
            if (name == "BW_TEST_MARIADB_DIR") place_.dir = value;
        }
        // Without the folder this server could be neither reached through its socket nor stopped
        // again.
        if (place_.dir.empty()) throw std::runtime_error("mariadb.sh start printed no folder");
    }
    ~private_mariadb() {
        // An exception that left the destructor would end the whole test process, so a failed stop
        // is dropped.
        try {
            run_script("stop " + place_.dir);
        } catch (...) {
        }
    }
    // A copy would stop the same server twice.
    private_mariadb(const private_mariadb&) = delete;
    private_mariadb& operator=(const private_mariadb&) = delete;

    const mariadb_place& place() const { return place_; }
    // Halting keeps the folder, and resuming brings the server back at the same place with its
    // rows intact; the outage test goes on using the same place and appointment afterwards.
    void halt() { run_script("halt " + place_.dir); }
    void resume() { run_script("resume " + place_.dir); }

private:
    mariadb_place place_;
};

/// A root session through the server's socket, for moving fixture rows.
class od_admin {
public:
    explicit od_admin(const mariadb_place& place) : conn_(mysql_init(nullptr)) {
        // With the host "localhost" the MySQL client library connects through the Unix socket, so
        // the port is given as 0. This session is apart from the plug-in's, which uses the
        // configured host, port and user.
        const std::string socket = place.dir + "/s";
        if (!mysql_real_connect(conn_, "localhost", "root", "", place.database.c_str(), 0, socket.c_str(), 0))
            throw std::runtime_error(std::string("root session: ") + mysql_error(conn_));
    }
    ~od_admin() { mysql_close(conn_); }
    od_admin(const od_admin&) = delete;
    od_admin& operator=(const od_admin&) = delete;

    void exec(const std::string& sql) {
        if (mysql_query(conn_, sql.c_str()) != 0) throw std::runtime_error(sql + ": " + mysql_error(conn_));
        // A result left unread would make the connection refuse the next query as out of sync. For
        // statements without rows, such as UPDATE, the result is null and there is nothing to
        // free.
        if (MYSQL_RES* result = mysql_store_result(conn_)) mysql_free_result(result);
    }
    // The first column of the first row as a number; no row and SQL NULL both give 0, so it suits
    // counts.
    long long number(const std::string& sql) {
        if (mysql_query(conn_, sql.c_str()) != 0) throw std::runtime_error(sql + ": " + mysql_error(conn_));
        MYSQL_RES* result = mysql_store_result(conn_);
        const MYSQL_ROW row = result ? mysql_fetch_row(result) : nullptr;
        const long long n = row && row[0] ? std::atoll(row[0]) : 0;
        if (result) mysql_free_result(result);
        return n;
    }

private:
    MYSQL* conn_;
};

// Gives the "bin" folder inside a randomly named one, and TearDown removes the parent. The cfg
// file is written here because the poll interval has to be in place before the server loads the
// plug-in.
std::filesystem::path make_install_dir() {
    std::random_device rd;
    const auto dir = std::filesystem::temp_directory_path() / ("bw-plugin-install-" + std::to_string(rd())) / "bin";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "bellwick.cfg") << "ODBRIDGE_POLL_INTERVAL_MS=" << POLL.count() << "\n";
    return dir;
}

/// A server that loads the real plug-in, with this test's appointments
/// (numbers from `first_apt`) booked on today's date and removed at the end.
class OdBridgePlugin : public ::testing::Test {
protected:
    /// The appointments of a test live in operatory `op` (mapped to "Op 1"
    /// or another factory room by the test) and are numbered from `first`.
    struct booking {
        // TearDown deletes the numbers from first_apt to first_apt + 99, so tests that share a
        // MariaDB need ranges that do not overlap: 9100 covers 9100 to 9199, and the next test
        // starts at 9200.
        long long first_apt;
        long long op;
    };

    // A missing MariaDB fails the test in CI, where a skip could go unnoticed, and only skips it
    // elsewhere. Tests that later move to a private MariaDB pass through here too, so they also
    // need the shared one to be announced.
    void SetUp() override {
        const auto place = shared_mariadb();
        if (!place) {
            if (in_ci()) FAIL() << "BW_TEST_MARIADB_* not set; run scripts/test-services/mariadb.sh start";
            GTEST_SKIP() << "no test MariaDB (eval \"$(scripts/test-services/mariadb.sh start)\")";
        }
        place_ = *place;
    }
    void TearDown() override {
        // Runs after a skipped or half-finished test as well, when the server, the session or the
        // booking may not exist; hence the check before the delete. The rows go while the session
        // is still open, and the install folder goes after the server that uses it.
        screen_.reset();
        if (booked_ && admin_) admin_->exec("DELETE FROM appointment WHERE AptNum BETWEEN " + std::to_string(booked_->first_apt) +
                                  " AND " + std::to_string(booked_->first_apt + 99));
        srv_.reset();
        std::filesystem::remove_all(install_.parent_path());
    }

    /// Moves to a MariaDB of the test's own (before start()).
    void use_private_mariadb() {
        // Both the root session and the configure request are built from place_ in start(), so a
        // later call would leave them on the shared server.
        private_ = std::make_unique<private_mariadb>();
        place_ = private_->place();
    }

    /// Starts the server with these settings; the plug-in polls on its own
    /// when `auto_sync` is on.
    void start(booking b, const json& settings, bool auto_sync = true) {
        admin_ = std::make_unique<od_admin>(place_);
        // Recorded before anything is booked, so TearDown can clean up wherever the test stops.
        booked_ = b;
        srv_ = std::make_unique<running_server>(server_options{.install_dir = install_});
        // A failing ASSERT returns from start() alone, not from the test that called it.
        ASSERT_NE(srv_->bridge(), nullptr) << "the plug-in did not load";
        // The screen connects before the plug-in has settings, so the first note it writes cannot
        // be missed.
        screen_ = srv_->connect_ws();
        ASSERT_TRUE(screen_->next_event("INIT"));
        json body{{"host", place_.host},         {"port", std::stoi(place_.port)}, {"user", place_.user},
                  {"password", place_.password}, {"database", place_.database},   {"poll_interval", 60}};
        // A key in settings replaces the default of the same name, and other keys, such as
        // "operatory_map", are added.
        for (auto it = settings.begin(); it != settings.end(); ++it) body[it.key()] = it.value();
        ASSERT_EQ(srv_->post("/od_bridge/configure", body, srv_->admin_headers()).status, 200);
        set_auto_sync(auto_sync);
    }
    void set_auto_sync(bool on) {
        ASSERT_EQ(srv_->post("/od_bridge/auto-sync", json{{"enabled", on}}, srv_->admin_headers()).status, 200);
    }

    /// Books appointment `first_apt + n` at `time` for fixture patient `pat`.
    void book(int n, int pat, const std::string& time, const std::string& procedure, int provider = 1) {
        // The date comes from the server's own local_date helper, so the booking falls on the day
        // the plug-in reads. Provider 1 shows up as "(DOC1)" in a note, while 0 leaves the bracket
        // out.
        const std::string today = integrations::local_date_text(std::chrono::system_clock::now());
        admin_->exec("INSERT INTO appointment (AptNum, PatNum, AptStatus, Op, ProvNum, AptDateTime, ProcDescript) "
                     "VALUES (" +
                     std::to_string(booked_->first_apt + n) + ", " + std::to_string(pat) + ", 1, " +
                     std::to_string(booked_->op) + ", " + std::to_string(provider) + ", '" + today + " " + time +
                     "', '" + procedure + "')");
    }
    void change(int n, const std::string& assignment) {
        admin_->exec("UPDATE appointment SET " + assignment +
                     " WHERE AptNum = " + std::to_string(booked_->first_apt + n));
    }
    void seat(int n) { change(n, "DateTimeSeated = NOW()"); }

    std::string note(std::int64_t room) {
        auto conn = srv_->app().db.get_db();
        SQLite::Statement q(conn, "SELECT sticky_note FROM rooms WHERE id = ?");
        q.bind(1, room);
        // A distinct text for a missing row, so that it cannot pass for a cleared note, which is
        // empty.
        return q.executeStep() ? q.getColumn(0).getString() : std::string("(no room)");
    }
    long long pages_for(std::int64_t room) {
        auto conn = srv_->app().db.get_db();
        SQLite::Statement q(conn, "SELECT COUNT(*) FROM pages WHERE room_id = ?");
        q.bind(1, room);
        // COUNT(*) gives one row even when nothing matches, so the step needs no check.
        q.executeStep();
        return q.getColumn(0).getInt64();
    }
    /// The next ROOM_UPDATE the screen receives for `room`.
    std::optional<json> next_note_event(std::int64_t room, std::chrono::milliseconds wait = 10s) {
        // One deadline covers the whole search: updates for other rooms are skipped without
        // restarting the clock. If one arrives after 4 s of a 10 s wait, about 6 s are left for
        // the next. An empty result means that time ran out.
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) return std::nullopt;
            auto event = screen_->next_event("ROOM_UPDATE", left);
            if (!event || (*event)["room_id"] == room) return event;
        }
    }
    // Checks the event and the stored row, since either could be right without the other.
    void expect_note_event(std::int64_t room, const std::string& expected, const std::string& step) {
        const auto event = next_note_event(room);
        ASSERT_TRUE(event) << step << ": no ROOM_UPDATE";
        EXPECT_EQ((*event)["sticky_note"], expected) << step;
        EXPECT_EQ(note(room), expected) << step;
    }
    /// No further note for `room` over several polls.
    void expect_no_note_event(std::int64_t room, const std::string& step) {
        // Waits 600 ms, six poll intervals, which a passing check uses up in full.
        const auto event = next_note_event(room, 6 * POLL);
        EXPECT_FALSE(event) << step << ": " << (event ? event->dump() : "");
    }

    // Members are destroyed in reverse order, so a private MariaDB outlives the root session and
    // the server that talk to it.
    mariadb_place place_;
    std::unique_ptr<private_mariadb> private_;
    std::unique_ptr<od_admin> admin_;
    std::optional<booking> booked_;
    std::filesystem::path install_ = make_install_dir();
    scoped_env plugin_dir_{"BELLWICK_PLUGIN_DIR", BELLWICK_TEST_BINARY_DIR};
    std::unique_ptr<running_server> srv_;
    std::unique_ptr<ws_client> screen_;
};

TEST_F(OdBridgePlugin, NotesAppearChangeAndClearAsTheScheduleMoves) {
    start({9100, 910}, {{"operatory_map", {{"910", "Op 1"}}}});
    // Room 2 is not in the operatory map, so this note shows at the end whether the plug-in
    // touches rooms it has no appointments for.
    ASSERT_EQ(srv_->put("/rooms/2/note?note=Back%20at%202", nullptr).status, 200);
    ASSERT_TRUE(screen_->next_event("STICKY_NOTE"));
    book(1, 1, "08:00:00", "Ex, Pro, 2BW");
    book(2, 3, "10:00:00", "Crown", 0);

    expect_note_event(1, "Next: A.S. 08:00 Ex, Pro, 2BW (DOC1)", "booked");
    expect_no_note_event(1, "an unchanged schedule");
    seat(1);
    // With somebody in the chair the note has two lines, and the second gives just initials and
    // time; once the chair is free again, the next appointment regains its procedure.
    expect_note_event(1, "A.S. 08:00 Ex, Pro, 2BW (DOC1)\nNext: B.O. 10:00", "seated");
    change(1, "AptStatus = 2");
    expect_note_event(1, "Next: B.O. 10:00 Crown", "complete: the chair line is cleared");
    change(2, "AptStatus = 5");
    expect_note_event(1, "", "broken: nothing left for the room");
    expect_no_note_event(1, "a cleared note stays cleared");

    EXPECT_EQ(note(2), "Back at 2") << "a room without appointments keeps the note staff wrote";
    EXPECT_EQ(pages_for(1), 0) << "auto-alert is off by default";
    EXPECT_EQ(srv_->log_count("cannot read the Open Dental schedule"), 0u) << "polls before the settings are quiet";
    // Goes through the complete log of the run, after notes were written, changed and cleared, so
    // a name or the password in a line from any of those steps would show.
    for (const auto& line : srv_->log_lines()) {
        EXPECT_EQ(line.find("Smith"), std::string::npos) << "no patient names in the log: " << line;
        EXPECT_EQ(line.find(place_.password), std::string::npos) << line;
    }
}

TEST_F(OdBridgePlugin, WhileAutoSyncIsOffOnlyAskedForSyncsWriteNotes) {
    start({9600, 960}, {{"operatory_map", {{"960", "Op 6"}}}}, false);
    book(1, 1, "08:00:00", "Ex");
    expect_no_note_event(6, "the switch is off");
    EXPECT_EQ(note(6), "");

    // Sync Now polls once, whatever the switch says; the outcome is in the status.
    const auto asked = srv_->post("/od_bridge/sync-now", nullptr);
    ASSERT_EQ(asked.status, 200) << asked.body;
    expect_note_event(6, "Next: A.S. 08:00 Ex (DOC1)", "asked for");
    EXPECT_TRUE(eventually([&] {
        // The number is taken from the answer to the request, which ties the status to this very
        // sync and not to some other one.
        return srv_->get("/od_bridge/status", srv_->admin_headers()).json_body()["last_sync"] ==
               json({{"sync", asked.json_body()["sync"]}, {"ok", true}, {"error", ""}});
    }));
    seat(1);
    expect_no_note_event(6, "still off");

    set_auto_sync(true);
    // The seating happened while the switch was off, and the first poll after switching on catches
    // up with it: a poll reads the present schedule, so changes are not lost in between.
    expect_note_event(6, "A.S. 08:00 Ex (DOC1)", "switched on");
    set_auto_sync(false);
    expect_no_note_event(6, "nothing changed");  // a poll that read the switch before it went off has ended
    change(1, "AptStatus = 2");
    expect_no_note_event(6, "switched off again");
}

TEST_F(OdBridgePlugin, FullNamesAndNoProviderWhenTheSettingsSaySo) {
    // Appending keeps the poll interval already in the file, and it happens before start() because
    // the file is read when the plug-in loads.
    std::ofstream(install_ / "bellwick.cfg", std::ios::app) << "ODBRIDGE_FULL_NAMES=true\n";
    start({9400, 940}, {{"operatory_map", {{"940", "Op 4"}}}, {"show_provider", false}});
    book(1, 2, "09:30:00", "Composite resin, two surfaces, posterior; tooth 30");
    // The procedure is cut after 20 characters, which here ends exactly at "two". The provider is
    // missing although the booking has one, because show_provider is off.
    expect_note_event(4, "Next: Zoë Núñez 09:30 Composite resin, two", "booked");
}

TEST_F(OdBridgePlugin, SeatingRaisesExactlyOnePatientReadyPage) {
    start({9200, 920}, {{"operatory_map", {{"920", "Op 2"}}}, {"auto_alert_on_seated", true}});
    book(1, 2, "09:30:00", "Prophy");
    expect_note_event(2, "Next: Z.N. 09:30 Prophy (DOC1)", "booked");
    EXPECT_EQ(pages_for(2), 0);

    seat(1);
    const auto page = screen_->next_event("PAGE", 10s);
    ASSERT_TRUE(page) << "no page for the seated appointment";
    EXPECT_EQ((*page)["room"], "Op 2");
    EXPECT_EQ((*page)["type"], "Patient Ready");
    EXPECT_EQ((*page)["color"], "#4CAF50");
    // Manual syncs run beside the regular polls, so both kinds get the chance to see the same
    // seated appointment. A 429 is acceptable, as no more than two manual syncs run at once.
    for (int i = 0; i < 3; ++i) {
        const auto res = srv_->post("/od_bridge/sync-now", nullptr);
        EXPECT_TRUE(res.status == 200 || res.status == 429) << res.status << " " << res.body;
    }
    EXPECT_FALSE(screen_->next_event("PAGE", 8 * POLL)) << "polls and manual syncs after the first page raise none";
    EXPECT_EQ(pages_for(2), 1);

    auto conn = srv_->app().db.get_db();
    SQLite::Statement audit(conn, "SELECT room_name, device_id, note FROM audit_log WHERE event = 'PAGE'");
    ASSERT_TRUE(audit.executeStep());
    EXPECT_EQ(audit.getColumn(0).getString(), "Op 2");
    EXPECT_EQ(audit.getColumn(1).getString(), "od_bridge");
    EXPECT_EQ(audit.getColumn(2).getString(), "Patient Ready");
    // A second step without a row proves that the audit log, too, has exactly one PAGE entry.
    EXPECT_FALSE(audit.executeStep());
}

TEST_F(OdBridgePlugin, ADatabaseOutageIsLoggedOnceAndItsRecoveryOnce) {
    // Halting the shared server would break other tests that use it.
    use_private_mariadb();
    start({9300, 930}, {{"operatory_map", {{"930", "Op 3"}}}});
    book(1, 1, "08:00:00", "Ex");
    expect_note_event(3, "Next: A.S. 08:00 Ex (DOC1)", "booked");
    // The failure's text depends on whether a poll was under way when the server went.
    const char* OUTAGE = "WARNING:od_bridge:od_bridge: cannot read the Open Dental schedule; notes stay as they are "
                         "until it can: ";
    const char* RECOVERY = "INFO:od_bridge:od_bridge: the Open Dental schedule can be read again; notes follow it";

    for (std::size_t outage = 1; outage <= 2; ++outage) {
        const std::string round = "outage " + std::to_string(outage);
        // The root session would not survive the halt. While it is gone, TearDown sees the null
        // pointer and leaves out its delete.
        admin_.reset();
        private_->halt();
        EXPECT_TRUE(eventually([&] { return srv_->log_count(OUTAGE) == outage; })) << round;
        expect_no_note_event(3, round + ": notes stay during the outage");
        // The check above lasted six poll intervals, so several polls have failed by now and a
        // repeated warning would be counted.
        EXPECT_EQ(srv_->log_count(OUTAGE), outage) << round << ": logged once however many polls fail";
        EXPECT_EQ(note(3), outage == 1 ? "Next: A.S. 08:00 Ex (DOC1)" : "A.S. 08:00 Ex (DOC1)") << round;

        private_->resume();
        EXPECT_TRUE(eventually([&] { return srv_->log_count(RECOVERY) == outage; })) << round;
        admin_ = std::make_unique<od_admin>(place_);
        // Seating happens in the first round only. The second round starts from the seated note
        // and checks that a recovery without any change in the schedule is logged just the same.
        if (outage == 1) {
            seat(1);
            expect_note_event(3, "A.S. 08:00 Ex (DOC1)", round + ": notes follow the schedule again");
        }
        EXPECT_EQ(srv_->log_count(RECOVERY), outage) << round;
    }
}

TEST_F(OdBridgePlugin, StopDoesNotWaitForASlowPollWhichThenWritesNothing) {
    // The table lock would hold up every other user of a shared server.
    use_private_mariadb();
    start({9500, 950}, {{"operatory_map", {{"950", "Op 5"}}}});
    book(1, 4, "11:15:00", "Filling");
    expect_note_event(5, "Next: C.L. 11:15 Filling (DOC1)", "booked");

    // A table lock holds the plug-in's next query until the lock goes.
    admin_->exec("LOCK TABLES appointment WRITE");
    // The session that holds the write lock may still change the table itself, so the new state is
    // in place while the plug-in's query is stuck.
    seat(1);
    const std::string waiting = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = '" + place_.user +
                                "' AND STATE LIKE 'Waiting for table%'";
    ASSERT_TRUE(eventually([&] { return admin_->number(waiting) > 0; })) << "the poll never reached the lock";

    auto& bridge = *srv_->bridge();
    std::chrono::steady_clock::duration took{};
    // The stop is timed on the server's loop, where waiting for the poll would hold up everything
    // else that runs there. The result is read after on_loop has returned.
    srv_->on_loop([&] {
        const auto began = std::chrono::steady_clock::now();
        bridge.stop();
        took = std::chrono::steady_clock::now() - began;
    });
    EXPECT_LT(took, 1s) << "stop waited for the poll";

    admin_->exec("UNLOCK TABLES");
    // Once the lock is gone the stuck query can finish. Waiting for that first makes the next
    // check meaningful: the old poll has its data by then and still must not write the note.
    EXPECT_TRUE(eventually([&] { return admin_->number(waiting) == 0; }));
    expect_no_note_event(5, "the poll left behind by stop");
    EXPECT_EQ(note(5), "Next: C.L. 11:15 Filling (DOC1)");

    // The same instance starts again on the same loop, and its first poll delivers the seating
    // that the abandoned one had to drop.
    srv_->on_loop([&] { bridge.start(*srv_->app().manager.loop()); });
    expect_note_event(5, "C.L. 11:15 Filling (DOC1)", "started again after the stop");
}

}  // namespace
}  // namespace bw::test
