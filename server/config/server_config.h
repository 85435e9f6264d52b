#pragma once
// The paging server's resolved configuration.
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace bw::config {

/// A setting whose value cannot be used; startup refuses it (exit status 2).
class bad_setting : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct server_config {
    std::filesystem::path data_dir;
    std::filesystem::path install_dir;
    std::filesystem::path resource_dir;
    std::filesystem::path db_path;       // DB_PATH
    int service_port = 8000;             // SERVICE_PORT
    int retain_pages_days = 90;          // RETAIN_PAGES_DAYS
    int retain_chat_days = 30;           // RETAIN_CHAT_DAYS
    int session_ttl_days = 30;           // SESSION_TTL_DAYS
    std::vector<std::string> extra_hosts;    // HOSTS in bellwick.cfg: more names browsers may use
    std::vector<std::string> extra_origins;  // CORS_ORIGINS in bellwick.cfg: pages elsewhere that may call
};

using environment = std::map<std::string, std::string>;

/// The process environment as a table.
environment process_environment();

/// Resolves the server's settings from the environment, the server reader's
/// table of bellwick.cfg and the defaults. Throws bad_setting.
server_config resolve_server_config(const environment& env, const std::map<std::string, std::string>& cfg,
                                    const std::filesystem::path& data_dir,
                                    const std::filesystem::path& install_dir,
                                    const std::filesystem::path& resource_dir);

/// Loads the server: creates the data folder, reads bellwick.cfg from the
/// install folder and resolves every setting. Throws bad_setting.
server_config load_server_config();

/// The items of a list setting, separated by commas or blanks.
std::vector<std::string> split_list(const std::string& value);

/// Parses a port (1..65535) or day count (0..36500) held by `name`.
int parse_whole_number(const std::string& name, const std::string& value, int min, int max);

}  // namespace bw::config
