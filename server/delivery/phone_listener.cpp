/*
 * Runs a second HTTP server for the phone page on the calling thread, with its own event loop and
 * worker pool. run_phone_listener builds the routes and accepted names once, then calls serve up
 * to three times, pausing after each failure. The stop token ends all of it: it stops a running
 * server, cuts a pause short and is checked before each attempt.
 */
#include "server/delivery/phone_listener.h"

#include "server/config/logging.h"
#include "server/context/handler_services.h"
#include "server/delivery/lan_address.h"
#include "server/delivery/routes_delivery.h"
#include "server/http/listener.h"
#include "server/http/router.h"

#include <boost/asio/post.hpp>

#include <condition_variable>
#include <mutex>

namespace bw::delivery {

namespace {

constexpr int PHONE_ATTEMPTS = 3;

// Serves until `stop`; throws when the port cannot be bound.
void serve(const http::router& routes, std::shared_ptr<const http::server_names> names,
           const phone_listener_options& options, std::uint16_t port, std::stop_token stop) {
    boost::asio::io_context loop(1);
    boost::asio::thread_pool pool(options.worker_threads);
    http::http_server server(loop, pool, routes);
    server.set_names(std::move(names));
    server.listen(options.address, port);
    server.start();
    // The callback runs on whichever thread requests the stop, so it posts the work to the loop's
    // thread. If the stop came earlier it runs right here, and loop.run then finds the posted call
    // waiting.
    std::stop_callback on_stop(stop, [&] { boost::asio::post(loop, [&server] { server.stop(); }); });
    loop.run();
    pool.join();
}

// False when `stop` came during the wait.
bool pause(std::stop_token stop, std::chrono::milliseconds delay) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The predicate is constantly false, so the wait ends on the timeout or on a stop, never on a
    // wake-up alone. The mutex is there just because the condition variable needs one.
    wake.wait_for(lock, stop, delay, [] { return false; });
    return !stop.stop_requested();
}

}  // namespace

// The base port must be below 65535, since 65535 + 1 cut to 16 bits is 0.
std::uint16_t phone_port(const config::server_config& cfg) { return static_cast<std::uint16_t>(cfg.service_port + 1); }

void run_phone_listener(const handler_services& services, std::stop_token stop, const phone_listener_options& options) {
    static const auto log = logging::get("phone");
    const config::server_config& cfg = services.cfg;
    const std::uint16_t port = phone_port(cfg);
    const http::route_table table = phone_routes();
    auto names = std::make_shared<http::server_names>(cfg.extra_hosts, cfg.extra_origins, own_host_names);
    names->set_ports({static_cast<std::uint16_t>(cfg.service_port), port});
    const http::router routes(table, services, http::cors_policy::phone_listener(names));
    for (int attempt = 1; attempt <= PHONE_ATTEMPTS; ++attempt) {
        if (stop.stop_requested()) return;
        try {
            serve(routes, names, options, port, stop);
            // A normal return from serve means the loop was stopped, so there is nothing to retry.
            return;
        } catch (const std::exception& e) {
            log->error("Phone-port ({}) failed on attempt {}/{}: {}", port, attempt, PHONE_ATTEMPTS, e.what());
        }
        // The third failure waits as well, so a stop during that pause returns without the final
        // error.
        if (!pause(stop, options.retry_delay)) return;
    }
    log->error("Phone client server could NOT start on port {} — phones won't be able to reach the phone view. "
               "Is that port already in use?",
               port);
}

}  // namespace bw::delivery
