// bellwick-server: the headless paging server and phone listener.
#include "server/app/app.h"
#include "server/config/logging.h"
#include "server/config/server_config.h"
#include "server/delivery/address_announcer.h"
#include "server/delivery/phone_listener.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>

#include <pthread.h>
#include <unistd.h>

namespace {

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// Takes SIGINT/SIGTERM with sigwait and stops the server; joined before the
// server is destroyed, woken by its own SIGTERM when the server ended first.
class signal_watch {
public:
    explicit signal_watch(bw::paging_server& server)
        : thread_([this, &server] {
              const sigset_t set = stop_signals();
              int sig = 0;
              sigwait(&set, &sig);
              if (!exiting_) server.stop();
          }) {}
    ~signal_watch() {
        exiting_ = true;
        pthread_kill(thread_.native_handle(), SIGTERM);
        thread_.join();
    }

private:
    std::atomic<bool> exiting_{false};
    std::thread thread_;
};

}  // namespace

int main() {
    // Signals are taken by one thread with sigwait; block them everywhere else.
    const sigset_t set = stop_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    bw::config::server_config cfg;
    try {
        cfg = bw::config::load_server_config();
    } catch (const bw::config::bad_setting& e) {
        std::fprintf(stderr, "bellwick-server: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bellwick-server: cannot load the configuration: %s\n", e.what());
        return 1;
    }
    bw::logging::setup(cfg.data_dir);
    const auto log = bw::logging::get("server");

    bw::application app(cfg, bw::system_clock_instance());
    bw::delivery::address_announcer addresses(bw::delivery::terminal_qr_sink(STDERR_FILENO));
    bw::paging_server server(app, "0.0.0.0", static_cast<std::uint16_t>(cfg.service_port));
    signal_watch signals(server);
    // The phone listener runs beside the paging server; a busy phone port never stops it.
    std::jthread phone([&app](std::stop_token stop) { bw::delivery::run_phone_listener(app.context(), stop); });

    int status = 0;
    try {
        server.run([&addresses](std::uint16_t port) { addresses.start(port); });
    } catch (const std::exception& e) {
        log->error("Server crashed: {}", e.what());
        status = 1;
    }
    return status;
}
