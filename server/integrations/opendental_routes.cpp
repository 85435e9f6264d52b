/*
 * Keeps the REST address and sealed key in the settings table and relays today's appointments from
 * there. Configure writes the two rows that the appointments handler reads back on each request,
 * so a new address or key applies from the next one. The status handler looks at a different row,
 * the database host. A failed relay is still answered as a success, with the error inside the
 * body.
 */
#include "server/integrations/opendental_routes.h"

#include "server/integrations/local_date.h"
#include "server/integrations/opendental_rest.h"
#include "server/store/settings.h"

namespace bw::integrations {

namespace {

using http::field_type;

const http::model OPENDENTAL_CONFIG{"OpenDentalConfig",
                                    {{"base_url", field_type::text, std::nullopt}, {"api_key", field_type::text, ""}}};

constexpr const char* HINT = "Verify Open Dental REST API is enabled and the URL is correct.";

http::response opendental_status(http::call& c) {
    const bool configured = store::get_setting(c.settings.db, "od_host").has_value();
    return http::response::success(
        json{{"configured", configured}, {"enabled", configured}, {"db_path", ""}, {"last_sync", ""}});
}

http::response opendental_configure(http::call& c) {
    // Sealed before the write lock is taken; a body without a key gets the model's default, an
    // empty text, which is sealed like any other.
    const std::string sealed_key = c.settings.secrets.seal(c.body.at("api_key").get<std::string>());
    auto conn = c.settings.db.get_db();
    // One transaction for both rows, so a new address is never stored beside the previous key.
    SQLite::Transaction tx(conn, SQLite::TransactionBehavior::IMMEDIATE);
    store::put_setting(conn, "opendental_rest_url", c.body.at("base_url").get<std::string>());
    store::put_setting(conn, "opendental_key", sealed_key);
    tx.commit();
    return http::response::success(json{{"ok", true}});
}

http::response opendental_appointments(http::call& c) {
    const auto base = store::get_setting(c.settings.db, "opendental_rest_url");
    if (!base)
        return http::response::detail(400,
                                      "Open Dental not configured. POST /integrations/opendental/configure first.");
    const auto stored_key = store::get_setting(c.settings.db, "opendental_key");
    // Taken once, so the day asked for and the day reported agree even if midnight passes during
    // the request.
    const std::string date = local_date_text(c.settings.clock.now());
    rest_answer answer;
    // A missing row gives an empty key and the request still goes out, with "Bearer " and nothing
    // after it. Only a stored key that cannot be opened leaves this absent, and then nothing is
    // sent.
    const auto key = stored_key ? c.settings.secrets.open(*stored_key) : std::optional<std::string>("");
    if (key)
        answer = fetch_json(appointments_url(*base, date), authorization_value(*key));
    else
        answer.error = "The stored Open Dental key cannot be decrypted; configure it again.";
    json relay{{"source", "opendental"}, {"date", date}};
    if (answer.ok) {
        relay["appointments"] = std::move(answer.value);
    } else {
        // The array is present on failure too, so a client can read the list without a special
        // case and tell failure from an empty day by the error field.
        relay["appointments"] = json::array();
        relay["error"] = answer.error;
        relay["hint"] = HINT;
    }
    return http::response::success(relay);
}

}  // namespace

void add_opendental_routes(http::route_table& table) {
    using http::access;
    using http::runs_on;
    table.add({.method = "GET", .path = "/integrations/opendental/status", .where = runs_on::worker,
               .summary = "Whether the Open Dental database host is stored", .tag = "Open Dental",
               .handle = opendental_status});
    table.add({.method = "POST", .path = "/integrations/opendental/configure", .rule = access::admin_key,
               .where = runs_on::worker, .body = &OPENDENTAL_CONFIG,
               .summary = "Save the Open Dental REST address and key", .tag = "Open Dental",
               .handle = opendental_configure});
    // The handler can block for the whole of OD_REST_TIMEOUT; it runs on runs_on::integration,
    // apart from the worker the other two use.
    table.add({.method = "GET", .path = "/integrations/opendental/appointments", .rule = access::admin_key,
               .where = runs_on::integration,
               .summary = "Relay today's appointments from the Open Dental REST interface", .tag = "Open Dental",
               .handle = opendental_appointments});
}

}  // namespace bw::integrations
