#pragma once
// Tells whoever started the server where tablets and phones open it: one log
// line per address and, on a terminal, a QR code of each. Without a LAN
// address it says so and looks again until one appears.
#include "server/delivery/lan_address.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/logger.h>

namespace bw::delivery {

/// Where the QR codes go; empty: nowhere.
using qr_sink = std::function<void(const std::string&)>;

/// A sink writing to descriptor `fd` when it is a terminal, else empty.
qr_sink terminal_qr_sink(int fd);

class address_announcer {
public:
    using interface_source = std::function<std::vector<interface_address>()>;

    /// `interfaces` and `poll` are injected by tests; the defaults look at
    /// the machine every 15 seconds.
    explicit address_announcer(qr_sink qr, interface_source interfaces = system_interfaces,
                               std::chrono::milliseconds poll = std::chrono::seconds(15));
    ~address_announcer();
    address_announcer(const address_announcer&) = delete;
    address_announcer& operator=(const address_announcer&) = delete;

    /// Announces the addresses for `port` (room grid) and `port + 1` (phone
    /// list) now, or on the thread "announce" once a LAN address appears.
    /// Returns at once; called once.
    void start(std::uint16_t port);
    /// Stops looking; idempotent.
    void stop();

private:
    bool announce(std::uint16_t port);
    void keep_looking(std::uint16_t port);

    qr_sink qr_;
    interface_source interfaces_;
    std::chrono::milliseconds poll_;
    std::shared_ptr<spdlog::logger> log_;
    std::mutex mutex_;  // guards stopping_
    bool stopping_ = false;
    std::condition_variable wake_;
    std::thread thread_;
};

}  // namespace bw::delivery
