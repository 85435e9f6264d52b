#pragma once
// Assembles the paging server: the process-wide application (registry,
// heartbeat, routes, startup services) and one running server per start.
#include "server/api/users.h"
#include "server/app/backup_schedule.h"
#include "server/context/app_context.h"
#include "server/context/service_registry.h"
#include "server/http/route.h"
#include "server/hub/connection_manager.h"
#include "server/hub/heartbeat.h"
#include "server/hub/ws_limits.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace bw {

class worker_pool;
namespace integrations {
class bridge_host;
}

struct application_options {
    hub::heartbeat_manager::intervals heartbeat{};
    std::chrono::milliseconds cleanup_first_delay{std::chrono::seconds(30)};
    std::chrono::milliseconds cleanup_interval{std::chrono::hours(24)};
    std::size_t worker_threads = 8;
    std::size_t integration_threads = 4;  // Open Dental calls: their own workers
    std::size_t integration_limit = 8;    // Open Dental requests in flight at once; beyond: 503
    std::size_t sign_in_threads = 2;      // sign-ins (a 64 MiB PIN digest each): their own workers
    std::size_t sign_in_limit = 8;        // sign-ins in flight at once; beyond: 429
    std::size_t max_ws_connections = 1000;  // WebSocket connections at once (fewer if descriptors are short)
    hub::ws_limits ws{};                    // message size, backlog and write-stall limits of each connection
    // How often a write waiting for the screens to catch up looks again; it
    // is also woken as soon as they do.
    std::chrono::milliseconds write_recheck{5};
    std::size_t max_ws_per_address = 50;    // WebSocket connections from one client address
    std::size_t max_http_connections = 1024;  // HTTP connections at once (fewer if descriptors are short)
    std::size_t max_http_per_address = 32;    // HTTP connections from one client address
    bool loopback_exempt = true;  // the per-address caps spare 127.0.0.1 and ::1 (the console, the benchmark)
    bool load_plugins = true;
    bool read_only_database = false;  // open the file read-only: how the server copes with one it cannot write
    bool advertise = true;  // register the mDNS advertisement
    std::chrono::milliseconds mdns_retry{std::chrono::seconds(15)};  // after a failed registration
    backup_timing backups{};  // the daily backup while serving
    std::chrono::milliseconds escalation_check{std::chrono::seconds(5)};  // how often unanswered pages are checked
};

/// The loaded server: lives for the whole process and survives restarts.
class application {
public:
    application(config::server_config cfg, const bw::clock& clock, application_options options = {});
    application(const application&) = delete;
    application& operator=(const application&) = delete;

    app_context& context() { return context_; }
    const http::route_table& routes() const { return routes_; }
    service_registry& services() { return services_; }
    /// What sign-ins share: failures by name and by address (each run starts
    /// with none) and the PIN check.
    api::sign_in_guards& sign_ins() { return sign_ins_; }
    /// The loaded bridge plug-in, or null.
    integrations::bridge_host* bridge() const { return bridge_.get(); }
    const application_options& options() const { return options_; }

private:
    application_options options_;
    hub::connection_manager manager_;
    hub::heartbeat_manager heartbeat_;
    app_context context_;
    std::shared_ptr<integrations::bridge_host> bridge_;
    api::sign_in_guards sign_ins_;
    http::route_table routes_;
    service_registry services_;
};

/// One run of the paging server: startup sequence, serving, shutdown.
class paging_server {
public:
    paging_server(application& app, std::string address, std::uint16_t port);
    ~paging_server();
    paging_server(const paging_server&) = delete;
    paging_server& operator=(const paging_server&) = delete;

    /// Binds, runs the startup sequence, then serves on the calling thread
    /// until stop(); then runs the shutdown sequence. Throws when the port
    /// cannot be bound or the admin key cannot be provisioned.
    /// `on_serving` is called (on the loop) with the bound port.
    void run(const std::function<void(std::uint16_t)>& on_serving = {});
    /// Any thread: asks the server to shut down; returns at once.
    void stop();
    /// The workers of this run, for blocking work.
    worker_pool& workers();

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace bw
