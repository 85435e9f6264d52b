/*
 * Builds the process-wide application, with its routes and staged startup services, and drives one
 * run of the server on top of it. A run binds its port first, then posts the startup sequence to
 * the event loop, which the thread calling run() turns until shutdown; HTTP is started only when
 * startup has completed. Blocking work goes to three separate worker pools. stop() sets a flag
 * that startup checks between steps and posts the shutdown, which closes connections and drops the
 * work guard so that the loop can end. run() then detaches the shared context from this run and
 * joins the pools.
 */
#include "server/app/app.h"

#include "server/access/admin_key.h"
#include "server/api/escalation_watch.h"
#include "server/api/routes_paging.h"
#include "server/api/routes_staff.h"
#include "server/app/app_routes.h"
#include "server/app/backup_routes.h"
#include "server/app/firewall.h"
#include "server/common/asio_loop.h"
#include "server/common/descriptor_limit.h"
#include "server/config/logging.h"
#include "server/config/version.h"
#include "server/delivery/lan_address.h"
#include "server/delivery/routes_delivery.h"
#include "server/http/listener.h"
#include "server/http/router.h"
#include "server/hub/admin_stream.h"
#include "server/hub/client_protocol.h"
#include "server/hub/device_routes.h"
#include "server/hub/ws_admission.h"
#include "server/hub/ws_server.h"
#include "server/integrations/routes_integrations.h"
#include "server/store/request_path.h"
#include "server/store/retention.h"
#include "server/store/schema.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

namespace bw {

namespace {

const auto& log() {
    static const auto logger = logging::get("server");
    return logger;
}

// Gives the first value of the named parameter, or an empty string when the target has no query or
// no such key. The validity flag is not looked at, so callers cannot tell a malformed query from a
// missing key.
std::string query_value(std::string_view target, const std::string& name) {
    const auto q = target.find('?');
    if (q == std::string_view::npos) return {};
    bool valid = true;
    for (const auto& [key, value] : http::parse_query(std::string(target.substr(q + 1)), valid))
        if (key == name) return value;
    return {};
}

/// How many sockets of each kind the descriptors carry: HTTP takes a quarter
/// of them at most, so that screens cannot crowd out requests and the other way round.
struct socket_caps {
    std::size_t descriptors = 0;
    std::size_t ws = 0;
    std::size_t http = 0;
};

socket_caps caps_within(std::size_t descriptors, const application_options& o) {
    const std::size_t sockets = connections_within(descriptors, std::numeric_limits<std::size_t>::max());
    socket_caps caps{descriptors};
    // With 400 sockets and the default options HTTP gets min(1024, 400 / 4) = 100 and WebSockets
    // min(1000, 300) = 300. With 20 sockets the floor of 8 applies instead of 5, which leaves 12
    // for WebSockets.
    caps.http = std::max<std::size_t>(1, std::min(o.max_http_connections, std::max<std::size_t>(8, sockets / 4)));
    // The comparison guards the unsigned subtraction: when HTTP's share uses up all the sockets,
    // the difference would be zero or wrap round, so 1 is taken.
    caps.ws = std::max<std::size_t>(1, std::min(o.max_ws_connections, sockets > caps.http ? sockets - caps.http : 1));
    return caps;
}

// A failure here has to escape: startup() calls this stage without a try block, so the exception
// reaches run(), which rethrows it to its caller.
startup_service key_provisioning_service() {
    return {"admin key", [](app_context& app, event_loop&) { access::provision_admin_key(app.db); }, {}};
}

// Both lambdas hold a reference, so the manager must outlive the registry; application declares
// heartbeat_ before services_, which destroys it later.
startup_service heartbeat_service(hub::heartbeat_manager& heartbeat) {
    return {"heartbeat", [&heartbeat](app_context&, event_loop& loop) { heartbeat.start(loop); },
            [&heartbeat] { heartbeat.stop(); }};
}

}  // namespace

// Members are initialised in declaration order, which the arguments rely on: the heartbeat takes
// the manager, the context takes both, and the bridge is loaded from the finished context. Routes
// and services are filled once here and read again by each run.
application::application(config::server_config cfg, const bw::clock& clock, application_options options)
    : options_(options),
      manager_(clock),
      heartbeat_(manager_, options.heartbeat),
      context_(std::move(cfg), clock, manager_, heartbeat_,
               options.read_only_database ? store::open_mode::read_only : store::open_mode::read_write),
      bridge_(options.load_plugins ? integrations::load_bridge(context_) : nullptr) {
    add_core_routes(routes_);
    add_backup_routes(routes_);
    hub::add_device_routes(routes_);
    api::add_paging_routes(routes_);
    api::add_staff_routes(routes_, sign_ins_);
    // These routes are added even when the bridge is null; only the bridge's startup service
    // depends on one having been loaded.
    integrations::add_integration_routes(routes_, bridge_);
    delivery::add_delivery_routes(routes_);

    services_.add(stage::key_provisioning, key_provisioning_service());
    if (options_.advertise) delivery::register_mdns_service(services_, options_.mdns_retry);
    services_.add(stage::liveness, heartbeat_service(heartbeat_));
    if (bridge_) integrations::register_bridge_service(services_, bridge_);
}

// The declaration order of the members is part of the design: caps and names are ready before the
// admission check and the HTTP server use them, and the pools before the protocol and the servers.
// Destruction runs the other way, so the servers go before the pools and the loop.
struct paging_server::impl {
    // The floors keep an option of 0 from leaving a pool without threads: the general pool gets at
    // least two workers, the other two at least one. References into the application are kept
    // throughout, so it must outlive this object.
    impl(application& a, std::string addr, std::uint16_t p)
        : app(a),
          ctx(a.context()),
          address(std::move(addr)),
          port(p),
          loop(std::make_shared<asio_event_loop>()),
          caps(caps_within(raise_descriptor_limit(), a.options())),
          names(std::make_shared<http::server_names>(ctx.cfg.extra_hosts, ctx.cfg.extra_origins,
                                                     delivery::own_host_names)),
          admission(names, {caps.ws, a.options().max_ws_per_address, a.options().loopback_exempt}),
          pool(std::max<std::size_t>(2, a.options().worker_threads)),
          integration_pool(std::max<std::size_t>(1, a.options().integration_threads)),
          sign_in_pool(std::max<std::size_t>(1, a.options().sign_in_threads)),
          protocol(ctx.devices, ctx.staff, pool),
          routes(a.routes(), ctx.handlers(), http::cors_policy::paging_server(names)),
          ws(loop->io(), ctx.manager.budget(), hub::default_io_threads(), a.options().ws),
          http(loop->io(), pool.pool(), routes, upgrades(), http_limits(),
               {&integration_pool.pool(), std::max<std::size_t>(1, a.options().integration_limit)},
               {&sign_in_pool.pool(), std::max<std::size_t>(1, a.options().sign_in_limit)},
               {.backlogged = [&budget = ctx.manager.budget()] { return budget.full(); },
                .recheck = a.options().write_recheck}) {
        api::install_websocket_chat(protocol, ctx.paging);
        api::install_websocket_page_answers(protocol, ctx.paging);
        // The CORS policy and the WebSocket admission were given this same object, so the ports
        // that run() sets after binding are set for all of them at once.
        http.set_names(names);
    }

    http::listener_limits http_limits() const {
        http::listener_limits limits;
        limits.max_connections = caps.http;
        limits.max_per_address = app.options().max_http_per_address;
        limits.loopback_exempt = app.options().loopback_exempt;
        return limits;
    }

    // The path list in `accepts` and the choice in `take` belong together: `take` treats whatever
    // is not the admin stream as a client connection, so a path added to the first alone would get
    // the client protocol.
    http::upgrade_handler upgrades() {
        http::upgrade_handler u;
        u.accepts = [](std::string_view path) { return path == "/ws" || path == "/ws/admin_stats"; };
        u.admit = [this](const http::request& req) { return admission.check(req); };
        u.take = [this](http::upgraded_socket upgrade) {
            // A copy, because the upgrade is moved into ws.accept while the path and the key are
            // still being read from the target.
            const std::string target(upgrade.request.target());
            // For "/ws/admin_stats?key=k1" the path is "/ws/admin_stats" and the key "k1". Without
            // a '?' find gives npos and substr keeps the whole target.
            const std::string_view path = std::string_view(target).substr(0, target.find('?'));
            if (path == "/ws/admin_stats")
                ws.accept(std::move(upgrade),
                          hub::admin_stream_handlers(ctx.devices, ctx.staff, pool, query_value(target, "key")));
            else
                ws.accept(std::move(upgrade), client_handlers());
        };
        return u;
    }

    // The handlers capture this object, so it must outlive the links that use them. The completion
    // callback of a text message is handed on, which leaves it to the protocol to signal the end
    // of the message.
    hub::ws_handlers client_handlers() {
        hub::ws_handlers h;
        h.open = [this](const std::shared_ptr<hub::ws_link>& link, const std::string& ip) {
            protocol.on_open(link, ip);
        };
        h.text = [this](const std::shared_ptr<hub::ws_link>& link, std::string_view text, hub::message_done done) {
            protocol.on_text(link, text, std::move(done));
        };
        h.close = [this](const hub::ws_link* link) { protocol.on_close(link); };
        return h;
    }

    void back_up_before_migration();
    void log_connection_caps();
    bool run_stage(stage s, const char* failure_format);
    bool startup();
    void close_connections();
    void abandon_start();
    void shutdown();

    application& app;
    app_context& ctx;
    std::string address;
    std::uint16_t port;
    std::shared_ptr<asio_event_loop> loop;
    socket_caps caps;
    std::shared_ptr<http::server_names> names;
    hub::ws_admission admission;
    asio_worker_pool pool;
    asio_worker_pool integration_pool;
    asio_worker_pool sign_in_pool;
    hub::client_protocol protocol;
    http::router routes;
    hub::ws_server ws;
    http::http_server http;
    // This and the next two stay empty until the last steps of startup; shutdown() tells from that
    // whether there is anything to stop.
    std::optional<store::daily_cleanup> cleanup;
    std::optional<backup_schedule> backups;
    std::optional<api::escalation_watch> escalations;
    // Keeps the loop running while no handler is pending; resetting it is what lets run() come to
    // its end.
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
    // Atomic because stop() sets it from any thread while startup reads it on the loop.
    std::atomic<bool> stop_requested{false};
    std::vector<stage> begun;  // stages whose services were started (loop thread)
    // Read and written only in functions posted to the loop.
    bool shut_down = false;
};

// A copy of the database as it was, before init_db changes its schema.
void paging_server::impl::back_up_before_migration() {
    // The copy is best effort: a failure is logged and startup goes on to the migration without
    // it.
    try {
        if (!store::schema_change_pending(ctx.db)) return;
        const auto file = ctx.backups.make("before-migration");
        ctx.backups.rotate();
        logging::get("backup")->info("Backup before the schema migration: {}", file.path.string());
    } catch (const std::exception& e) {
        logging::get("backup")->warn("Backup before the schema migration failed (non-fatal): {}", e.what());
    }
}

// The descriptor limit was raised when this run was made; WebSocket and HTTP
// connections are capped so that the database always finds descriptors left.
void paging_server::impl::log_connection_caps() {
    log()->info("Open file limit {}; at most {} WebSocket connections and {} HTTP connections", caps.descriptors,
                caps.ws, caps.http);
}

// Starts every service of the stage, logging each failure; true when all started.
bool paging_server::impl::run_stage(stage s, const char* failure_format) {
    bool all_started = true;
    for (const auto& service : app.services().at(s)) {
        // A service without a start function counts as started.
        if (!service.start) continue;
        try {
            service.start(ctx, *loop);
        } catch (const std::exception& e) {
            all_started = false;
            // The format comes from the caller at run time, so fmt::runtime is needed to pass it;
            // its one placeholder receives the exception text.
            log()->log(s == stage::liveness ? spdlog::level::err : spdlog::level::warn,
                       fmt::runtime(failure_format), e.what());
        }
    }
    return all_started;
}

// Runs the startup sequence; false when a stop arrived before it ended (the
// stages begun so far are then stopped by shutdown()).
bool paging_server::impl::startup() {
    // The shutdown posted by stop() cannot run while this function occupies the loop, so the flag
    // is checked again before each further group of steps.
    if (stop_requested) return false;
    log()->info("lifespan: init_db starting");
    // A file that cannot be written is named once here; init_db would only fail on it.
    const store::db_state db_state = ctx.db.probe();
    // An unusable database does not end startup: the backup and init_db are skipped and the server
    // comes up to report the condition.
    if (db_state.condition != store::db_condition::ok) {
        log()->error("Database {}: {} Changes are refused until it is fixed.", ctx.db.path().string(),
                     store::database::describe(db_state));
    } else {
        // Has to come before init_db, since afterwards the old schema is gone.
        back_up_before_migration();
        try {
            store::init_db(ctx.db);
            log()->info("lifespan: init_db OK");
        } catch (const std::exception& e) {
            log()->error("init_db failed: {}\n{}", e.what(), "(no stack trace available)");
        }
    }
    if (stop_requested) return false;
    for (const auto& service : app.services().at(stage::key_provisioning))
        if (service.start) service.start(ctx, *loop);  // a failure here ends startup
    // One connection per worker, its request statements prepared before the first request.
    ctx.db.hold_idle_connection(std::max<std::size_t>(2, app.options().worker_threads), store::prepare_request_path);
    if (stop_requested) return false;
    ensure_firewall_rule(ctx.cfg.service_port);
    if (stop_requested) return false;
    log()->info("lifespan: advertise_mdns starting");
    // Recorded before the services are started, so that shutdown() also stops a stage in which
    // only some of them came up.
    begun.push_back(stage::advertisement);
    if (run_stage(stage::advertisement, "mDNS unavailable (non-fatal): {}"))
        log()->info("lifespan: advertise_mdns OK");
    if (stop_requested) return false;
    log()->info("lifespan: heartbeat.start starting");
    begun.push_back(stage::liveness);
    if (run_stage(stage::liveness, "HeartbeatManager failed: {}\n(no stack trace available)"))
        log()->info("lifespan: heartbeat.start OK");
    if (stop_requested) return false;
    // The manager outlives this run; run() sets its loop back to null at the end.
    ctx.manager.set_loop(loop);
    begun.push_back(stage::integrations);
    for (const auto& service : app.services().at(stage::integrations)) {
        if (!service.start) continue;
        try {
            service.start(ctx, *loop);
        } catch (const std::exception&) {
            // The service logs its own warning.
        }
    }
    if (stop_requested) return false;
    cleanup.emplace(ctx.db, ctx.cfg.retain_pages_days, ctx.cfg.retain_chat_days, *loop, pool,
                    app.options().cleanup_first_delay, app.options().cleanup_interval);
    cleanup->start();
    log()->info("lifespan: daily DB cleanup task scheduled");
    backups.emplace(ctx.backups, ctx.clock, app.options().backups);
    backups->start();
    escalations.emplace(ctx.paging, *loop, pool, app.options().escalation_check);
    escalations->start();
    log()->info("lifespan: startup complete — yielding");
    return true;
}

void paging_server::impl::close_connections() {
    // HTTP goes first because it is what hands upgraded sockets to the WebSocket server.
    http.stop();
    ws.close_all();
}

// A start that failed never served: there is nothing to shut down, only the
// bound listener to close so that the loop can end.
void paging_server::impl::abandon_start() {
    // Makes a shutdown() that stop() has posted return at once.
    shut_down = true;
    close_connections();
    work.reset();
}

// Stops what startup began, in the order heartbeat, advertisement,
// integrations; nothing is logged when nothing had begun.
void paging_server::impl::shutdown() {
    // Up to three calls can arrive: from an interrupted startup, from the check after on_serving
    // and from stop(). Only the first does the work.
    if (shut_down) return;
    shut_down = true;
    close_connections();
    if (!begun.empty()) log()->info("lifespan: shutdown starting");
    for (stage s : {stage::liveness, stage::advertisement, stage::integrations}) {
        if (std::find(begun.begin(), begun.end(), s) == begun.end()) continue;
        for (const auto& service : app.services().at(s)) {
            if (!service.stop) continue;
            // An exception is swallowed so that the remaining services are still stopped and the
            // work guard is still dropped.
            try {
                service.stop();
            } catch (...) {
            }
        }
    }
    if (cleanup) cleanup->stop();
    if (backups) backups->stop();
    if (escalations) escalations->stop();
    work.reset();
}

paging_server::paging_server(application& app, std::string address, std::uint16_t port)
    : impl_(std::make_unique<impl>(app, std::move(address), port)) {}

paging_server::~paging_server() {
    // run() normally has joined the pools already; this covers a server that was never run or
    // whose port could not be bound. Tasks may refer to members of impl_, so they must end before
    // it is destroyed.
    impl_->pool.join();
    impl_->integration_pool.join();
    impl_->sign_in_pool.join();
}

void paging_server::run(const std::function<void(std::uint16_t)>& on_serving) {
    auto& s = *impl_;
    if (s.stop_requested) return;  // stopped before it ran: nothing to start or shut down
    s.app.sign_ins().names.clear();  // a restart ends every lockout
    s.app.sign_ins().addresses.clear();
    s.log_connection_caps();
    // Binding happens on the calling thread before anything is posted, so a port failure leaves
    // run() directly with no service started.
    s.http.listen(s.address, s.port);
    // Pages come from the bound port and from the phone listener beside it.
    s.names->set_ports({s.http.port(), static_cast<std::uint16_t>(s.http.port() + 1)});
    s.work.emplace(s.loop->io().get_executor());
    // Writes waiting for the screens go on as soon as they catch up.
    s.ctx.manager.budget().on_room([&http = s.http] { http.writes_may_go(); });
    // Keeps a startup exception until the loop has ended and the cleanup below is done; thrown
    // through the loop, it would skip both.
    std::exception_ptr startup_failure;
    // Capturing locals by reference works because run() does not return before the loop has
    // finished with this handler.
    boost::asio::post(s.loop->io(), [&] {
        bool complete = false;
        try {
            complete = s.startup();
        } catch (...) {
            startup_failure = std::current_exception();
            s.abandon_start();
            return;
        }
        if (!complete) return s.shutdown();
        // Requests are taken up only now, with the schema, key and services behind them.
        s.http.start();
        if (on_serving) on_serving(s.http.port());
        // Catches a stop made during on_serving or after the last check in startup(); the shutdown
        // posted by stop() then finds nothing left to do.
        if (s.stop_requested) s.shutdown();
    });
    s.loop->io().run();
    // The budget belongs to the application and outlives this run, while the callback refers to
    // this run's HTTP server, so it has to be removed.
    s.ctx.manager.budget().on_room({});
    s.ctx.manager.set_loop(nullptr);
    // The workers are joined before the idle connections are released, as their last tasks may
    // still use the database.
    s.pool.join();
    s.integration_pool.join();
    s.sign_in_pool.join();
    s.ctx.db.release_idle_connection();
    if (startup_failure) std::rethrow_exception(startup_failure);
}

worker_pool& paging_server::workers() { return impl_->pool; }

// The flag is set before the post so that a startup in progress sees it at its next check. It is
// never cleared: a stopped server cannot be run again, and a restart needs a new paging_server.
void paging_server::stop() {
    auto& s = *impl_;
    s.stop_requested = true;
    boost::asio::post(s.loop->io(), [&s] { s.shutdown(); });
}

}  // namespace bw
