#include "tests/support/test_env.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <random>
#include <stdexcept>
#include <thread>

namespace bw::test {

scoped_env::scoped_env(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // The old value is copied before the change, because setenv may invalidate the pointer getenv
    // returned. An empty old_ means the variable was unset, and the destructor removes it again.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value)
        ::setenv(name_.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

scoped_env::~scoped_env() {
    if (old_)
        ::setenv(name_.c_str(), old_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

// The port is left at 0 for bind, so the kernel picks one and getsockname reads it back. `port` is
// written only on success; the caller owns the returned descriptor.
int listen_on_loopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("cannot listen on loopback");
    }
    port = ntohs(addr.sin_port);
    return fd;
}

namespace {

bool can_listen_on(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
}

}  // namespace

std::uint16_t loopback_port_pair() {
    // 16000-19999: below the ephemeral range (32768-60999) and apart from the
    // ranges the service scripts and the package test draw from.
    static std::mt19937 random{std::random_device{}()};
    // The highest base is 19998, so that base + 1 is at most 19999.
    std::uniform_int_distribution<int> pick(16000, 19998);
    for (int tries = 0; tries < 200; ++tries) {
        const auto base = static_cast<std::uint16_t>(pick(random));
        if (can_listen_on(base) && can_listen_on(static_cast<std::uint16_t>(base + 1))) return base;
    }
    throw std::runtime_error("no free pair of loopback ports");
}

std::uint16_t closed_loopback_port() {
    std::uint16_t port = 0;
    ::close(listen_on_loopback(port));
    return port;
}

std::chrono::system_clock::time_point local_noon(int year, int month, int day) {
    std::tm t{};
    // tm counts years from 1900 and months from 0: January 2026 becomes 126 and 0.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = 12;
    // -1 lets mktime work out whether daylight saving applies on that day.
    t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

bool in_ci() {
    const char* ci = std::getenv("CI");
    return ci && *ci && std::string(ci) != "false" && std::string(ci) != "0";
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit, std::chrono::milliseconds step) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(step);
    }
    // One last check catches a condition that came true during the final sleep, and gives a zero
    // limit one try.
    return done();
}

}  // namespace bw::test
