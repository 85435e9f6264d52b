/*
 * Joins the server, the phone listener and the stop signal into one run whose lifetimes follow
 * declaration order. On return the locals are destroyed in reverse, so the jthread requests its
 * stop and joins first.
 */
#include "server/app/headless_run.h"

#include "server/app/app.h"
#include "server/app/stop_signal_watch.h"
#include "server/config/logging.h"
#include "server/delivery/address_announcer.h"
#include "server/delivery/phone_listener.h"

#include <thread>

#include <unistd.h>

namespace bw {

int run_headless(application& app, std::uint16_t port) {
    delivery::address_announcer addresses(delivery::terminal_qr_sink(STDERR_FILENO));
    paging_server server(app, "0.0.0.0", port);
    // Declared after the server, so the watch's thread is joined before the server is destroyed.
    stop_signal_watch signals([&server] { server.stop(); });
    // The phone listener runs beside the paging server; a busy phone port never stops it.
    std::jthread phone([&app](std::stop_token stop) { delivery::run_phone_listener(app.context().handlers(), stop); });
    try {
        server.run([&addresses](std::uint16_t served) { addresses.start(served); });
    } catch (const std::exception& e) {
        logging::get("server")->error("Server crashed: {}", e.what());
        return 1;
    }
    return 0;
}

}  // namespace bw
