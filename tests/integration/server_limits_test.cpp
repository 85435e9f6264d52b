// The headless server under a low descriptor limit, and its own log file.
#include "tests/support/test_env.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bw::test {
namespace {

using namespace std::chrono_literals;

// A path that cannot be opened yields an empty string, because the failed stream's iterator equals
// the end iterator at once. A search in it then finds nothing, so polling a log before it exists
// simply reads as "not there yet".
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// `st` starts zeroed, so a failed stat gives mode 0 and cannot pass for 0600. The mask drops the
// file type bits.
unsigned mode_of(const std::filesystem::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

// bellwick-server in `appdata` on `port`; standard error to `err_file`, or
// none at all when it is empty. Descriptor limits as given (0: inherited).
class server_process {
public:
    // The parent returns right after the fork, without waiting for the server to listen, so
    // callers check serving() before relying on it. The child does not return from here: it
    // becomes the server or exits with 127.
    server_process(const std::filesystem::path& appdata, std::uint16_t port, const std::string& err_file,
                   rlim_t soft = 0, rlim_t hard = 0) {
        pid_ = ::fork();
        if (pid_ != 0) return;
        ::setenv("APPDATA", appdata.c_str(), 1);
        ::setenv("BELLWICK_PORT", std::to_string(port).c_str(), 1);
        // Set in the child, so the test process keeps its own limits. A soft limit below the hard
        // one leaves the server room to raise it.
        if (hard) {
            const rlimit limit{soft, hard};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        if (err_file.empty()) {
            ::close(2);
        } else {
            const int fd = ::open(err_file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
            ::dup2(fd, 2);
        }
        const std::string bin = std::string(BELLWICK_TEST_BINARY_DIR) + "/bin/bellwick-server";
        ::execl(bin.c_str(), bin.c_str(), nullptr);
        ::_exit(127);
    }
    // Returns after the child has ended, so once the object leaves its scope the log holds the
    // shutdown lines and can be checked without polling.
    ~server_process() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

private:
    pid_t pid_ = -1;
};

class ServerLimits : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep tests that run side by side out of each other's data.
        dir_ = std::filesystem::temp_directory_path() /
               ("bw-limits-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        // Created before the server starts, because the rotation test places a server.log here
        // first.
        std::filesystem::create_directories(dir_ / "Bellwick");
        port_ = closed_loopback_port();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    bool serving() const {
        return eventually(
            [&] {
                // A request that throws counts as "not yet", so the polling survives the time
                // before the port accepts connections.
                try {
                    return http_request(port_, "GET", "/health").status == 200;
                } catch (...) {
                    return false;
                }
            },
            15s, 50ms);
    }

    std::filesystem::path dir_;
    std::uint16_t port_ = 0;
};

// Started with 200 of 256 descriptors; the logged 256 shows the soft limit was raised. The caps of
// 96 and 32 add up to 128, of which a quarter, 32, is the HTTP share.
TEST_F(ServerLimits, TheSoftLimitIsRaisedAndScreensBeyondTheCapAreRefusedNotBroken) {
    const auto err = dir_ / "err.txt";
    server_process server(dir_, port_, err.string(), 200, 256);
    ASSERT_TRUE(serving()) << read_file(err);
    EXPECT_NE(read_file(err).find("INFO:server:Open file limit 256; at most 96 WebSocket connections and 32 HTTP "
                                  "connections"),
              std::string::npos)
        << read_file(err);

    // Keeps the accepted connections open to the end of the test; closing one would free its place
    // and upset the counts below.
    std::vector<std::unique_ptr<ws_client>> screens;
    int refused = 0;
    for (int i = 0; i < 150; ++i) {
        std::unique_ptr<ws_client> screen;
        try {
            screen = std::make_unique<ws_client>(port_, "/ws");
        } catch (const std::exception&) {
            ++refused;  // the handshake was declined
            continue;
        }
        ASSERT_TRUE(screen->next_event("INIT")) << "screen " << i << " got its snapshot";
        screens.push_back(std::move(screen));
    }
    EXPECT_EQ(screens.size(), 96u) << "a quarter of the descriptors beside the reserve stays for HTTP";
    // 150 attempts less 96 accepted.
    EXPECT_EQ(refused, 54);
    // A bare handshake shows the status and body, while a declined ws_client just throws.
    const auto refusal = ws_handshake(port_, "/ws");
    EXPECT_EQ(refusal.status, 503);
    EXPECT_EQ(refusal.body, R"({"detail":"Too many connections: this server takes at most 96 screens at once."})");
    EXPECT_EQ(read_file(err).find("INIT snapshot failed"), std::string::npos) << read_file(err);
    const std::int64_t room = http_request(port_, "GET", "/rooms").json_body()[0]["id"];
    const std::int64_t type = http_request(port_, "GET", "/button-types").json_body()[0]["id"];
    const auto page = http_request(port_, "POST", "/pages", json{{"room_id", room}, {"button_type_id", type}}.dump());
    EXPECT_EQ(page.status, 201) << "the database still finds descriptors: " << page.body;
}

TEST_F(ServerLimits, WithoutStandardErrorServerLogIsOwnerOnlyAndRotatesAtFiveMebibytes) {
    const auto log = dir_ / "Bellwick" / "server.log";
    {
        std::ofstream old(log);
        // 5 MiB less 100 bytes, plus the newline, leaves the file 99 bytes short of the limit, so
        // the first log lines take it over. The enclosing block closes the stream before the
        // server starts.
        old << std::string(5 * 1024 * 1024 - 100, 'x') << '\n';
    }
    ::chmod(log.c_str(), 0644);
    {
        server_process server(dir_, port_, "");
        ASSERT_TRUE(serving());
        ASSERT_TRUE(eventually([&] { return read_file(log).find("lifespan: startup complete") != std::string::npos; }));
    }
    const auto older = dir_ / "Bellwick" / "server.1.log";
    ASSERT_TRUE(std::filesystem::exists(older)) << "the full file moved aside";
    // A lower bound, since the server may add lines before it rotates.
    EXPECT_GE(std::filesystem::file_size(older), 5u * 1024 * 1024 - 99) << "with its content whole";
    EXPECT_EQ(read_file(older).substr(0, 8), "xxxxxxxx");
    EXPECT_NE(read_file(log).find("INFO:server:lifespan: shutdown starting"), std::string::npos);
    EXPECT_LT(std::filesystem::file_size(log), 64u * 1024);
    // The old log was set to 0644 above, so both checks show that the mode of an existing file is
    // tightened too, and not just that of a new one.
    EXPECT_EQ(mode_of(log), 0600u);
    EXPECT_EQ(mode_of(older), 0600u);
}

TEST_F(ServerLimits, ANewServerLogIsCreatedOwnerOnly) {
    const auto log = dir_ / "Bellwick" / "server.log";
    {
        server_process server(dir_, port_, "");
        ASSERT_TRUE(serving());
    }
    ASSERT_TRUE(std::filesystem::exists(log));
    EXPECT_EQ(mode_of(log), 0600u);
    EXPECT_NE(read_file(log).find("lifespan: startup complete"), std::string::npos);
}

}  // namespace
}  // namespace bw::test
