/*
 * Serves the admin routes that save the Open Dental settings, switch the plug-in's polling, report
 * status, list today's appointments and test a connection. The handlers that reach Open Dental go
 * through with_od_database, which opens a connection for that one call and rewords time-outs. They
 * differ in how they tell a database failure: the status and test routes put it in a success
 * answer, while the appointment list answers 503. Only the status handler uses the bridge plug-in,
 * to read its last manual poll.
 */
#include "server/integrations/od_bridge_routes.h"

#include "server/common/text.h"
#include "server/config/logging.h"
#include "server/integrations/bridge_host.h"
#include "server/integrations/local_date.h"
#include "server/integrations/od_appointments.h"
#include "server/integrations/od_mysql.h"
#include "server/integrations/od_settings.h"

namespace bw::integrations {

namespace {

using http::field_type;

// The logger is fetched on first use; initialisation of a function-local static is thread-safe, so
// handlers on different threads can share it.
const auto& log() {
    static const auto logger = logging::get("od_bridge");
    return logger;
}

// Body of both the configure and the test route; the test handler reads only host, port, user,
// password and database.
const http::model OD_BRIDGE_CONFIG{"OdBridgeConfig",
                                   {{"host", field_type::text, "localhost"},
                                    {"port", field_type::integer, 3306},
                                    {"user", field_type::text, "root"},
                                    // null: keep (or, for a test, use) the stored password
                                    {"password", field_type::text_or_null, ""},
                                    {"database", field_type::text, "opendental"},
                                    {"poll_interval", field_type::integer, 5},
                                    {"show_provider", field_type::boolean, true},
                                    {"auto_alert_on_seated", field_type::boolean, false},
                                    {"auto_clear_on_complete", field_type::boolean, true},
                                    {"operatory_map", field_type::text_map, json::object()}}};

const http::model OD_BRIDGE_AUTO_SYNC{"OdBridgeAutoSync", {{"enabled", field_type::boolean, std::nullopt}}};

/// Opens a connection to `params` and runs `work` on it. A failure that came
/// only once the whole time-out had passed is told as the database not
/// answering, naming where it was looked for; others keep the client's text.
template <typename Work>
auto with_od_database(const mysql_params& params, Work&& work) {
    // The steady clock does not jump when the system time is set, so the elapsed time compared
    // below stays meaningful.
    const auto began = std::chrono::steady_clock::now();
    try {
        // Connecting happens inside the try, so the measured time covers both the connection
        // attempt and `work`. The connection closes when this block is left, by return or by
        // exception.
        od_mysql conn(params);
        return work(conn);
    } catch (const od_db_error& e) {
        // A connection refused after a few milliseconds is rethrown unchanged with the client's
        // text; once OD_MYSQL_TIMEOUT or more has passed, the message below replaces it.
        if (std::chrono::steady_clock::now() - began < OD_MYSQL_TIMEOUT) throw;
        throw od_db_error("The Open Dental database at " + params.host + ":" + params.port + " did not answer within " +
                          std::to_string(OD_MYSQL_TIMEOUT.count()) + " s");
    }
}

// Gives JSON null both without a plug-in and before the first manual poll has finished. The `sync`
// number is the one sync-now returned, so a client can compare the two; a higher number here means
// that a later poll finished last.
json last_sync_of(const bridge_host* bridge) {
    const auto outcome = bridge ? bridge->last_sync() : std::nullopt;
    if (!outcome) return nullptr;
    return json{{"sync", outcome->number}, {"ok", outcome->error.empty()}, {"error", outcome->error}};
}

http::response od_bridge_configure(http::call& c) {
    save_od_settings(c.settings.db, c.settings.secrets, c.body);
    return http::response::success(json{{"ok", true}, {"message", "OpenDental bridge settings saved."}});
}

http::response od_bridge_auto_sync(http::call& c) {
    const bool enabled = c.body.at("enabled").get<bool>();
    save_auto_sync(c.settings.db, enabled);
    return http::response::success(json{{"ok", true}, {"enabled", enabled}});
}

// Answers even when the database is down or the operatory map is damaged, because both problems
// are reported as fields. An unconfigured server shows db_connected false with an empty db_error,
// whereas a failed connection fills db_error.
http::response od_bridge_status(http::call& c, const bridge_host* bridge) {
    const od_settings settings = od_settings(c.settings.db);
    const bool configured = settings.configured();
    bool connected = false;
    std::string db_error;
    if (configured) {
        try {
            // Opening the connection is the whole check, so the callback runs no query and just
            // returns true.
            connected = with_od_database(settings.connection(c.settings.secrets), [](od_mysql&) { return true; });
        } catch (const od_db_error& e) {
            db_error = e.what();
        }
    }
    const operatory_map map = settings.op_map();
    std::string op_map_error;
    if (!map.error.empty()) {
        // A damaged map does not end the request: the error goes into op_map_error and the log,
        // and map.map is still returned as operatory_map.
        op_map_error = "operatory map is corrupted: " + map.error;
        log()->warn("OD bridge operatory_map JSON parse failed: {} — raw={}", map.error,
                    text::quote_for_log(settings.get("odbridge_op_map").value_or("")));
    }
    // The password itself is left out of the answer; password_stored tells only whether there is
    // one.
    return http::response::success(json{{"configured", configured},
                                               {"db_connected", connected},
                                               {"db_error", db_error},
                                               {"host", settings.get("od_host").value_or("")},
                                               {"database", settings.get("od_database").value_or("opendental")},
                                               {"poll_interval", settings.poll_interval()},
                                               {"show_provider", settings.flag("odbridge_show_provider", true)},
                                               {"auto_alert_on_seated", settings.flag("odbridge_auto_alert", false)},
                                               {"auto_clear_on_complete", settings.flag("odbridge_auto_clear", true)},
                                               {"operatory_map", map.map},
                                               {"op_map_error", op_map_error},
                                               {"enabled", settings.auto_sync()},
                                               {"password_stored", settings.password_stored(c.settings.secrets)},
                                               {"last_sync", last_sync_of(bridge)}});
}

http::response od_bridge_today(http::call& c) {
    const od_settings settings = od_settings(c.settings.db);
    // Checked before any connection attempt, so a missing host gives a 400 that names the remedy
    // instead of a database error.
    if (!settings.has("od_host"))
        return http::response::detail(400, "OpenDental bridge not configured. POST /od_bridge/configure first.");
    // A map that cannot be parsed only costs the room names: the appointments are still listed,
    // with operatory 3 shown as "Op 3".
    const operatory_map map = settings.op_map();
    if (!map.error.empty())
        log()->warn("OD bridge /today operatory_map parse failed: {} — appointment room names will fall back to 'Op N'",
                    map.error);
    // "Today" is the server's local day, taken from the call's clock and not from the database
    // server, whose date could differ around midnight.
    const std::string date = local_date_text(c.settings.clock.now());
    std::vector<od_appointment_row> rows;
    try {
        rows = with_od_database(settings.connection(c.settings.secrets),
                                [&](od_mysql& conn) { return conn.appointments_on(date); });
    } catch (const od_db_error& e) {
        return http::response::detail(503, std::string("OpenDental DB error: ") + e.what());
    }
    // Starting from an explicit array makes a day without appointments answer [] and not null.
    json entries = json::array();
    for (const auto& row : rows) entries.push_back(appointment_entry(row, map.map));
    // Braced lists are evaluated left to right, so `count` is read before `entries` is moved away;
    // swapping the two would count a moved-from value.
    return http::response::success(
        json{{"date", date}, {"count", entries.size()}, {"appointments", std::move(entries)}});
}

// Tries the values from the request body without saving them, so settings can be checked before
// they are stored.
http::response od_bridge_test(http::call& c) {
    mysql_params params;
    params.host = c.body.at("host").get<std::string>();
    // mysql_params holds the port as text, so the integer 3306 from the body becomes "3306".
    params.port = std::to_string(c.body.at("port").get<long long>());
    params.user = c.body.at("user").get<std::string>();
    params.database = c.body.at("database").get<std::string>();
    try {
        const json& password = c.body.at("password");
        // Null borrows just the stored password, while host, port, user and database still come
        // from the body. An empty text is not null and is tried as an empty password. The lookup
        // sits inside the try, so an od_db_error raised by it is answered like a failed
        // connection.
        params.password = password.is_null() ? od_settings(c.settings.db).connection(c.settings.secrets).password
                                             : password.get<std::string>();
        const long long count = with_od_database(params, [](od_mysql& conn) { return conn.count_patients(); });
        return http::response::success(
            json{{"ok", true}, {"message", "Connected. " + text::with_thousands(count) + " patients in database."}});
    } catch (const od_db_error& e) {
        // A failed test is a valid result of this route, so it is a success response with ok false
        // and the reason in `message`.
        return http::response::success(json{{"ok", false}, {"message", e.what()}});
    }
}

}  // namespace

// All five routes require the admin key. The two that only save settings run on the worker
// threads, while the three that may wait on Open Dental run on the integration workers, so a slow
// database does not hold up the former.
void add_od_bridge_routes(http::route_table& table, std::shared_ptr<bridge_host> bridge) {
    using http::access;
    using http::runs_on;
    table.add({.method = "POST", .path = "/od_bridge/configure", .rule = access::admin_key, .where = runs_on::worker,
               .body = &OD_BRIDGE_CONFIG, .summary = "Save the Open Dental database settings and operatory map",
               .tag = "Open Dental", .handle = od_bridge_configure});
    table.add({.method = "POST", .path = "/od_bridge/auto-sync", .rule = access::admin_key, .where = runs_on::worker,
               .body = &OD_BRIDGE_AUTO_SYNC, .summary = "Switch the bridge plug-in's own polling on or off",
               .tag = "Open Dental", .handle = od_bridge_auto_sync});
    // The lambda's shared_ptr copy keeps the bridge alive for as long as the route exists; a null
    // one is allowed and makes last_sync null.
    table.add({.method = "GET", .path = "/od_bridge/status", .rule = access::admin_key, .where = runs_on::integration,
               .summary = "Open Dental database settings and connection state", .tag = "Open Dental",
               .handle = [bridge](http::call& c) { return od_bridge_status(c, bridge.get()); }});
    table.add({.method = "GET", .path = "/od_bridge/today", .rule = access::admin_key, .where = runs_on::integration,
               .summary = "Today's appointments mapped to rooms", .tag = "Open Dental", .handle = od_bridge_today});
    table.add({.method = "POST", .path = "/od_bridge/test", .rule = access::admin_key, .where = runs_on::integration,
               .body = &OD_BRIDGE_CONFIG, .summary = "Test an Open Dental database connection", .tag = "Open Dental",
               .handle = od_bridge_test});
}

}  // namespace bw::integrations
