/*
 * Turns the bridge's stored text rows into typed values and writes a configuration back as such
 * rows. An od_settings object answers from the map it was built with, so a later save shows only
 * in a newly built one. Switches and the operatory map make a round trip as text: bool_text writes
 * the "true" that flag compares with, and the dumped JSON is read again by parse_operatory_map.
 */
#include "server/integrations/od_settings.h"

#include "server/common/bounded_json.h"
#include "server/common/text.h"
#include "server/integrations/od_mysql.h"
#include "server/store/settings.h"

#include <cstdio>

namespace bw::integrations {

namespace {

const char* bool_text(bool value) { return value ? "true" : "false"; }

}  // namespace

std::optional<std::string> od_settings::get(const std::string& key) const {
    const auto it = rows_.find(key);
    if (it == rows_.end()) return std::nullopt;
    return it->second;
}

bool od_settings::has(const std::string& key) const {
    const auto value = get(key);
    return value && !value->empty();
}

// Does not check configured(): a missing host or user becomes empty text. A missing port or
// database keeps the default of mysql_params, but a row stored as empty text replaces it.
mysql_params od_settings::connection(const store::secret_box& secrets) const {
    mysql_params p;
    p.host = get("od_host").value_or("");
    p.port = get("od_port").value_or(p.port);
    p.user = get("od_user").value_or("");
    p.database = get("od_database").value_or(p.database);
    if (const auto stored = get("od_password")) {
        const auto plain = secrets.open(*stored);
        if (!plain) throw od_db_error("The stored Open Dental password cannot be decrypted; save the settings again.");
        p.password = *plain;
    }
    return p;
}

bool od_settings::password_stored(const store::secret_box& secrets) const {
    const auto stored = get("od_password");
    if (!stored) return false;
    const auto plain = secrets.open(*stored);
    // A save with an empty password still stores a sealed row, so the row has to be opened to tell
    // the two cases apart.
    return !plain || !plain->empty();
}

long long od_settings::poll_interval() const {
    const auto stored = get("odbridge_poll_interval");
    // Text that does not parse as a number gives 5, like a missing row.
    const auto n = stored ? text::parse_number<long long>(*stored) : std::nullopt;
    return n.value_or(5);
}

bool od_settings::flag(const std::string& key, bool fallback) const {
    const auto stored = get(key);
    return stored ? *stored == "true" : fallback;
}

operatory_map od_settings::op_map() const {
    const auto stored = get("odbridge_op_map");
    if (!stored || stored->empty()) return {};
    return parse_operatory_map(*stored);
}

od_settings::od_settings(const store::database& db) : od_settings(store::bridge_settings(db)) {}

void save_od_settings(const store::database& db, const store::secret_box& secrets, const json& body) {
    const json& password = body.at("password");
    // Read and sealed before the transaction starts, so a throw here has written nothing. Null
    // skips the row below, while an empty string is sealed and replaces the old password.
    const std::optional<std::string> sealed_password =
        password.is_null() ? std::nullopt : std::optional(secrets.seal(password.get<std::string>()));
    auto conn = db.get_db();
    // IMMEDIATE takes SQLite's write lock at once. A missing or mistyped field in the body throws
    // before the commit, and the destructor then rolls back the rows already put.
    SQLite::Transaction tx(conn, SQLite::TransactionBehavior::IMMEDIATE);
    store::put_setting(conn, "od_host", body.at("host").get<std::string>());
    store::put_setting(conn, "od_port", std::to_string(body.at("port").get<long long>()));
    store::put_setting(conn, "od_user", body.at("user").get<std::string>());
    if (sealed_password) store::put_setting(conn, "od_password", *sealed_password);
    store::put_setting(conn, "od_database", body.at("database").get<std::string>());
    store::put_setting(conn, "odbridge_poll_interval", std::to_string(body.at("poll_interval").get<long long>()));
    store::put_setting(conn, "odbridge_show_provider", bool_text(body.at("show_provider").get<bool>()));
    store::put_setting(conn, "odbridge_auto_alert", bool_text(body.at("auto_alert_on_seated").get<bool>()));
    store::put_setting(conn, "odbridge_auto_clear", bool_text(body.at("auto_clear_on_complete").get<bool>()));
    store::put_setting(conn, "odbridge_op_map", body.at("operatory_map").dump());
    tx.commit();
}

void save_auto_sync(const store::database& db, bool enabled) {
    auto conn = db.get_db();
    store::put_setting(conn, "odbridge_enabled", bool_text(enabled));
}

// Valid JSON of another kind is refused too: "[1]" leaves the map empty with the error "expected a
// JSON object, found array".
operatory_map parse_operatory_map(const std::string& text) {
    operatory_map result;
    try {
        json parsed = parse_bounded_json(text);
        if (!parsed.is_object()) {
            result.error = "expected a JSON object, found " + std::string(parsed.type_name());
            return result;
        }
        result.map = std::move(parsed);
    } catch (const json::exception& e) {
        result.error = e.what();
    }
    return result;
}

}  // namespace bw::integrations
