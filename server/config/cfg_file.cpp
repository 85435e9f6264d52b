#include "server/config/cfg_file.h"

#include "server/common/text.h"

#include <fstream>
#include <system_error>

namespace bw::config {

namespace {

// Applies the line rule to every line; stops silently at the first line that
// cannot be read or (for UTF-8) decoded, keeping what was read before.
cfg_table read_lines(const std::filesystem::path& file, bool fold_keys, bool require_utf8) {
    cfg_table table;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return table;
    std::ifstream in(file, std::ios::binary);
    if (!in) return table;
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        if (first && line.rfind("\xEF\xBB\xBF", 0) == 0 && !require_utf8) line.erase(0, 3);
        first = false;
        if (require_utf8 && !text::is_valid_utf8(line)) break;
        const std::string stripped = text::trim(line);
        if (stripped.empty() || stripped[0] == '#') continue;
        const auto eq = stripped.find('=');
        if (eq == std::string::npos) continue;
        std::string key = text::trim(stripped.substr(0, eq));
        if (fold_keys) key = text::to_upper(key);
        table[key] = text::trim(stripped.substr(eq + 1));
    }
    return table;
}

}  // namespace

cfg_table read_cfg_server(const std::filesystem::path& file) { return read_lines(file, true, true); }

cfg_table read_cfg_host(const std::filesystem::path& file) { return read_lines(file, false, false); }

}  // namespace bw::config
