#pragma once
// Readers of bellwick.cfg (KEY=value lines).
#include <filesystem>
#include <map>
#include <string>

namespace bw::config {

using cfg_table = std::map<std::string, std::string>;

/// The server's reader: UTF-8, keys trimmed and folded to upper case.
cfg_table read_cfg_server(const std::filesystem::path& file);
/// The desktop host's reader: keys keep their letter case.
cfg_table read_cfg_host(const std::filesystem::path& file);

}  // namespace bw::config
