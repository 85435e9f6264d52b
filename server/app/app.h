#pragma once
// Assembles the paging server: the process-wide application (registry,
// heartbeat, routes, startup services) and one running server per start.
#include "server/api/login_lockout.h"
#include "server/app/app_context.h"
#include "server/app/app_services.h"
#include "server/app/backup_schedule.h"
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
    std::size_t max_ws_connections = 1000;  // WebSocket connections at once (fewer if descriptors are short)
    hub::ws_limits ws{};                    // message size, backlog and write-stall limits of each connection
    bool load_plugins = true;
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
    /// The sign-in failures of the current run; each run starts with none.
    api::login_lockout& login_fails() { return login_fails_; }
    /// The loaded bridge plug-in, or null.
    integrations::bridge_host* bridge() const { return bridge_.get(); }
    const application_options& options() const { return options_; }

private:
    application_options options_;
    hub::connection_manager manager_;
    hub::heartbeat_manager heartbeat_;
    app_context context_;
    std::shared_ptr<integrations::bridge_host> bridge_;
    api::login_lockout login_fails_;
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
