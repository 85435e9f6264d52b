// Startup and shutdown sequences, key provisioning and staff sessions.
#include "server/access/sessions.h"
#include "server/app/app.h"
#include "server/common/crypto.h"
#include "server/config/logging.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <csignal>
#include <future>
#include <sstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace bw::test {
namespace {

using namespace std::chrono_literals;

// Matches `prefix` anywhere in a line, not just at its start, so callers can count on a fragment
// without its level and logger name. The lines come back in log order, and the list is empty when
// nothing matches.
std::vector<std::string> lines_with(const running_server& s, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& line : s.log_lines())
        if (line.find(prefix) != std::string::npos) out.push_back(line);
    return out;
}

// Startup stages and shutdown have to log in one fixed order. The server is stopped before the log
// is read, because the last expected line is written by the shutdown.
TEST(Lifecycle, StartupAndShutdownLogTheSequenceInOrder) {
    running_server s;
    s.stop();
    const std::vector<std::string> expected = {
        "INFO:server:lifespan: init_db starting",
        "INFO:server:lifespan: init_db OK",
        "INFO:access:Generated new admin API key",
        "INFO:server:lifespan: advertise_mdns starting",
        "INFO:server:lifespan: advertise_mdns OK",
        "INFO:server:lifespan: heartbeat.start starting",
        "INFO:heartbeat:HeartbeatManager started (interval=60s, offline_after=90s)",
        "INFO:server:lifespan: heartbeat.start OK",
        "INFO:server:lifespan: daily DB cleanup task scheduled",
        "INFO:server:lifespan: startup complete — yielding",
        "INFO:server:lifespan: shutdown starting",
    };
    // Other lines may stand between the expected ones, so the log is filtered first by whole-line
    // equality. `seen` keeps the order of the log and any repeats: a missing, swapped or doubled
    // line each makes the comparison fail.
    std::vector<std::string> seen;
    for (const auto& line : s.log_lines())
        for (const auto& e : expected)
            if (line == e) seen.push_back(line);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(lines_with(s, "firewall rule").size(), 0u) << "no Windows firewall step here";
}

// The same `running_server` is stopped and started again, and its log keeps the lines of both
// runs. That is why the counts differ: two for what each startup does, and one for the key, which
// the second startup finds already stored.
TEST(Lifecycle, AdminKeyIsKeptAcrossRestartsAndServicesStartAgain) {
    running_server s;
    const std::string key = s.admin_key();
    EXPECT_EQ(key.size(), 64u);
    // Together with the length of 64, this pins the key to lower-case hexadecimal, the form that
    // 32 bytes take at two digits per byte.
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
    s.stop();
    s.start();
    EXPECT_EQ(s.admin_key(), key);
    EXPECT_EQ(lines_with(s, "Generated new admin API key").size(), 1u);
    EXPECT_EQ(lines_with(s, "HeartbeatManager started").size(), 2u);
    EXPECT_EQ(lines_with(s, "lifespan: init_db OK").size(), 2u);
    EXPECT_EQ(s.get("/health").status, 200);
}

// The row is changed in the database of the running server, so the request after the block meets
// it before any restart. The next startup has to put a key of 64 characters there again.
TEST(Lifecycle, AnEmptyStoredKeyIsReplacedAndRefusesNothingOpen) {
    running_server s;
    {
        // The inner block releases the database handle before the request and the restart use the
        // database themselves.
        auto db = s.app().db.get_db();
        db.exec("UPDATE settings SET value = '' WHERE key = 'admin_api_key'");
    }
    EXPECT_EQ(s.post("/devices/ping/x", nullptr, {{"X-BW-Key", ""}}).status, 401);
    s.stop();
    s.start();
    EXPECT_EQ(s.admin_key().size(), 64u);
}

// An exception during startup has to reach the caller of `start()`, and neither the later stages
// nor the shutdown sequence may leave a line in the log.
TEST(Lifecycle, AFailedKeyProvisioningEndsStartupWithoutAShutdownSequence) {
    server_options options;
    // Construction would otherwise start the server at once. With this off, the failing `start()`
    // can be called inside `EXPECT_ANY_THROW`, and `s` stays alive so that its log can be read
    // afterwards.
    options.start = false;
    // The parent directory does not exist, so SQLite cannot create the file, and the path is easy
    // to recognise in the log line.
    options.env = {{"BELLWICK_DB", "/nonexistent-bellwick-dir/bellwick.db"}};
    running_server s(options);
    EXPECT_ANY_THROW(s.start());
    EXPECT_EQ(lines_with(s, "ERROR:server:Database /nonexistent-bellwick-dir/bellwick.db: The database cannot be "
                            "written: the file cannot be read or written (unable to open database file).")
                  .size(),
              1u)
        << "the database is named first and only logged";
    // The first entry comes from the stage right after the key step, and the last from the
    // shutdown. Their absence shows that startup stopped early and that no shutdown ran for a
    // server that never came up.
    for (const char* never : {"lifespan: advertise_mdns starting", "HeartbeatManager started",
                              "lifespan: startup complete", "lifespan: shutdown starting"})
        EXPECT_TRUE(lines_with(s, never).empty()) << never;
}

// Builds the application by hand instead of through `running_server`, because the failing services
// must be registered before the server runs. Each throws on start; the stage then logs its failure
// in place of the OK line and startup moves on to the next stage.
TEST(Lifecycle, AServiceThatFailsToStartIsLoggedInPlaceOfItsStagesOkLine) {
    // The process id keeps test processes that run at the same time out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("bw-stages-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    logging::setup(dir);
    std::ostringstream captured;
    // The sink holds a reference to `captured`, not a copy of it. The stream therefore has to
    // outlive the sink's registration, which ends with `remove_capture_sink` below.
    const auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
    logging::add_capture_sink(sink);
    {
        const auto cfg = config::resolve_server_config({{"BELLWICK_DB", (dir / "bellwick.db").string()}}, {}, dir,
                                                       dir, BELLWICK_TEST_SOURCE_DIR);
        application_options options;
        // Advertising is switched off for this application, and the test fills the advertisement
        // and liveness stages with services of its own.
        options.advertise = false;
        options.load_plugins = false;
        application app(cfg, system_clock_instance(), options);
        // Returns a start function that ignores its arguments and throws `why`. The reason is
        // captured by value, so it is still there when the stage runs later on the loop thread.
        const auto failing = [](const char* why) {
            return [why](app_context&, event_loop&) { throw std::runtime_error(why); };
        };
        app.services().add(stage::advertisement, {"responder", failing("no responder"), {}});
        app.services().add(stage::liveness, {"watchdog", failing("no timer"), {}});
        // Port 0 lets the system pick a free port. The number is known only once the server
        // listens, so it travels back through the promise.
        paging_server server(app, "127.0.0.1", 0);
        std::promise<std::uint16_t> ready;
        // `run` blocks until `stop()`, so it needs its own thread. The lambda uses `server` and
        // `ready` by reference, which makes the `join` below necessary before either goes out of
        // scope.
        std::thread loop([&] { server.run([&](std::uint16_t port) { ready.set_value(port); }); });
        // Waits until the ready callback has delivered the port. By then the startup stages have
        // had their chance to fail, and the request can be sent without polling.
        const auto port = ready.get_future().get();
        EXPECT_EQ(http_request(port, "GET", "/health").status, 200) << "startup goes on";
        server.stop();
        loop.join();
    }
    // Comes after the block, so that lines logged while the application is torn down are captured
    // too, and before `captured` is destroyed, since a sink left registered would write to a
    // stream that no longer exists.
    logging::remove_capture_sink(sink);
    std::filesystem::remove_all(dir);
    const std::string log = captured.str();
    // One search over three adjacent lines proves more than three searches would: the warning
    // stands directly between its own stage's start and the start of the next stage.
    EXPECT_NE(log.find("INFO:server:lifespan: advertise_mdns starting\n"
                       "WARNING:server:mDNS unavailable (non-fatal): no responder\n"
                       "INFO:server:lifespan: heartbeat.start starting\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("ERROR:server:HeartbeatManager failed: no timer\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("lifespan: advertise_mdns OK"), std::string::npos) << log;
    EXPECT_EQ(log.find("lifespan: heartbeat.start OK"), std::string::npos) << log;
    EXPECT_NE(log.find("INFO:server:lifespan: startup complete"), std::string::npos) << log;
}

// Shortens both waits to fractions of a second, so that two cleanup passes fit into the test, and
// compares what each pass reports.
TEST(Lifecycle, DailyCleanupRunsAfterTheFirstDelayThenEveryInterval) {
    server_options options;
    options.cleanup_first_delay = 200ms;
    options.cleanup_interval = 300ms;
    running_server s(options);
    {
        auto db = s.app().db.get_db();
        // A page from the year 2000 is far beyond the 90 days of retention. It has to be inserted
        // before the first pass at 200 ms, so that this pass removes it and the second finds
        // nothing.
        db.exec("INSERT INTO pages (room_id, button_type_id, created_at) VALUES (1, 1, '2000-01-01T00:00:00+00:00')");
    }
    EXPECT_TRUE(lines_with(s, "DB cleanup: removed").empty()) << "nothing runs before the first delay";
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Polls for the VACUUM line and not for the removal line, so that both passes have run to that
    // point before their results are read. The deadline ends the loop if the passes never come,
    // and the assertion below then reports it.
    while (lines_with(s, "DB VACUUM complete").size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    const auto passes = lines_with(s, "DB cleanup: removed");
    ASSERT_GE(passes.size(), 2u);
    EXPECT_EQ(passes[0], "INFO:store:DB cleanup: removed 1 pages/audits, 0 chat msgs  (retain pages=90d, chat=30d)");
    EXPECT_EQ(passes[1], "INFO:store:DB cleanup: removed 0 pages/audits, 0 chat msgs  (retain pages=90d, chat=30d)");
}

// Drives the manual clock across the end of a session's life, and checks that the caller's token
// differs from what the table holds: the row contains the token's SHA-256 digest, so reading the
// table does not give a usable token.
TEST(Sessions, IssuedTokensAreStoredAsDigestsAndExpire) {
    server_options options;
    options.manual_clock = true;
    options.env = {{"BW_SESSION_TTL_DAYS", "2"}};
    running_server s(options);
    auto& app = s.app();
    const std::string token = access::issue_session(app.staff, 7);
    // 43 characters is the length of 32 bytes in base64 without padding: 256 bits at 6 bits each
    // make 42.67, rounded up. The next check requires the URL form of the alphabet, without '+',
    // '/' or '='.
    EXPECT_EQ(token.size(), 43u);
    EXPECT_EQ(token.find_first_of("+/="), std::string::npos);
    {
        auto db = app.db.get_db();
        SQLite::Statement q(db, "SELECT token, expires_at FROM sessions");
        ASSERT_TRUE(q.executeStep());
        EXPECT_EQ(q.getColumn(0).getString(), crypto::sha256_hex(token));
        EXPECT_NE(q.getColumn(0).getString(), token);
    }
    EXPECT_EQ(access::user_id_for_session(app.staff, token), 7);
    // The lifetime of 2 days is 48 hours. The clock first stops at 47:59:59, where the token still
    // works, and then moves one second to exactly 48:00:00, where it no longer does. The expiry
    // moment itself is thus already outside the session.
    s.clock().advance(std::chrono::hours(48) - 1s);
    EXPECT_EQ(access::user_id_for_session(app.staff, token), 7) << "one second before expiry";
    s.clock().advance(1s);
    EXPECT_FALSE(access::user_id_for_session(app.staff, token)) << "at expiry";
    EXPECT_FALSE(access::user_id_for_session(app.staff, ""));
    EXPECT_FALSE(access::user_id_for_session(app.staff, "unknown"));
}

// Rows may hold the token itself instead of its digest, and both lookup and revocation have to
// find either form. The second half repeats the revocation with a freshly issued token, whose row
// holds the digest.
TEST(Sessions, EarlierPlainRowsStayValidUntilRevoked) {
    running_server s;
    auto& app = s.app();
    {
        auto db = app.db.get_db();
        // The NULL expiry means that this session does not run out. The creation time 'x' is no
        // timestamp, so a lookup that tried to parse it would fail here.
        db.exec("INSERT INTO sessions (token, user_id, created_at, expires_at) VALUES ('plain-old', 3, 'x', NULL)");
    }
    EXPECT_EQ(access::user_id_for_session(app.staff, "plain-old"), 3);
    access::revoke_session(app.staff, "");
    // A revocation that matches no row must leave the others alone, so the plain session still has
    // to resolve.
    EXPECT_EQ(access::user_id_for_session(app.staff, "plain-old"), 3);
    access::revoke_session(app.staff, "plain-old");
    EXPECT_FALSE(access::user_id_for_session(app.staff, "plain-old"));
    const std::string fresh = access::issue_session(app.staff, 4);
    access::revoke_session(app.staff, fresh);
    EXPECT_FALSE(access::user_id_for_session(app.staff, fresh));
}

// The real executable: refused settings exit 2; SIGTERM shuts down cleanly.
struct child {
    // Stays -1 until `spawn_server` stores the result of `fork`. The tests also use it to send
    // signals and to find the process under /proc.
    pid_t pid = -1;
    // Blocks until the child has ended and reaps it, so it is called once per child. The result is
    // the raw wait status: read it with WIFEXITED first, and with WEXITSTATUS only if that holds.
    int wait_status() {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return status;
    }
};

// Without `err_file` the child has neither standard output nor error.
child spawn_server(const std::vector<std::pair<std::string, std::string>>& env, const std::string& err_file,
                   bool close_stdout = false) {
    child c;
    c.pid = ::fork();
    // Everything in this branch runs in the child, which ends in `execl` or `_exit` and so never
    // returns into the test runner. `_exit` also skips the exit handlers and buffered output
    // inherited from the parent.
    if (c.pid == 0) {
        // The child keeps the rest of the test's environment; the final 1 makes these values
        // replace any that are already set.
        for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
        if (err_file.empty()) {
            ::close(1);
            ::close(2);
        } else {
            // O_TRUNC lets several runs share one file name: after each spawn the file holds the
            // output of the latest child alone.
            const int fd = ::open(err_file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
            ::dup2(fd, 2);
            if (close_stdout) ::close(1);
        }
        // If the executable cannot be started, the child exits with 127, which the tests can tell
        // from the 0 and 2 they expect of the server.
        const std::string bin = std::string(BELLWICK_TEST_BINARY_DIR) + "/bin/bellwick-server";
        ::execl(bin.c_str(), bin.c_str(), nullptr);
        ::_exit(127);
    }
    return c;
}

// A file that does not exist reads as an empty string, so a polling loop may call this before the
// server has created its log.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Makes up to 100 attempts with a 50 ms pause before each, so at least 5 seconds pass before it
// gives up. An exception from the request counts as not listening yet and leads to the next
// attempt.
bool serving_on(int port) {
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(50ms);
        try {
            if (http_request(static_cast<std::uint16_t>(port), "GET", "/health").status == 200) return true;
        } catch (...) {
        }
    }
    return false;
}

// What the child's descriptor `fd` is open on.
std::filesystem::path target_of(pid_t pid, int fd) {
    // With an error code the call does not throw: if the process or the descriptor is gone, the
    // result is an empty path, which then fails the comparison in the test.
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec);
}

// Starts a whole test server to learn a port that can be bound. The number is copied before
// `probe` is destroyed, and its destruction gives the port back for the real executable.
int free_port() {
    running_server probe;
    return probe.port();
}

// Each case starts the executable with one bad setting and expects a normal exit with status 2,
// and a single line on standard error that names the setting.
TEST(ServerBinary, RefusesUnusableSettingsWithStatus2) {
    const auto dir = std::filesystem::temp_directory_path() / ("bw-bin-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    static const struct {
        const char* name;
        const char* value;
    } cases[] = {{"BELLWICK_PORT", "eighty"}, {"BELLWICK_PORT", ""}, {"BW_RETAIN_CHAT_DAYS", "-3"}, {"BELLWICK_DB", ""}};
    for (const auto& c : cases) {
        const std::string err = (dir / "err.txt").string();
        // APPDATA points into the temporary directory, so the child keeps its data folder away
        // from that of the user running the tests.
        auto proc = spawn_server({{"APPDATA", dir.string()}, {c.name, c.value}}, err);
        const int status = proc.wait_status();
        ASSERT_TRUE(WIFEXITED(status)) << c.name;
        EXPECT_EQ(WEXITSTATUS(status), 2) << c.name << "=" << c.value;
        const std::string message = read_file(err);
        EXPECT_NE(message.find(c.name), std::string::npos) << message;
        // Exactly one newline means one complete line: a stack trace, a second message or a
        // missing line end would change the count.
        EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << "one line: " << message;
    }
    std::filesystem::remove_all(dir);
}

// Goes through three runs of the executable in one data folder: a refused port, a normal run ended
// by SIGTERM, and a run without output descriptors. Each child is waited for before the next
// starts, because they share the folder and the last two also share the port.
TEST(ServerBinary, SigtermRunsTheShutdownAndExitsZero) {
    const auto dir = std::filesystem::temp_directory_path() / ("bw-bin-term-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string err = (dir / "err.txt").string();
    auto proc = spawn_server({{"APPDATA", dir.string()}, {"BELLWICK_PORT", "0"}}, err);
    (void)proc;
    // Needs no signal: the child is expected to refuse the setting and end by itself.
    const int status = proc.wait_status();
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2) << "port 0 is not a usable base port";

    // A real port: find a free one, then start and stop.
    const int port = free_port();
    auto server = spawn_server({{"APPDATA", dir.string()}, {"BELLWICK_PORT", std::to_string(port)}}, err);
    ASSERT_TRUE(serving_on(port)) << read_file(err);
    ::kill(server.pid, SIGTERM);
    const int term_status = server.wait_status();
    ASSERT_TRUE(WIFEXITED(term_status));
    // A process killed by the default action of SIGTERM would fail the WIFEXITED check above.
    // Status 0 therefore shows that the signal was handled and the program ran to its end.
    EXPECT_EQ(WEXITSTATUS(term_status), 0);
    const std::string log = read_file(err);
    EXPECT_NE(log.find("INFO:server:lifespan: shutdown starting"), std::string::npos) << log;
    EXPECT_TRUE(std::filesystem::exists(dir / "Bellwick" / "bellwick.db"));
    struct stat st {};
    ::stat((dir / "Bellwick").c_str(), &st);
    // The mask drops the file type bits, leaving the permissions. 0700 gives the owner full access
    // and group and others none.
    EXPECT_EQ(st.st_mode & 0777, 0700);
    EXPECT_FALSE(std::filesystem::exists(dir / "Bellwick" / "server.log")) << "with a console nothing is redirected";

    // Without standard error the log goes to server.log in the data folder.
    auto quiet = spawn_server({{"APPDATA", dir.string()}, {"BELLWICK_PORT", std::to_string(port)}}, "");
    const auto log_file = dir / "Bellwick" / "server.log";
    bool logged = false;
    // Waits up to about 5 seconds for the last startup line in the file itself, since this child
    // has no standard error to read.
    for (int i = 0; i < 200 && !logged; ++i) {
        std::this_thread::sleep_for(25ms);
        logged = read_file(log_file.string()).find("lifespan: startup complete") != std::string::npos;
    }
    // The links under /proc exist only while the process runs, so both descriptors are checked
    // before the signal is sent.
    EXPECT_EQ(target_of(quiet.pid, 1), log_file);
    EXPECT_EQ(target_of(quiet.pid, 2), log_file);
    ::kill(quiet.pid, SIGTERM);
    // Once the child has been reaped it can write nothing more, so the search for the shutdown
    // line below reads a finished log.
    quiet.wait_status();
    EXPECT_TRUE(logged) << read_file(log_file.string());
    EXPECT_NE(read_file(log_file.string()).find("INFO:server:lifespan: shutdown starting"), std::string::npos);
    std::filesystem::remove_all(dir);
}

// Closes only standard output and keeps standard error on a file. Descriptor 1 must then point at
// server.log, while the log lines themselves still go to standard error.
TEST(ServerBinary, AMissingStandardOutputIsGivenServerLogAndTheLogStaysOnStderr) {
    const auto dir = std::filesystem::temp_directory_path() / ("bw-bin-out-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string err = (dir / "err.txt").string();
    const int port = free_port();
    auto server = spawn_server({{"APPDATA", dir.string()}, {"BELLWICK_PORT", std::to_string(port)}}, err, true);
    ASSERT_TRUE(serving_on(port)) << read_file(err);
    const auto log_file = dir / "Bellwick" / "server.log";
    // `open` and `socket` hand out the lowest free number. With 1 closed, the next file or
    // connection would get it, and anything printed to standard output would end up inside that
    // file or connection.
    EXPECT_EQ(target_of(server.pid, 1), log_file) << "descriptor 1 must not be reused by the database or a socket";
    ::kill(server.pid, SIGTERM);
    server.wait_status();
    EXPECT_NE(read_file(err).find("INFO:server:lifespan: startup complete"), std::string::npos);
    // The file exists to occupy the descriptor; a startup line in it would mean that the log had
    // been moved or doubled.
    EXPECT_EQ(read_file(log_file.string()).find("lifespan"), std::string::npos);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace bw::test
