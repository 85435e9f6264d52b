#pragma once
// The plug-in's settings: the server's od_/odbridge_ rows over the defaults
// taken from bellwick.cfg.
#include "server/integrations/mysql_connection.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace od_bridge_plugin {

using json = nlohmann::ordered_json;

/// What bellwick.cfg may add: ODBRIDGE_FULL_NAMES (true/false), the default
/// of `odbridge_full_names`, and ODBRIDGE_POLL_INTERVAL_MS, which replaces
/// the stored interval (sub-second polling for tests and trials).
struct cfg_defaults {
    bool full_names = false;
    std::optional<std::chrono::milliseconds> poll_interval;

    /// Reads `file`; unknown keys and unreadable values are ignored.
    static cfg_defaults read(const std::filesystem::path& file);
};

/// Where the Open Dental database is.
using connection_params = bw::integrations::mysql_params;

/// One reading of the settings; the defaults match the server's own.
class bridge_settings {
public:
    bridge_settings(const json& rows, const cfg_defaults& cfg);

    /// Both od_host and od_user stored and not empty.
    bool configured() const { return configured_; }
    /// odbridge_enabled: the administrator's auto-sync switch (on while never stored).
    /// While it is off the plug-in polls only when asked to.
    bool auto_sync() const { return auto_sync_; }
    const connection_params& connection() const { return connection_; }
    /// odbridge_poll_interval seconds (at least one; default 5), unless
    /// bellwick.cfg sets ODBRIDGE_POLL_INTERVAL_MS.
    std::chrono::milliseconds poll_interval() const { return poll_interval_; }
    bool show_provider() const { return show_provider_; }
    bool auto_alert_on_seated() const { return auto_alert_; }
    bool auto_clear_on_complete() const { return auto_clear_; }
    /// Full patient names on notes; initials unless this is on.
    bool full_names() const { return full_names_; }
    /// Operatory number (decimal text) to room name; empty when the stored
    /// map is absent or not a JSON object (then op_map_error() says why).
    const json& op_map() const { return op_map_; }
    const std::string& op_map_error() const { return op_map_error_; }

private:
    connection_params connection_;
    bool configured_ = false;
    bool auto_sync_ = false;
    std::chrono::milliseconds poll_interval_{std::chrono::seconds(5)};
    bool show_provider_ = true;
    bool auto_alert_ = false;
    bool auto_clear_ = true;
    bool full_names_ = false;
    json op_map_ = json::object();
    std::string op_map_error_;
};

}  // namespace od_bridge_plugin
