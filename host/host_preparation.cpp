/*
 * Picks the database folder and fills in the database and port variables; the environment wins
 * over the cfg file, and that over port 8000.
 */
#include "host/host_preparation.h"

#include "server/config/cfg_file.h"

#include <cstdlib>
#include <system_error>

namespace host {

namespace {

bool isSet(const char* name) { return std::getenv(name) != nullptr; }

// Windows overwrites here while setenv with 0 does not, so callers test isSet first to keep an
// existing value on both.
void setEnv(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    ::setenv(name, value.c_str(), 0);
#endif
}

}  // namespace

PreparedHost prepareHost(const std::filesystem::path& installDir, const std::filesystem::path& dataDir) {
    const auto cfg = bw::config::read_cfg_host(installDir / "bellwick.cfg");

    std::error_code ec;
    std::filesystem::create_directories(dataDir, ec);
    // An already existing folder is no error for create_directories; !ec is tested first because
    // is_directory resets ec.
    const bool usable = !ec && std::filesystem::is_directory(dataDir, ec);
    PreparedHost prepared{usable ? dataDir : installDir, {}};

    if (!isSet("BELLWICK_DB")) setEnv("BELLWICK_DB", (prepared.databaseFolder / "bellwick.db").string());
    if (!isSet("BELLWICK_PORT")) {
        const auto port = cfg.find("PORT");
        setEnv("BELLWICK_PORT", port != cfg.end() ? port->second : std::string("8000"));
    }
    prepared.portText = std::getenv("BELLWICK_PORT");
    return prepared;
}

}  // namespace host
