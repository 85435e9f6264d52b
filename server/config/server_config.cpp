/*
 * Builds the server's settings from the environment, then bellwick.cfg, then built-in defaults.
 * load_server_config() gathers the inputs and passes them to resolve_server_config(), which reads
 * neither the environment nor the disk itself. A malformed number throws bad_setting instead of
 * falling back to a default.
 */
#include "server/config/server_config.h"

#include "server/config/cfg_file.h"
#include "server/config/paths.h"
#include "server/common/text.h"

#include <optional>

extern char** environ;

namespace bw::config {

namespace {

std::optional<std::string> lookup(const std::map<std::string, std::string>& table, const std::string& key) {
    const auto it = table.find(key);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

int day_count(const environment& env, const char* name, int fallback) {
    const auto value = lookup(env, name);
    // Only an absent variable gives the fallback; one set to an empty text goes to the parser and
    // throws.
    return value ? parse_whole_number(name, *value, 0, 36500) : fallback;
}

}  // namespace

environment process_environment() {
    environment env;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        // Splitting at the first '=' keeps later ones in the value. If a name occurs twice,
        // emplace keeps the first entry.
        if (eq != std::string::npos) env.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    }
    return env;
}

int parse_whole_number(const std::string& name, const std::string& value, int min, int max) {
    std::string_view digits = value;
    // std::from_chars takes a minus sign but no plus, so one plus is dropped here: "+8080" reads
    // as 8080, "++8080" is refused.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    const auto n = text::parse_number<int>(digits);
    if (!n || *n < min || *n > max)
        throw bad_setting(name + " must be a whole number from " + std::to_string(min) + " to " +
                          std::to_string(max) + ", got '" + value + "'");
    return *n;
}

std::vector<std::string> split_list(const std::string& value) {
    std::vector<std::string> items;
    std::string item;
    // The added comma ends the last item, so no flush is needed after the loop. Runs of separators
    // add nothing: "a, b" gives "a" and "b".
    for (const char c : value + ",") {
        if (c == ',' || c == ' ' || c == '\t') {
            if (!item.empty()) items.push_back(std::move(item));
            item.clear();
        } else {
            item.push_back(c);
        }
    }
    return items;
}

server_config resolve_server_config(const environment& env, const std::map<std::string, std::string>& cfg,
                                    const std::filesystem::path& data_dir,
                                    const std::filesystem::path& install_dir,
                                    const std::filesystem::path& resource_dir) {
    server_config c;
    c.data_dir = data_dir;
    c.install_dir = install_dir;
    c.resource_dir = resource_dir;

    if (const auto db = lookup(env, "BELLWICK_DB")) {
        // An empty variable is an error, while an empty DB in the file falls through to the
        // default path.
        if (db->empty()) throw bad_setting("BELLWICK_DB must name a database file, got ''");
        c.db_path = *db;
    } else if (const auto file_db = lookup(cfg, "DB"); file_db && !file_db->empty()) {
        c.db_path = *file_db;
    } else {
        c.db_path = data_dir / "bellwick.db";
    }

    // The file's port is parsed only when the variable is absent, so a bad PORT line goes
    // unnoticed while BELLWICK_PORT is set.
    if (const auto port = lookup(env, "BELLWICK_PORT"))
        c.service_port = parse_whole_number("BELLWICK_PORT", *port, 1, 65534);
    else if (const auto file_port = lookup(cfg, "PORT"))
        c.service_port = parse_whole_number("PORT in bellwick.cfg", *file_port, 1, 65534);

    c.retain_pages_days = day_count(env, "BW_RETAIN_PAGES_DAYS", 90);
    c.retain_chat_days = day_count(env, "BW_RETAIN_CHAT_DAYS", 30);
    c.session_ttl_days = day_count(env, "BW_SESSION_TTL_DAYS", 30);
    // A variable that is set but empty still wins and gives an empty list, which hides the file's
    // HOSTS. The origins below follow the same rule.
    if (const auto hosts = lookup(env, "BELLWICK_HOSTS"))
        c.extra_hosts = split_list(*hosts);
    else if (const auto file_hosts = lookup(cfg, "HOSTS"))
        c.extra_hosts = split_list(*file_hosts);
    if (const auto origins = lookup(env, "BELLWICK_CORS_ORIGINS"))
        c.extra_origins = split_list(*origins);
    else if (const auto file_origins = lookup(cfg, "CORS_ORIGINS"))
        c.extra_origins = split_list(*file_origins);
    return c;
}

server_config load_server_config() {
    const auto data = data_dir();
    create_private_dir(data);
    const auto install = install_dir();
    // The file is looked for beside the executable, not in the data folder. If it is missing, the
    // table is empty and the defaults apply.
    const auto cfg = read_cfg_server(install / "bellwick.cfg");
    return resolve_server_config(process_environment(), cfg, data, install, resource_dir());
}

}  // namespace bw::config
