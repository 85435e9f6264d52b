#pragma once
// The Open Dental database bridge settings (`od_*` and `odbridge_*` rows).
#include "server/integrations/mysql_connection.h"
#include "server/store/db.h"
#include "server/store/secrets.h"

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace bw::integrations {

using json = nlohmann::ordered_json;

/// A parsed operatory map, or the parser's complaint (then `map` is empty).
struct operatory_map {
    json map = json::object();
    std::string error;
};

/// The bridge settings as stored, read together.
class od_settings {
public:
    explicit od_settings(std::map<std::string, std::string> rows) : rows_(std::move(rows)) {}
    /// Reads every `od_` and `odbridge_` row of `db`. Throws on a database failure.
    explicit od_settings(const store::database& db);

    /// The stored value of `key`, or absent.
    std::optional<std::string> get(const std::string& key) const;
    /// Present and not empty.
    bool has(const std::string& key) const;
    /// Both `od_host` and `od_user` stored and not empty.
    bool configured() const { return has("od_host") && has("od_user"); }
    /// The stored connection with the defaults; the password is opened with
    /// `secrets`. Throws od_db_error when the stored password cannot be opened.
    mysql_params connection(const store::secret_box& secrets) const;
    /// `odbridge_poll_interval`, default 5.
    long long poll_interval() const;
    /// True exactly when `key` holds "true"; `fallback` when absent.
    bool flag(const std::string& key, bool fallback) const;
    /// `odbridge_op_map` parsed; absent or empty gives the empty map.
    operatory_map op_map() const;
    /// `odbridge_enabled`: the plug-in polls on its own only while this is on. Never
    /// stored (an installation from before the switch was kept): on, as it polled then.
    bool auto_sync() const { return flag("odbridge_enabled", true); }
    /// A non-empty password is stored (or one that `secrets` cannot open).
    bool password_stored(const store::secret_box& secrets) const;

private:
    std::map<std::string, std::string> rows_;
};

/// Writes the settings of a validated configuration body in one transaction:
/// the password sealed, or left as stored when the body's password is null.
void save_od_settings(const store::database& db, const store::secret_box& secrets, const json& body);

/// Stores the auto-sync switch (`odbridge_enabled`).
void save_auto_sync(const store::database& db, bool enabled);

/// Parses operatory map text: a JSON object, else the parser's error text.
operatory_map parse_operatory_map(const std::string& text);

}  // namespace bw::integrations
