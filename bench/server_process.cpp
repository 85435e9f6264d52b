/*
 * Runs the real server in a separate process, so that its memory, threads and descriptors can be
 * read from /proc apart from the benchmark's own. The parent picks a port, forks and executes its
 * own binary again in child mode; the child serves until SIGTERM and leaves through _exit. Callers
 * wait until /health answers before they measure, and stop() ends the child and collects its exit
 * status. The small blocking HTTP client here serves that health check and the benchmarks' POSTs.
 */
#include "bench/server_process.h"

#include "server/app/app.h"
#include "server/common/clock.h"
#include "server/config/logging.h"
#include "server/config/server_config.h"
#include "tests/support/test_env.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace bw::bench {

namespace {

std::size_t status_field(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // Matches lines that start with the name and a colon: `VmRSS:     5120 kB` gives 5120, as
    // strtoull skips the blanks. A missing field or an ended process gives 0.
    while (std::getline(in, line))
        if (line.rfind(name + ":", 0) == 0) return std::strtoull(line.c_str() + name.size() + 1, nullptr, 10);
    return 0;
}

}  // namespace

// The child: the server with the application options of a quiet test run
// (no mDNS advertisement on the machine's network, no plug-ins), until SIGTERM.
void run_server_child(const std::filesystem::path& dir, std::uint16_t port) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    // Blocked before any other thread exists, because new threads inherit the mask. Otherwise
    // SIGTERM could reach one of them and kill the process instead of waking sigwait.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("BELLWICK_DB", (dir / "bellwick.db").c_str(), 1);
    ::setenv("BELLWICK_PORT", std::to_string(port).c_str(), 1);
    int status = 0;
    try {
        auto cfg = config::load_server_config();
        logging::setup(dir);
        application_options options;
        options.advertise = false;
        options.load_plugins = false;
        application app(cfg, system_clock_instance(), options);
        paging_server server(app, "127.0.0.1", port);
        std::thread signals([&server, set] {
            int sig = 0;
            sigwait(&set, &sig);
            server.stop();
        });
        // Detached because it may still sit in sigwait when run() ends for another reason; the
        // _exit below ends it.
        signals.detach();
        server.run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench server: %s\n", e.what());
        status = 1;
    }
    // _exit does not flush stdio, so buffered output would be lost without this.
    std::fflush(nullptr);
    _exit(status);
}

server_process::server_process(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {
    std::filesystem::create_directories(data_dir_);
    port_ = test::closed_loopback_port();
    // Made before the fork, as the child's argument list points into this string.
    const std::string port_text = std::to_string(port_);
    std::fflush(nullptr);  // nothing buffered is written twice
    pid_ = ::fork();
    if (pid_ == 0) {
        // With the program name these are four arguments, the count main checks for before it
        // enters run_server_child.
        const char* args[] = {"bellwick-bench", SERVER_CHILD_MODE, data_dir_.c_str(), port_text.c_str(), nullptr};
        ::execv("/proc/self/exe", const_cast<char* const*>(args));
        std::fprintf(stderr, "bench server: cannot run /proc/self/exe\n");
        // _exit, so that the failed child does not run the parent's exit handlers or destructors.
        _exit(127);
    }
    if (pid_ < 0) throw std::runtime_error("fork failed");
}

server_process::~server_process() {
    if (pid_ > 0) stop();
}

bool server_process::wait_until_serving(int seconds) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        // A new connection for each try; while nothing listens yet, request() returns 0 and the
        // loop goes on.
        http_connection c(port_);
        std::string body;
        if (c.request("GET", "/health", "", body) == 200) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

int server_process::stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Once waited for, the id may be given to another process; clearing it also makes a second
    // stop() and the destructor harmless.
    pid_ = -1;
    // A child killed by a signal reports 128 plus its number, as shells do: SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::size_t server_process::rss_kb() const { return status_field(pid_, "VmRSS"); }
std::size_t server_process::threads() const { return status_field(pid_, "Threads"); }

std::size_t server_process::open_descriptors() const {
    std::size_t n = 0;
    std::error_code ec;
    // An error ends the loop, so a process that is gone counts as 0 descriptors.
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

http_connection::http_connection(std::uint16_t port) : port_(port) {}

http_connection::~http_connection() {
    if (fd_ >= 0) ::close(fd_);
}

bool http_connection::open() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Sends small requests at once instead of letting the kernel hold them back, which would
    // distort the POST times.
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
    ::close(fd_);
    fd_ = -1;
    return false;
}

int http_connection::request(const std::string& method, const std::string& target, const std::string& json_body,
                             std::string& body) {
    // The second attempt is for a kept-alive connection that the server has closed meanwhile. If
    // that fails too, or no connection can be opened, the result is 0.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (fd_ < 0 && !open()) return 0;
        std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (!json_body.empty())
            req += "Content-Type: application/json\r\nContent-Length: " + std::to_string(json_body.size()) + "\r\n";
        req += "\r\n" + json_body;
        bool sent = ::send(fd_, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size());
        std::string in;
        char buf[8192];
        std::size_t header_end = std::string::npos;
        std::size_t length = 0;
        while (sent) {
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) break;
            in.append(buf, static_cast<std::size_t>(n));
            if (header_end == std::string::npos) {
                header_end = in.find("\r\n\r\n");
                // The headers can arrive in pieces; nothing is read from them until the blank line
                // is there.
                if (header_end == std::string::npos) continue;
                const auto cl = in.find("content-length: ");
                const auto cl2 = in.find("Content-Length: ");
                const auto at = cl != std::string::npos ? cl : cl2;
                // 16 is the length of `content-length: `. Without that header the body counts as
                // empty.
                length = at == std::string::npos ? 0 : std::strtoull(in.c_str() + at + 16, nullptr, 10);
            }
            // With the blank line at offset 120 and a length of 35, the answer is complete at 159
            // bytes. The connection then stays open for the next request.
            if (in.size() >= header_end + 4 + length) {
                body = in.substr(header_end + 4, length);
                // The status code follows the nine characters of `HTTP/1.1 `.
                return std::atoi(in.c_str() + 9);
            }
        }
        ::close(fd_);  // the server closed a kept-alive connection: once more on a new one
        fd_ = -1;
    }
    return 0;
}

}  // namespace bw::bench
