/*
 * Runs the paging server on every IPv4 interface in the calling thread with the phone listener on
 * a second one; a stop signal ends the server's run.
 */
#include "host/headless_run.h"

#include "host/signal_waiter.h"
#include "server/app/app.h"
#include "server/config/logging.h"
#include "server/delivery/address_announcer.h"
#include "server/delivery/phone_listener.h"

#include <thread>

#include <unistd.h>

namespace host {

int runHeadless(bw::application& app, std::uint16_t port) {
    bw::delivery::address_announcer addresses(bw::delivery::terminal_qr_sink(STDERR_FILENO));
    bw::paging_server server(app, "0.0.0.0", port);
    SignalWaiter stopOnSignal([&server] { server.stop(); });
    // Declared last, so destroyed first: the jthread requests its stop and is joined while the
    // server and the announcer still exist.
    std::jthread phone([&app](std::stop_token stop) { bw::delivery::run_phone_listener(app.context(), stop); });
    try {
        server.run([&addresses](std::uint16_t served) { addresses.start(served); });
    } catch (const std::exception& e) {
        bw::logging::get("server")->error("Server crashed: {}", e.what());
        return 1;
    }
    return 0;
}

}  // namespace host
