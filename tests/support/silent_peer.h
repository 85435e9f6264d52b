#pragma once
// A loopback TCP peer for tests of calls that wait on an outside service.
#include "tests/support/test_env.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace bw::test {

/// A loopback TCP peer that accepts connections and then either hangs up at
/// once or holds them without a word; counts what it accepted.
class silent_peer {
public:
    enum class mode { hang_up, hold };

    explicit silent_peer(mode m) : mode_(m) {
        fd_ = listen_on_loopback(port_);
        thread_ = std::thread([this] { serve(); });
    }
    ~silent_peer() {
        stop_ = true;
        thread_.join();
        for (const int c : held_) ::close(c);
        ::close(fd_);
    }
    silent_peer(const silent_peer&) = delete;
    silent_peer& operator=(const silent_peer&) = delete;

    std::uint16_t port() const { return port_; }
    int accepted() const { return accepted_; }

private:
    void serve() {
        pollfd p{fd_, POLLIN, 0};
        while (!stop_) {
            if (::poll(&p, 1, 20) <= 0) continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            ++accepted_;
            if (mode_ == mode::hold)
                held_.push_back(c);
            else
                ::close(c);
        }
    }

    mode mode_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::vector<int> held_;
    std::thread thread_;
};

}  // namespace bw::test
