#pragma once
// The server's mDNS advertisement: registered on its own thread at startup,
// withdrawn at shutdown, registered anew at the next start. A registration
// that fails says what would fix it and is tried again until it succeeds
// (a responder installed or started later is found without a restart).
#include "server/delivery/mdns_responder.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include <spdlog/logger.h>

namespace bw::delivery {

class mdns_advertiser {
public:
    /// `make_responder` empty: this build has no responder. After a failure
    /// the registration is tried again every `retry`.
    explicit mdns_advertiser(responder_factory make_responder,
                             std::chrono::milliseconds retry = std::chrono::seconds(15));
    /// Withdraws the advertisement and waits for the registration thread.
    ~mdns_advertiser();
    mdns_advertiser(const mdns_advertiser&) = delete;
    mdns_advertiser& operator=(const mdns_advertiser&) = delete;

    /// Starts registering the service for `port` on the thread "mdns" and
    /// returns at once. Owner's thread (the server's loop).
    void advertise_mdns(std::uint16_t port);
    /// Withdraws the advertisement if one is registered; a registration still
    /// under way gives up and leaves nothing behind. Owner's thread.
    void stop_mdns();

private:
    void register_service(std::uint16_t port, std::uint64_t generation);
    /// One registration attempt; the failure's reason, empty on success or
    /// when a stop came first.
    std::string try_register(std::uint16_t port, std::uint64_t generation);
    /// Waits `retry_`; false when stopped meanwhile.
    bool wait_to_retry(std::uint64_t generation);

    responder_factory make_responder_;
    std::chrono::milliseconds retry_;
    std::shared_ptr<spdlog::logger> log_;
    std::thread thread_;  // the latest registration; owner's thread only

    std::mutex mutex_;  // guards the three below
    std::condition_variable stopped_;  // stop_mdns wakes a waiting retry
    std::uint64_t generation_ = 0;                // advanced by stop_mdns: older registrations give up
    mdns_responder* registering_ = nullptr;       // the responder a registration is waiting on
    std::unique_ptr<mdns_responder> responder_;   // holds the registered service
};

}  // namespace bw::delivery
