#include "server/config/cfg_file.h"

#include "server/common/text.h"

#include <fstream>
#include <system_error>

namespace bw::config {

namespace {

// Applies the line rule to one line; false when the line is not text.
bool apply_line(std::string_view line, bool fold_keys, bool require_utf8, cfg_table& table) {
    if (require_utf8 && !text::is_valid_utf8(line)) return false;
    const std::string stripped = text::trim(line);
    if (stripped.empty() || stripped[0] == '#') return true;
    const auto eq = stripped.find('=');
    if (eq == std::string::npos) return true;
    std::string key = text::trim(stripped.substr(0, eq));
    if (fold_keys) key = text::to_upper(key);
    table[key] = text::trim(stripped.substr(eq + 1));
    return true;
}

// Reads every line (ended by LF, CR LF or a lone CR); stops silently at the
// first line that cannot be read or (for UTF-8) decoded, keeping what was read.
cfg_table read_lines(const std::filesystem::path& file, bool fold_keys, bool require_utf8) {
    cfg_table table;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return table;
    std::ifstream in(file, std::ios::binary);
    if (!in) return table;
    std::string chunk;
    bool first = true;
    while (std::getline(in, chunk)) {
        if (first && chunk.rfind("\xEF\xBB\xBF", 0) == 0 && !require_utf8) chunk.erase(0, 3);
        first = false;
        std::string_view rest(chunk);
        for (;;) {
            const auto cr = rest.find('\r');
            if (!apply_line(rest.substr(0, cr), fold_keys, require_utf8, table)) return table;
            if (cr == std::string_view::npos) break;
            rest.remove_prefix(cr + 1);
        }
    }
    return table;
}

}  // namespace

cfg_table read_cfg_server(const std::filesystem::path& file) { return read_lines(file, true, true); }

cfg_table read_cfg_host(const std::filesystem::path& file) { return read_lines(file, false, false); }

}  // namespace bw::config
