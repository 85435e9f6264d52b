// The mDNS advertisement against a real avahi-daemon confined to loopback
// (scripts/test-services/avahi.sh), and a server without a responder.
// Each test needs a process of its own (as under CTest): the D-Bus library
// reads the bus address once per process.
#include "server/delivery/lan_address.h"
#include "tests/support/test_env.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <thread>

namespace bw::test {
namespace {

using namespace std::chrono_literals;

constexpr auto PATIENCE = 20s;  // upper bound for the daemon's probing and announcing

// Treats an unset variable like an empty one, which also avoids building a string from a null
// pointer.
std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}


std::string host_name() {
    // The buffer starts zeroed and `gethostname` is told it is one byte shorter, so the last byte
    // stays zero and the name is terminated even if it was cut off.
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

// Collects the command's standard output until it closes. The exit status is not looked at, and a
// pipe that cannot be opened gives an empty string, so a caller cannot tell a failed command from
// one that printed nothing.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        std::array<char, 4096> buf{};
        std::size_t n = 0;
        while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
        ::pclose(p);
    }
    return out;
}

// One resolved service as avahi-browse -p prints it.
struct browsed {
    // All fields stay text as printed, the port too, so the tests compare it with the string they
    // put into the environment.
    std::string host;
    std::string address;
    std::string port;
    std::string txt;
};

// Empty fields in the middle are kept, which the fixed positions in `browse_bellwick` rely on, but
// an empty field at the end is dropped: "a;;b" gives three parts and "a;" gives one.
std::vector<std::string> split(const std::string& line, char sep) {
    std::vector<std::string> parts;
    std::stringstream in(line);
    std::string part;
    while (std::getline(in, part, sep)) parts.push_back(part);
    return parts;
}

// The Bellwick service as the daemon knows it now, or absent.
std::optional<browsed> browse_bellwick() {
    // Follows the browser's output from top to bottom, so the last event about the service decides
    // the result: a resolved line sets it and a removal clears it.
    std::optional<browsed> found;
    std::stringstream out(run("avahi-browse --resolve --terminate --parsable _bellwick._tcp 2>/dev/null"));
    std::string line;
    while (std::getline(out, line)) {
        const auto f = split(line, ';');
        // The first field is the kind of event and the fourth the service name. Found and removed
        // lines have six fields; a resolved line has ten, the extra four being host, address, port
        // and TXT. The size checks keep the indexing inside shorter lines.
        if (f.size() < 6 || f[3] != "Bellwick") continue;
        if (f[0] == "=" && f.size() >= 10) found = browsed{f[6], f[7], f[8], f[9]};
        if (f[0] == "-") found.reset();
    }
    return found;
}

// Listens to the mDNS group on lo only (the test daemon's one interface) and
// keeps every datagram; sends nothing.
class lo_mdns_capture {
public:
    // Opens the socket, joins the group and starts the reader thread. Failures are not thrown but
    // kept in `ready_`, which a test must check before it concludes anything from what was or was
    // not seen.
    lo_mdns_capture() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        // The daemon already holds the mDNS port. Both options are set before `bind`, because they
        // decide whether a second socket may share that port.
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
        // A receive gives up after 100,000 microseconds, a tenth of a second. Without this limit
        // the reader would block on a quiet network and not notice `done_`.
        timeval tick{0, 100000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
        sockaddr_in group{};
        group.sin_family = AF_INET;
        group.sin_port = htons(5353);
        ::inet_pton(AF_INET, "224.0.0.251", &group.sin_addr);
        ip_mreq join{};
        join.imr_multiaddr = group.sin_addr;
        ::inet_pton(AF_INET, "127.0.0.1", &join.imr_interface);
        // The membership is requested only if `bind` succeeded, and `ready_` is true only when
        // both worked. It is set before the thread starts and not changed later, so it needs no
        // lock.
        ready_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&group), sizeof group) == 0 &&
                 ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) == 0;
        reader_ = std::thread([this] {
            std::array<char, 9000> buf{};
            while (!done_) {
                const auto n = ::recv(fd_, buf.data(), buf.size(), 0);
                // A timeout and an error both end up here and lead back to the check of `done_`.
                if (n <= 0) continue;
                // Taken only for the append, not during the receive, so `saw` is not held up while
                // the reader waits for the next datagram.
                std::lock_guard lock(mutex_);
                datagrams_.emplace_back(buf.data(), static_cast<std::size_t>(n));
            }
        });
    }
    // The order matters: the flag ends the loop, the join waits up to one receive timeout for it,
    // and only then is the socket closed. Closing first would leave the reader using a descriptor
    // that may already belong to something else.
    ~lo_mdns_capture() {
        done_ = true;
        reader_.join();
        ::close(fd_);
    }
    bool ready() const { return ready_; }
    // Looks for the bytes inside each datagram separately, so a sequence split over two would not
    // be found. Datagrams are kept from construction on, so earlier traffic counts too.
    bool saw(const std::string& bytes) {
        std::lock_guard lock(mutex_);
        for (const auto& d : datagrams_)
            if (d.find(bytes) != std::string::npos) return true;
        return false;
    }

private:
    int fd_ = -1;
    bool ready_ = false;
    // Written by the destructor and read by the reader thread without the mutex, hence atomic.
    std::atomic<bool> done_{false};
    // Declared before the mutex and the list it uses. That works because the thread is started in
    // the constructor's body, when every member already exists, and is joined before any of them
    // is destroyed.
    std::thread reader_;
    std::mutex mutex_;
    std::vector<std::string> datagrams_;
};

// The daemon probes and announces for a while: wait longer and poll less often than elsewhere.
bool settles(const std::function<bool()>& done) { return eventually(done, PATIENCE, 100ms); }


// Needs the daemon of avahi.sh; one such test at a time (a file lock), since
// every one of them registers the one instance name.
class MdnsWithDaemon : public ::testing::Test {
protected:
    // Runs in a fixed order: check for the daemon, point the D-Bus library at the test bus, take
    // the lock, and only then look for leftovers. A check made before the lock could see the
    // service of another test that is still running.
    void SetUp() override {
        if (env_or_empty("BW_TEST_AVAHI") != "1") {
            if (in_ci()) FAIL() << "CI needs the test avahi-daemon (scripts/test-services/avahi.sh start)";
            GTEST_SKIP() << "no test avahi-daemon (run scripts/test-services/avahi.sh start)";
        }
        dir_ = env_or_empty("BW_TEST_AVAHI_DIR");
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", env_or_empty("BW_TEST_AVAHI_BUS").c_str(), 1);
        // Close-on-exec matters here, because the tests start shells and through them the daemon.
        // A flock lasts as long as some copy of the descriptor is open, so a daemon that inherited
        // it would hold the lock after the test had ended.
        lock_ = ::open((dir_ + "/tests.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        ASSERT_GE(lock_, 0);
        // Blocks until the test process that holds the lock has closed its descriptor.
        ASSERT_EQ(::flock(lock_, LOCK_EX), 0);
        ASSERT_FALSE(browse_bellwick()) << "another Bellwick service is on the test daemon";
    }
    void TearDown() override {
        // Closing the descriptor releases the lock. It is still -1 when `SetUp` skipped or failed
        // before opening the file.
        if (lock_ >= 0) ::close(lock_);
    }
    server_options options_with_port(const std::string& port) {
        server_options options;
        options.advertise = true;
        options.env["BELLWICK_PORT"] = port;
        return options;
    }
    bool wait_for_banners(const running_server& server, std::size_t n) {
        // The count runs over the whole log, restarts included, so a test asks for 2 after its
        // second start. The banner begins on a new line, which is why the searched text contains a
        // line break.
        return settles([&] { return server.log_count("INFO:mdns:\n╔") >= n; });
    }

    std::string dir_;
    int lock_ = -1;
};

TEST_F(MdnsWithDaemon, AdvertisedWhileServingWithdrawnAtStopAndAgainAfterRestart) {
    // Spreads concurrent runs over the ports 20000 to 39999. Process 45678, for instance, gets
    // 20000 + 5678 = 25678.
    const std::string port = std::to_string(20000 + ::getpid() % 20000);
    // Created before the server, so that the first announcement is already captured.
    lo_mdns_capture wire;
    ASSERT_TRUE(wire.ready());
    running_server server(options_with_port(port));
    ASSERT_TRUE(wait_for_banners(server, 1)) << "no banner; mDNS lines: " << server.log_count("mdns");
    auto seen = browse_bellwick();
    ASSERT_TRUE(seen) << "registered, yet the daemon does not list it";
    EXPECT_EQ(seen->port, port);
    EXPECT_NE(seen->txt.find("\"version=4.0\""), std::string::npos) << seen->txt;
    EXPECT_NE(seen->txt.find("\"path=/ws\""), std::string::npos) << seen->txt;
    // TXT rdata as sent: length-prefixed strings, version first.
    EXPECT_TRUE(settles([&] { return wire.saw("\x0bversion=4.0\x08path=/ws"); })) << "TXT not sent in order";
    EXPECT_FALSE(wire.saw("\x08path=/ws\x0bversion=4.0"));
    EXPECT_EQ(seen->host, host_name() + ".local");
    EXPECT_EQ(seen->address, "127.0.0.1") << "the only interface the test daemon serves";
    EXPECT_TRUE(server.log_contains("LAN Address : http://" + delivery::get_lan_ip()));
    // The space after the number keeps a longer port that merely begins with the same digits from
    // matching.
    EXPECT_TRUE(server.log_contains("║  Port        : " + port + " "));

    server.stop();
    // The withdrawal reaches the browser with some delay, so its absence is polled for and not
    // checked once.
    EXPECT_TRUE(settles([] { return !browse_bellwick(); })) << "still listed after the shutdown";

    server.start();
    ASSERT_TRUE(wait_for_banners(server, 2)) << "no new registration after the restart";
    seen = browse_bellwick();
    ASSERT_TRUE(seen) << "not listed again after the restart";
    EXPECT_EQ(seen->port, port);
    server.stop();
    EXPECT_TRUE(settles([] { return !browse_bellwick(); }));
    EXPECT_EQ(server.log_count("mDNS failed"), 0u);
}

// Restarts the daemon under a running server. The registration is lost with the old daemon, and
// the server has to publish it on the new one without being restarted itself.
TEST_F(MdnsWithDaemon, PublishedAgainWhenTheDaemonRestarts) {
    running_server server(options_with_port("8000"));
    ASSERT_TRUE(wait_for_banners(server, 1));
    ASSERT_TRUE(browse_bellwick());
    const std::string script = std::string(BELLWICK_TEST_SOURCE_DIR) + "/scripts/test-services/avahi.sh";
    ASSERT_EQ(std::system(("bash '" + script + "' restart '" + dir_ + "' 2>/dev/null").c_str()), 0);
    // While the daemon is down, the browse command yields nothing and `browse_bellwick` returns no
    // value, so the predicate is false and the polling continues.
    const bool back = settles([] {
        const auto seen = browse_bellwick();
        return seen && seen->port == "8000";
    });
    EXPECT_TRUE(back) << "the service did not come back on the restarted daemon";
    EXPECT_EQ(server.log_count("mDNS failed"), 0u);
    EXPECT_EQ(server.log_count("INFO:mdns:\n╔"), 1u) << "a reconnect is not a new start";
    server.stop();
    EXPECT_TRUE(settles([] { return !browse_bellwick(); }));
}

TEST_F(MdnsWithDaemon, FoundOnceTheDaemonStartsAfterTheServer) {
    const std::string script = std::string(BELLWICK_TEST_SOURCE_DIR) + "/scripts/test-services/avahi.sh";
    ASSERT_EQ(std::system(("bash '" + script + "' halt '" + dir_ + "' 2>/dev/null").c_str()), 0);
    // Whatever happens below, the daemon is back for the next test.
    struct restart_after {
        std::string command;
        // Also runs when an ASSERT leaves the test early, which is the case this struct exists
        // for. `server` is declared later and so is destroyed before the daemon is restarted here.
        ~restart_after() { (void)std::system(command.c_str()); }
    } daemon_back{"bash '" + script + "' restart '" + dir_ + "' 2>/dev/null"};
    auto options = options_with_port("8000");
    // Shortens the wait between registration attempts, so that the server notices the daemon soon
    // after it starts.
    options.mdns_retry = 100ms;
    running_server server(options);
    ASSERT_TRUE(settles([&] { return server.log_count("mDNS failed (non-fatal): ") > 0; }));
    EXPECT_TRUE(server.log_contains("install and start avahi-daemon to be found as bellwick.local"));
    EXPECT_EQ(server.get("/health").status, 200);

    ASSERT_EQ(std::system(daemon_back.command.c_str()), 0);
    // The daemon is running again, so the destructor's command becomes a shell command that does
    // nothing. Another restart at that point would be needless.
    daemon_back.command = "true";
    ASSERT_TRUE(wait_for_banners(server, 1)) << "not registered once the daemon ran";
    const auto seen = browse_bellwick();
    ASSERT_TRUE(seen) << "registered, yet the daemon does not list it";
    EXPECT_EQ(seen->port, "8000");
    EXPECT_EQ(server.log_count("mDNS failed"), 1u) << "the retries are quiet";
    server.stop();
    EXPECT_TRUE(settles([] { return !browse_bellwick(); }));
}

TEST(MdnsWithoutDaemon, ServerServesAndLogsExactlyOneFailure) {
    // No socket exists at this path, so connecting to the bus fails whatever services the machine
    // runs. The variable is set before the server starts, because the library reads it once.
    const auto nowhere = std::filesystem::temp_directory_path() / ("bw-no-bus-" + std::to_string(::getpid()));
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + nowhere.string()).c_str(), 1);
    server_options options;
    options.advertise = true;
    running_server server(options);
    ASSERT_TRUE(settles([&] { return server.log_count("mDNS failed (non-fatal): ") > 0; }));
    EXPECT_EQ(server.get("/health").status, 200);
    server.stop();  // ends the registration thread's work for good
    std::vector<std::string> mdns;
    for (const auto& line : server.log_lines())
        if (line.find(":mdns:") != std::string::npos) mdns.push_back(line);
    // The log is read after the stop, so a late second failure would be in the list. Exactly one
    // line means that retries added nothing.
    ASSERT_EQ(mdns.size(), 1u) << "run in a process of its own (CTest does)";
    EXPECT_EQ(mdns[0].rfind("WARNING:mdns:mDNS failed (non-fatal): ", 0), 0u) << mdns[0];
    EXPECT_GT(mdns[0].size(), std::string("WARNING:mdns:mDNS failed (non-fatal): ").size()) << "gives the reason";
    EXPECT_FALSE(server.log_contains("mDNS unavailable")) << "the start operation itself never fails";
    // The stage reports OK although the registration failed: it starts the work, and the outcome
    // comes later from the registration thread as a warning.
    EXPECT_TRUE(server.log_contains("lifespan: advertise_mdns OK"));
}

TEST(MdnsLanAddress, ChosenByRouteWithoutSending) {
    static const struct {
        const char* probe;
        const char* expected;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1"},        // the loopback route
        {"127.7.7.7", "127.0.0.1"},        // any address on lo answers from 127.0.0.1
        {"255.255.255.255", "127.0.0.1"},  // refused without SO_BROADCAST: the fallback
        {"not an address", "127.0.0.1"},
        {"", "127.0.0.1"},
    };
    for (const auto& c : cases) EXPECT_EQ(delivery::local_address_towards(c.probe), c.expected) << c.probe;
    in_addr parsed{};
    // The address depends on the machine, so the test asks only for a well-formed IPv4 address:
    // `inet_pton` returns 1 for that and 0 for text it cannot parse.
    EXPECT_EQ(::inet_pton(AF_INET, delivery::get_lan_ip().c_str(), &parsed), 1) << delivery::get_lan_ip();
}

}  // namespace
}  // namespace bw::test
