#pragma once
// What the desktop host settles before it loads the server: the data folder,
// and defaults for BELLWICK_DB and BELLWICK_PORT where the environment has none.
#include <filesystem>
#include <string>

namespace host {

struct PreparedHost {
    std::filesystem::path databaseFolder;  // the data folder, or the install folder when it cannot be made
    std::string portText;                  // BELLWICK_PORT after preparation
};

/// Reads `installDir`/bellwick.cfg with the host reader (only the key PORT,
/// in capitals), creates `dataDir` and sets the two environment defaults.
PreparedHost prepareHost(const std::filesystem::path& installDir, const std::filesystem::path& dataDir);

}  // namespace host
