/*
 * Finds the LAN address and announces the grid and phone addresses in the log and, when there is a
 * sink, as QR codes. A first attempt runs on the caller's thread; only if it finds no address does
 * a thread repeat the same attempt at each poll interval, until one succeeds or stop() wakes it.
 * The destructor goes through stop(), so the thread is joined before the members it uses are
 * destroyed.
 */
#include "server/delivery/address_announcer.h"

#include "server/config/logging.h"
#include "server/delivery/terminal_qr.h"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#define BW_ISATTY _isatty
#define BW_WRITE _write
#else
#include <unistd.h>
#define BW_ISATTY ::isatty
#define BW_WRITE ::write
#endif

#if defined(__linux__)
#include <pthread.h>
#endif

namespace bw::delivery {

qr_sink terminal_qr_sink(int fd) {
    if (!BW_ISATTY(fd)) return {};
    return [fd](const std::string& text) {
        // One write may take only part of the text, so the loop resumes behind what was written;
        // an error or a zero count drops the rest.
        std::size_t written = 0;
        while (written < text.size()) {
            const auto n = BW_WRITE(fd, text.data() + written, static_cast<unsigned>(text.size() - written));
            if (n <= 0) return;
            written += static_cast<std::size_t>(n);
        }
    };
}

address_announcer::address_announcer(qr_sink qr, interface_source interfaces, std::chrono::milliseconds poll)
    : qr_(std::move(qr)), interfaces_(std::move(interfaces)), poll_(poll), log_(logging::get("server")) {}

address_announcer::~address_announcer() { stop(); }

void address_announcer::start(std::uint16_t port) {
    if (announce(port)) return;
    log_->warn("No LAN address: tablets cannot reach this PC yet (connect it to the practice network; "
               "the addresses follow once it has one)");
    thread_ = std::thread([this, port] { keep_looking(port); });
}

void address_announcer::stop() {
    {
        // Setting the flag under the mutex keeps the wake-up from falling between the waiting
        // thread's check and its sleep.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool address_announcer::announce(std::uint16_t port) {
    const auto lan = lan_address_among(interfaces_(), get_lan_ip());
    if (!lan) return false;
    const std::string grid = "http://" + *lan + ":" + std::to_string(port) + "/";
    const std::string phones = "http://" + *lan + ":" + std::to_string(port + 1) + "/";
    log_->info("Room grid for tablets: {}", grid);
    log_->info("Phone list for phones: {}", phones);
    if (qr_) {
        qr_("\nRoom grid for tablets: " + grid + "\n" + terminal_qr(grid));
        qr_("\nPhone list for phones: " + phones + "\n" + terminal_qr(phones) + "\n");
    }
    return true;
}

void address_announcer::keep_looking(std::uint16_t port) {
#if defined(__linux__)
    pthread_setname_np(pthread_self(), "announce");
#endif
    std::unique_lock lock(mutex_);
    // The wait yields the flag: false once poll_ has passed, so look again; true as soon as
    // stopping.
    while (!wake_.wait_for(lock, poll_, [this] { return stopping_; })) {
        // Unlocked while announcing, so stop() can set the flag meanwhile; its join still waits
        // for this attempt to end.
        lock.unlock();
        const bool done = announce(port);
        lock.lock();
        if (done) return;
    }
}

}  // namespace bw::delivery
