// The Open Dental database endpoints against a real MariaDB loaded with an
// Open Dental-shaped fixture (scripts/test-services/mariadb.sh), and against
// loopback peers that refuse, hang up or never speak.
#include "server/store/secrets.h"
#include "server/store/settings.h"
#include "tests/support/silent_peer.h"
#include "tests/support/test_env.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

namespace bw::test {
namespace {

using namespace std::chrono_literals;

/// Where mariadb.sh put the throwaway server.
struct mariadb_env {
    // All values stay text as read from the environment; `connection_body` turns the port into a
    // number when it builds a request.
    std::string host, port, user, password, database;
};

// Port, user and password are required, and without one of them the result is absent and the tests
// skip or fail. Host and database have defaults that apply when their variables are not set.
std::optional<mariadb_env> mariadb_from_env() {
    const auto get = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        // A variable that is set but empty counts as missing, so an unfinished export does not
        // become a connection attempt with blank values.
        if (!v || !*v) return std::nullopt;
        return std::string(v);
    };
    const auto host = get("BW_TEST_MARIADB_HOST"), port = get("BW_TEST_MARIADB_PORT"),
               user = get("BW_TEST_MARIADB_USER"), password = get("BW_TEST_MARIADB_PASSWORD");
    if (!port || !user || !password) return std::nullopt;
    return mariadb_env{host.value_or("127.0.0.1"), *port, *user, *password,
                       get("BW_TEST_MARIADB_DATABASE").value_or("opendental")};
}

/// Noon of 2031-05-14, the fixture's schedule day, in the local time zone.
time_point schedule_day_noon() { return local_noon(2031, 5, 14); }

// The port is sent as a JSON number. `std::stoi` throws on text that is not a number, but does not
// check the TCP range.
json connection_body(const std::string& host, const std::string& port, const std::string& user,
                     const std::string& password, const std::string& database = "opendental") {
    return json{
        {"host", host}, {"port", std::stoi(port)}, {"user", user}, {"password", password}, {"database", database}};
}

const char* NOT_CONFIGURED = R"({"detail":"OpenDental bridge not configured. POST /od_bridge/configure first."})";
// This text and the next are beginnings, not whole messages. The tests compare them with
// `rfind(text, 0) == 0`, which looks at position 0 alone and leaves the rest of the client's
// message open.
const char* REFUSED = "Can't connect to server on '127.0.0.1'";
const char* HUNG_UP = "Lost connection to server at 'handshake: reading initial communication packet'";

// Gives every test a server of its own, and helpers that go through the HTTP endpoints with the
// admin key. `put_setting` and `od_rows` go around the endpoints and work on the settings table
// directly.
class OdBridgeDb : public ::testing::Test {
protected:
    // The server's clock is set to noon on the fixture's schedule day, so "today" means 2031-05-14
    // whatever the real date is.
    OdBridgeDb() : srv_(server_options{.manual_clock = true, .clock_start = schedule_day_noon()}) {}

    // Returns the whole answer without checking it. A test that depends on the saved settings has
    // to assert status 200 itself.
    http_result configure(json body) { return srv_.post("/od_bridge/configure", body, srv_.admin_headers()); }
    json status() {
        const auto res = srv_.get("/od_bridge/status", srv_.admin_headers());
        // A wrong status is recorded with the body as the explanation, but does not end the test,
        // because a function that returns a value cannot use ASSERT.
        EXPECT_EQ(res.status, 200) << res.body;
        return res.json_body();
    }
    json test_connection(const json& body) {
        const auto res = srv_.post("/od_bridge/test", body, srv_.admin_headers());
        EXPECT_EQ(res.status, 200) << res.body;
        return res.json_body();
    }
    // Writes past the configure endpoint and its handling of the values, which lets a test plant
    // text that the endpoint would not produce.
    void put_setting(const std::string& key, const std::string& value) {
        auto conn = srv_.app().db.get_db();
        store::put_setting(conn, key, value);
    }
    json od_rows() {
        auto conn = srv_.app().db.get_db();
        // The pattern covers both the odbridge_ keys and the plain od_ ones such as od_password.
        // An empty object as the result therefore shows that a request stored nothing for the
        // bridge.
        SQLite::Statement q(conn, "SELECT key, value FROM settings WHERE key LIKE 'od%' ORDER BY key");
        json rows = json::object();
        while (q.executeStep()) rows[q.getColumn(0).getString()] = q.getColumn(1).getString();
        return rows;
    }

    running_server srv_;
};

/// Tests that need the throwaway MariaDB: skipped without it, failed in CI.
class OdBridgeMariaDb : public OdBridgeDb {
protected:
    // Copies the settings into `db_` only when they are complete. After a skip or a failure here
    // the test body does not run, so `reader_body` is not called with blank fields.
    void SetUp() override {
        const auto env = mariadb_from_env();
        if (!env) {
            if (in_ci()) FAIL() << "BW_TEST_MARIADB_* not set; run scripts/test-services/mariadb.sh start";
            GTEST_SKIP() << "no test MariaDB (eval \"$(scripts/test-services/mariadb.sh start)\")";
        }
        db_ = *env;
    }
    json reader_body(json extra = json::object()) {
        json body = connection_body(db_.host, db_.port, db_.user, db_.password, db_.database);
        // A key in `extra` replaces the one from the connection or is added to it. A null value is
        // copied as null and does not remove the key, which the tests of a kept password rely on.
        for (auto it = extra.begin(); it != extra.end(); ++it) body[it.key()] = it.value();
        return body;
    }

    mariadb_env db_;
};

// The whole body is compared as text, so this fixes the defaults, the set of fields and their
// order. Adding a field to the status means changing this test.
TEST_F(OdBridgeDb, StatusWithNothingStored) {
    const auto res = srv_.get("/od_bridge/status", srv_.admin_headers());
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body,
              R"({"configured":false,"db_connected":false,"db_error":"","host":"","database":"opendental",)"
              R"("poll_interval":5,"show_provider":true,"auto_alert_on_seated":false,"auto_clear_on_complete":true,)"
              R"("operatory_map":{},"op_map_error":"","enabled":true,"password_stored":false,"last_sync":null})");
}

// Sends the requests without the admin header. The last check makes sure that the refused
// configure request had not stored its host before it was turned away.
TEST_F(OdBridgeDb, ConfigureAndTestNeedTheAdminKey) {
    for (const char* path : {"/od_bridge/configure", "/od_bridge/test"}) {
        const auto res = srv_.post(path, json{{"host", "127.0.0.1"}});
        EXPECT_EQ(res.status, 401) << path;
        EXPECT_EQ(res.body, R"({"detail":"Missing or invalid X-BW-Key header."})") << path;
    }
    EXPECT_EQ(od_rows(), json::object());
}

TEST_F(OdBridgeDb, TheConsolesBodyIsStoredAndItsEnabledFieldIgnored) {
    // Nothing listens on this port, so the connection is refused at once and the status has a
    // predictable error to show.
    const std::string port = std::to_string(closed_loopback_port());
    const json body{{"enabled", true},
                    {"host", "127.0.0.1"},
                    {"port", std::stoi(port)},
                    {"user", "reader"},
                    {"password", "pw"},
                    {"database", "od_main"},
                    {"poll_interval", 60},
                    {"show_provider", false},
                    {"auto_alert_on_seated", true},
                    {"auto_clear_on_complete", false},
                    {"operatory_map", {{"3", "Op 3"}, {"10", "Hygiene"}}}};
    const auto saved = configure(body);
    EXPECT_EQ(saved.status, 200);
    EXPECT_EQ(saved.body, R"({"ok":true,"message":"OpenDental bridge settings saved."})");
    const json rows = od_rows();
    // The body has eleven fields and `enabled` is ignored, which leaves ten rows. The dump in the
    // message shows which one is extra or missing.
    EXPECT_EQ(rows.size(), 10u) << rows.dump();
    EXPECT_FALSE(rows.contains("enabled"));

    const json s = status();
    EXPECT_EQ(s["configured"], true);
    EXPECT_EQ(s["db_connected"], false);
    EXPECT_EQ(s["db_error"].get<std::string>().rfind(REFUSED, 0), 0u) << s["db_error"];
    EXPECT_EQ(s["host"], "127.0.0.1");
    EXPECT_EQ(s["database"], "od_main");
    EXPECT_EQ(s["poll_interval"], 60);
    EXPECT_EQ(s["show_provider"], false);
    EXPECT_EQ(s["auto_alert_on_seated"], true);
    EXPECT_EQ(s["auto_clear_on_complete"], false);
    // Compared as text to check the order as well: the rooms come back as they were sent, 3 before
    // 10. Sorting the keys as strings would put "10" first.
    EXPECT_EQ(s["operatory_map"].dump(), R"({"3":"Op 3","10":"Hygiene"})");
    EXPECT_EQ(s["op_map_error"], "");
    // The status tells the console what is connected, but leaves out the login name, the port and
    // the password.
    for (const char* hidden : {"user", "port", "password"}) EXPECT_FALSE(s.contains(hidden)) << hidden;
}

TEST_F(OdBridgeDb, TodayWithoutAStoredHostAnswers400) {
    configure(json{{"host", ""}, {"user", "reader"}});
    const auto res = srv_.get("/od_bridge/today", srv_.admin_headers());
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.body, NOT_CONFIGURED);
}

TEST_F(OdBridgeDb, WithoutAUserTheStatusMakesNoAttemptButTodayDoes) {
    // This peer accepts a connection and drops it, and counts what it accepted. The count is what
    // shows whether an endpoint tried to connect, since a missing error text alone would not prove
    // that.
    silent_peer peer(silent_peer::mode::hang_up);
    ASSERT_EQ(configure(json{{"host", "127.0.0.1"}, {"port", peer.port()}, {"user", ""}}).status, 200);
    const json s = status();
    EXPECT_EQ(s["configured"], false);
    EXPECT_EQ(s["db_connected"], false);
    EXPECT_EQ(s["db_error"], "");
    EXPECT_EQ(peer.accepted(), 0) << "the status connected without a user";

    const auto today = srv_.get("/od_bridge/today", srv_.admin_headers());
    EXPECT_EQ(today.status, 503);
    // The count was 0 before, so this single connection belongs to the /today request, and a
    // failed attempt is not repeated.
    EXPECT_EQ(peer.accepted(), 1);
    EXPECT_EQ(today.json_body()["detail"].get<std::string>().rfind(std::string("OpenDental DB error: ") + HUNG_UP, 0),
              0u)
        << today.body;
}

// The same client message has to come out of three places: bare from the test endpoint and from
// the status, and behind "OpenDental DB error: " with status 503 from /today.
TEST_F(OdBridgeDb, PeersThatRefuseOrHangUpGiveTheClientsText) {
    silent_peer hang_up(silent_peer::mode::hang_up);
    const struct {
        std::string port;
        const char* text;
    } cases[] = {{std::to_string(closed_loopback_port()), REFUSED}, {std::to_string(hang_up.port()), HUNG_UP}};
    for (const auto& c : cases) {
        const json tested = test_connection(connection_body("127.0.0.1", c.port, "reader", "pw"));
        EXPECT_EQ(tested["ok"], false) << c.text;
        EXPECT_EQ(tested["message"].get<std::string>().rfind(c.text, 0), 0u) << tested.dump();

        // The test endpoint works with the body it is sent, while the status and /today use stored
        // settings. The same connection is therefore saved before those two are asked.
        ASSERT_EQ(configure(connection_body("127.0.0.1", c.port, "reader", "pw")).status, 200);
        EXPECT_EQ(status()["db_error"].get<std::string>().rfind(c.text, 0), 0u) << c.text;
        const auto today = srv_.get("/od_bridge/today", srv_.admin_headers());
        EXPECT_EQ(today.status, 503) << c.text;
        EXPECT_EQ(
            today.json_body()["detail"].get<std::string>().rfind(std::string("OpenDental DB error: ") + c.text, 0), 0u)
            << today.body;
    }
}

TEST_F(OdBridgeDb, APortOutsideTheTcpRangeIsRefusedNotWrapped) {
    // Cut down to 16 bits, 70000 would become 70000 - 65536 = 4464 and -1 would become 65535, both
    // valid ports of some other service. The answer has to name the number as it was sent.
    for (const int port : {0, 70000, -1}) {
        const json tested = test_connection(json{{"host", "127.0.0.1"}, {"port", port}});
        EXPECT_EQ(tested, (json{{"ok", false}, {"message", "Invalid MySQL port: " + std::to_string(port)}})) << port;
    }
}

// The peer accepts and then stays silent, so nothing but the time limit ends the attempt. Status
// and test are asked at the same time, to show that one waiting request does not hold up the
// other.
TEST_F(OdBridgeDb, APeerThatNeverSpeaksIsGivenUpAfterFiveSecondsAndNamed) {
    silent_peer peer(silent_peer::mode::hold);
    const std::string port = std::to_string(peer.port());
    ASSERT_EQ(configure(connection_body("127.0.0.1", port, "reader", "pw")).status, 200);
    const auto began = std::chrono::steady_clock::now();
    // `std::launch::async` is needed for the overlap. A deferred call would start only at `get()`,
    // after the other request had finished.
    auto status_answer = std::async(std::launch::async, [&] {
        return srv_.get("/od_bridge/status", srv_.admin_headers()).json_body();
    });
    const json tested = test_connection(connection_body("127.0.0.1", port, "reader", "pw"));
    const json s = status_answer.get();
    const auto took = std::chrono::steady_clock::now() - began;
    // The lower bound shows that the limit was really waited for, with half a second of tolerance.
    // The upper bound shows that the two waits overlapped: one after the other, they would take 5
    // + 5 = 10 seconds.
    EXPECT_GE(took, 4500ms);
    EXPECT_LT(took, 10s);
    const std::string silence = "The Open Dental database at 127.0.0.1:" + port + " did not answer within 5 s";
    EXPECT_EQ(tested, (json{{"ok", false}, {"message", silence}}));
    EXPECT_EQ(s["db_connected"], false);
    EXPECT_EQ(s["db_error"], silence);
}

// The switch has an endpoint of its own. Requests without the key or without the field are refused
// and store nothing, and an accepted one writes a single row.
TEST_F(OdBridgeDb, TheAutoSyncSwitchIsStoredAlone) {
    EXPECT_EQ(srv_.post("/od_bridge/auto-sync", json{{"enabled", true}}).status, 401);
    EXPECT_EQ(srv_.post("/od_bridge/auto-sync", json::object(), srv_.admin_headers()).status, 422);
    EXPECT_EQ(od_rows(), json::object());
    for (const bool enabled : {true, false}) {
        const auto res = srv_.post("/od_bridge/auto-sync", json{{"enabled", enabled}}, srv_.admin_headers());
        EXPECT_EQ(res.status, 200);
        EXPECT_EQ(res.json_body(), (json{{"ok", true}, {"enabled", enabled}}));
        // The value is stored as the text "true" or "false", and the whole set of bridge rows is
        // compared, so a second row written along with it would fail the test.
        EXPECT_EQ(od_rows(), (json{{"odbridge_enabled", enabled ? "true" : "false"}}));
        EXPECT_EQ(status()["enabled"], enabled);
    }
    // Saving the connection settings leaves the switch as it is.
    srv_.post("/od_bridge/auto-sync", json{{"enabled", true}}, srv_.admin_headers());
    // The body says false while the stored switch is true. The status must still say true
    // afterwards, because configure ignores this field.
    ASSERT_EQ(configure(json{{"host", "db.local"}, {"enabled", false}}).status, 200);
    EXPECT_EQ(status()["enabled"], true);
}

TEST_F(OdBridgeMariaDb, TestCountsPatientsAndStoresNothing) {
    const json tested = test_connection(reader_body());
    EXPECT_EQ(tested.dump(), R"({"ok":true,"message":"Connected. 12,345 patients in database."})");
    // The tested connection, password included, must not be left in the settings: testing is not
    // saving.
    EXPECT_EQ(od_rows(), json::object());
}

TEST_F(OdBridgeMariaDb, WrongPasswordIsReportedAsTheServerSaysIt) {
    // The server's own wording names the account and whether a password was sent, but not the
    // password. Test and status pass it on unchanged, and /today puts its prefix in front.
    const std::string denied = "Access denied for user '" + db_.user + "'@'127.0.0.1' (using password: YES)";
    const json body = reader_body({{"password", "not-the-password"}});
    EXPECT_EQ(test_connection(body), (json{{"ok", false}, {"message", denied}}));
    ASSERT_EQ(configure(body).status, 200);
    const json s = status();
    EXPECT_EQ(s["db_connected"], false);
    EXPECT_EQ(s["db_error"], denied);
    const auto today = srv_.get("/od_bridge/today", srv_.admin_headers());
    EXPECT_EQ(today.status, 503);
    EXPECT_EQ(today.json_body(), (json{{"detail", "OpenDental DB error: " + denied}}));
}

TEST_F(OdBridgeMariaDb, StatusConnectsWithTheStoredSettings) {
    ASSERT_EQ(configure(reader_body()).status, 200);
    const json s = status();
    EXPECT_EQ(s["configured"], true);
    EXPECT_EQ(s["db_connected"], true);
    EXPECT_EQ(s["db_error"], "");
}

// Operatories 3 and 1 are mapped, while 7 and 12 are not and appear as "Op 7" and "Op 12". The
// expected list also fixes the order by time, the status names, and empty strings where an
// appointment has no provider or procedure.
TEST_F(OdBridgeMariaDb, TodayListsTheScheduleDayMappedToRooms) {
    ASSERT_EQ(configure(reader_body({{"operatory_map", {{"3", "Hygiene 3"}, {"1", "Op 1"}}}})).status, 200);
    const auto res = srv_.get("/od_bridge/today", srv_.admin_headers());
    ASSERT_EQ(res.status, 200) << res.body;
    const json expected = json::parse(R"({"date":"2031-05-14","count":4,"appointments":[
        {"apt_num":101,"operatory_num":3,"room_name":"Hygiene 3","status":"Scheduled","status_code":1,
         "apt_datetime":"2031-05-14 08:00:00","patient_name":"Alice Smith","provider":"DOC1","procedure":"Ex, Pro, 2BW"},
        {"apt_num":102,"operatory_num":7,"room_name":"Op 7","status":"Complete","status_code":2,
         "apt_datetime":"2031-05-14 09:30:00","patient_name":"Zoë Núñez","provider":"HYG1",
         "procedure":"Composite resin, two surfaces, posterior"},
        {"apt_num":104,"operatory_num":1,"room_name":"Op 1","status":"ASAP","status_code":4,
         "apt_datetime":"2031-05-14 11:15:00","patient_name":"Carol Lee","provider":"","procedure":""},
        {"apt_num":106,"operatory_num":12,"room_name":"Op 12","status":"Planned","status_code":6,
         "apt_datetime":"2031-05-14 13:45:00","patient_name":"Eve Quinn","provider":"DOC1",
         "procedure":"Céramique, couronne complète sur implant"}]})");
    // Both sides are printed with indentation, so a failure shows the differing lines and not two
    // long single-line bodies.
    EXPECT_EQ(res.json_body().dump(2), expected.dump(2));
}

// A map that cannot be parsed must not take the bridge down. The status reports it in a field of
// its own and stays connected, and /today still lists the appointments with generic room names.
TEST_F(OdBridgeMariaDb, ACorruptedOperatoryMapIsReportedAndRoomsFallBack) {
    ASSERT_EQ(configure(reader_body({{"operatory_map", {{"3", "Hygiene 3"}}}})).status, 200);
    // The keys are in single quotes and the closing brace is missing, so a JSON parser rejects the
    // text.
    put_setting("odbridge_op_map", "{'3': \"Hygiene 3\"");

    const json s = status();
    EXPECT_EQ(s["db_connected"], true);
    EXPECT_EQ(s["operatory_map"], json::object());
    EXPECT_EQ(s["op_map_error"].get<std::string>().rfind("operatory map is corrupted: [json.exception.parse_error", 0),
              0u)
        << s["op_map_error"];
    EXPECT_TRUE(srv_.log_contains("WARNING:od_bridge:OD bridge operatory_map JSON parse failed: [json.exception."));
    // The logged value stands in single quotes, and the single quotes inside it are escaped with a
    // backslash, so the line shows where the stored text begins and ends.
    EXPECT_TRUE(srv_.log_contains(" — raw='{\\'3\\': \"Hygiene 3\"'")) << "the stored text, quoted";

    const auto today = srv_.get("/od_bridge/today", srv_.admin_headers());
    ASSERT_EQ(today.status, 200) << today.body;
    // Operatory 3 was "Hygiene 3" in the map saved above. "Op 3" shows that the corrupted text was
    // not used, not even in part.
    EXPECT_EQ(today.json_body()["appointments"][0]["room_name"], "Op 3");
    EXPECT_TRUE(srv_.log_contains("— appointment room names will fall back to 'Op N'"));
    EXPECT_TRUE(srv_.log_contains("WARNING:od_bridge:OD bridge /today operatory_map parse failed: [json.exception."));
}

// Lets the console save or test other fields without knowing the password: null stands for the
// stored one, in the configure request and in the test request alike.
TEST_F(OdBridgeMariaDb, ANullPasswordKeepsTheStoredOneAndTestsWithIt) {
    ASSERT_EQ(configure(reader_body()).status, 200);
    const auto sealed = store::get_setting(srv_.app().db, "od_password");
    ASSERT_EQ(configure(reader_body({{"password", nullptr}, {"poll_interval", 30}})).status, 200);
    // The sealed text itself is compared, so the stored value was left alone and not opened and
    // sealed again.
    EXPECT_EQ(store::get_setting(srv_.app().db, "od_password"), sealed);
    json s = status();
    EXPECT_EQ(s["db_connected"], true) << s.dump();
    EXPECT_EQ(s["poll_interval"], 30);
    EXPECT_EQ(s["password_stored"], true);
    EXPECT_EQ(test_connection(reader_body({{"password", nullptr}})),
              (json{{"ok", true}, {"message", "Connected. 12,345 patients in database."}}));

    // An empty password is a choice: stored, and no longer reported as stored.
    ASSERT_EQ(configure(reader_body({{"password", ""}})).status, 200);
    s = status();
    EXPECT_EQ(s["db_connected"], false);
    EXPECT_EQ(s["password_stored"], false);
    // Null now stands for the value saved just above, so the same request that connected earlier
    // in this test fails.
    EXPECT_EQ(test_connection(reader_body({{"password", nullptr}}))["ok"], false);
}

// Uses the password along every path first, then searches for it in the answers, the database file
// and the log. The searches come last so that they cover whatever those requests left behind.
TEST_F(OdBridgeMariaDb, ThePasswordNeverAppearsInTheDatabaseAnswersOrLog) {
    std::vector<std::string> answers;
    answers.push_back(configure(reader_body()).body);
    answers.push_back(srv_.get("/od_bridge/status", srv_.admin_headers()).body);
    answers.push_back(srv_.get("/od_bridge/today", srv_.admin_headers()).body);
    answers.push_back(srv_.post("/od_bridge/test", reader_body(), srv_.admin_headers()).body);
    // An unknown user takes the path where the login is refused, so the error text is searched for
    // the password as well.
    answers.push_back(srv_.post("/od_bridge/test", reader_body({{"user", "nobody"}}), srv_.admin_headers()).body);
    answers.push_back(srv_.get("/integrations/opendental/status").body);
    // Entry 1 is the status answer, so the order of the `push_back` calls matters. Without a
    // working connection, the searches below would prove little about the password's use.
    EXPECT_EQ(json::parse(answers[1])["db_connected"], true) << "the sealed password was opened and used";

    const auto stored = store::get_setting(srv_.app().db, "od_password");
    ASSERT_TRUE(stored);
    EXPECT_TRUE(store::secret_box::is_sealed(*stored));
    // Searches the raw bytes of the database and not just the settings row, so a copy in another
    // table or in a freed page would be found too.
    EXPECT_EQ(srv_.database_file_bytes().find(db_.password), std::string::npos) << "the password is in the file in clear";
    for (const auto& a : answers) EXPECT_EQ(a.find(db_.password), std::string::npos) << a;
    for (const auto& line : srv_.log_lines()) EXPECT_EQ(line.find(db_.password), std::string::npos) << line;
}

}  // namespace
}  // namespace bw::test
