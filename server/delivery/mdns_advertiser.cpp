/*
 * Keeps the server's mDNS advertisement registered from a background thread, so that a slow or
 * absent responder does not hold up the owner. advertise_mdns starts the thread with the current
 * generation number, and register_service tries, warns once and then retries until it succeeds or
 * is stopped. stop_mdns advances the generation, and the thread compares its own number under the
 * mutex at each step where it could publish, log or store something. A successful attempt hands
 * its responder to responder_, which keeps the service alive.
 */
#include "server/delivery/mdns_advertiser.h"

#include "server/config/logging.h"
#include "server/delivery/lan_address.h"

#if defined(__linux__) || defined(__APPLE__)
#include <pthread.h>
#endif

namespace bw::delivery {

namespace {

void name_this_thread(const char* name) {
#if defined(__linux__)
    pthread_setname_np(pthread_self(), name);
#elif defined(__APPLE__)
    pthread_setname_np(name);
#else
    (void)name;
#endif
}

// What would make the advertisement work, said with its first failure.
#if defined(_WIN32) || defined(__APPLE__)
constexpr const char* FIX = "install and start the Bonjour service to be found as bellwick.local";
#else
constexpr const char* FIX = "install and start avahi-daemon to be found as bellwick.local";
#endif

}  // namespace

mdns_advertiser::mdns_advertiser(responder_factory make_responder, std::chrono::milliseconds retry)
    : make_responder_(std::move(make_responder)), retry_(retry), log_(logging::get("mdns")) {}

mdns_advertiser::~mdns_advertiser() {
    // Must come before the join: a thread that keeps failing retries until the generation changes,
    // and the join would wait for it.
    stop_mdns();
    if (thread_.joinable()) thread_.join();
}

void mdns_advertiser::advertise_mdns(std::uint16_t port) {
    if (!make_responder_) {
        log_->info("mDNS skipped — zeroconf not available (tablets can still connect by IP)");
        return;
    }
    // Assigning to a std::thread that is still joinable ends the program, hence the join. It also
    // means a registration that is still retrying must be stopped first, or this call blocks.
    if (thread_.joinable()) thread_.join();  // an earlier registration, finished or giving up
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        // Read here and not on the new thread, so a stop that follows at once counts: the thread
        // holds 0, stop_mdns makes it 1, and the attempt gives up.
        generation = generation_;
    }
    thread_ = std::thread([this, port, generation] { register_service(port, generation); });
}

void mdns_advertiser::stop_mdns() {
    std::unique_ptr<mdns_responder> withdrawn;
    {
        std::lock_guard lock(mutex_);
        ++generation_;
        // The pointer is valid under the mutex, because try_register clears it under the same
        // mutex before its responder is destroyed.
        if (registering_) registering_->cancel();
        // Moved out so that withdrawing the service happens after the mutex is released.
        withdrawn = std::move(responder_);
    }
    stopped_.notify_all();
    withdrawn.reset();  // unregisters and closes; never fails
}

void mdns_advertiser::register_service(std::uint16_t port, std::uint64_t generation) {
    name_this_thread("mdns");
    std::string failure = try_register(port, generation);
    if (failure.empty()) return;
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_) return;
        log_->warn("mDNS failed (non-fatal): {} — {}; trying again every {} s", failure, FIX,
                   std::chrono::duration_cast<std::chrono::seconds>(retry_).count());
    }
    // Later failures are the same story: tried again quietly.
    while (wait_to_retry(generation) && !try_register(port, generation).empty()) {
    }
}

bool mdns_advertiser::wait_to_retry(std::uint64_t generation) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before sleeping and after each wake-up, so a stop just before the
    // wait is not missed and a spurious wake-up does not cut it short.
    return !stopped_.wait_for(lock, retry_, [&] { return generation != generation_; });
}

std::string mdns_advertiser::try_register(std::uint16_t port, std::uint64_t generation) {
    try {
        const std::string lan_ip = get_lan_ip();
        const service_record record = bellwick_service(port);
        // Locks below are taken after `responder`, so they are released before it is destroyed.
        auto responder = make_responder_();
        {
            std::lock_guard lock(mutex_);
            // A stop while the responder was being made found nothing to cancel, so it has to be
            // noticed here.
            if (generation != generation_) return {};
            registering_ = responder.get();
        }
        try {
            responder->publish(record);
        } catch (...) {
            std::lock_guard lock(mutex_);
            registering_ = nullptr;
            throw;
        }
        std::lock_guard lock(mutex_);
        registering_ = nullptr;
        if (generation != generation_) return {};  // stopped meanwhile: destroying it withdraws the service
        responder_ = std::move(responder);
        log_->info("{}", mdns_banner(lan_ip, port));
        return {};
    } catch (const std::exception& e) {
        return e.what()[0] ? e.what() : "unknown error";
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace bw::delivery
