/*
 * Turns the server's stored rows and the cfg file into typed settings. The cfg file is read first,
 * because its values are an input to the bridge_settings constructor. Rows hold text, and one that
 * is missing or not a string leaves the default in place, so bad input narrows to defaults instead
 * of failing. Only a bad operatory map leaves an error text behind.
 */
#include "plugins/od_bridge/bridge_settings.h"

#include "server/common/text.h"
#include "server/config/cfg_file.h"

namespace od_bridge_plugin {

namespace {

std::optional<std::string> text_of(const json& rows, const char* key) {
    const auto it = rows.find(key);
    if (it == rows.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Only the exact text "true" turns a flag on; a stored "True" or "1" means off, and the fallback
// applies only when no text is stored.
bool flag_of(const json& rows, const char* key, bool fallback) {
    const auto stored = text_of(rows, key);
    return stored ? *stored == "true" : fallback;
}

}  // namespace

cfg_defaults cfg_defaults::read(const std::filesystem::path& file) {
    const auto table = bw::config::read_cfg_server(file);
    cfg_defaults cfg;
    if (const auto it = table.find("ODBRIDGE_FULL_NAMES"); it != table.end()) cfg.full_names = it->second == "true";
    if (const auto it = table.find("ODBRIDGE_POLL_INTERVAL_MS"); it != table.end()) {
        const auto ms = bw::text::parse_number<long long>(it->second);
        // Zero, negative or unparsable values leave the interval unset, so the stored one applies.
        if (ms && *ms > 0) cfg.poll_interval = std::chrono::milliseconds(*ms);
    }
    return cfg;
}

bridge_settings::bridge_settings(const json& rows, const cfg_defaults& cfg) {
    connection_.host = text_of(rows, "od_host").value_or("");
    connection_.port = text_of(rows, "od_port").value_or(connection_.port);
    connection_.user = text_of(rows, "od_user").value_or("");
    connection_.password = text_of(rows, "od_password").value_or("");
    connection_.database = text_of(rows, "od_database").value_or(connection_.database);
    // Port and database have defaults to fall back on, so host and user alone decide this; an
    // empty password is accepted.
    configured_ = !connection_.host.empty() && !connection_.user.empty();
    auto_sync_ = flag_of(rows, "odbridge_enabled", true);

    if (cfg.poll_interval) {
        poll_interval_ = *cfg.poll_interval;
    } else if (const auto stored = text_of(rows, "odbridge_poll_interval")) {
        // A stored "0" or "-3" becomes one second, which keeps the polling loop from spinning;
        // text that isn't a number keeps the five-second default.
        if (const auto seconds = bw::text::parse_number<long long>(*stored)) poll_interval_ = std::chrono::seconds(std::max(1LL, *seconds));
    }
    show_provider_ = flag_of(rows, "odbridge_show_provider", true);
    auto_alert_ = flag_of(rows, "odbridge_auto_alert", false);
    auto_clear_ = flag_of(rows, "odbridge_auto_clear", true);
    full_names_ = flag_of(rows, "odbridge_full_names", cfg.full_names);

    const auto map_text = text_of(rows, "odbridge_op_map");
    // This leaves the constructor, so a setting read below this point would be skipped whenever no
    // map is stored.
    if (!map_text || map_text->empty()) return;
    // With exceptions turned off, malformed text gives a discarded value, which is not an object
    // and so ends in the error branch.
    json parsed = json::parse(*map_text, nullptr, false);
    if (parsed.is_object())
        op_map_ = std::move(parsed);
    else
        op_map_error_ = "the stored operatory map is not a JSON object";
}

}  // namespace od_bridge_plugin
