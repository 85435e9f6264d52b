#include "host/headless_run.h"

#include "host/signal_waiter.h"
#include "server/app/app.h"
#include "server/config/logging.h"
#include "server/delivery/phone_listener.h"

#include <thread>

namespace host {

int runHeadless(bw::application& app, std::uint16_t port) {
    bw::paging_server server(app, "0.0.0.0", port);
    SignalWaiter stopOnSignal([&server] { server.stop(); });
    std::jthread phone([&app](std::stop_token stop) { bw::delivery::run_phone_listener(app.context(), stop); });
    try {
        server.run();
    } catch (const std::exception& e) {
        bw::logging::get("server")->error("Server crashed: {}", e.what());
        return 1;
    }
    return 0;
}

}  // namespace host
