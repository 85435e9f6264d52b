/*
 * Works out the program's folders from environment variables, the executable's location and
 * compile-time defaults, and creates the data folder. resource_dir() builds on install_dir(), so
 * an unpacked tree finds its own resources.
 */
#include "server/config/paths.h"

#include <cstdlib>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#ifndef BELLWICK_SOURCE_DIR
#define BELLWICK_SOURCE_DIR "."
#endif
#ifndef BELLWICK_SHARE_DIR
#define BELLWICK_SHARE_DIR "/usr/share/bellwick"
#endif

namespace bw::config {

namespace fs = std::filesystem;

fs::path data_dir() {
    if (const char* appdata = std::getenv("APPDATA")) return fs::path(appdata) / "Bellwick";
    const char* home = std::getenv("HOME");
    if (!home || !*home) home = std::getenv("USERPROFILE");
    return fs::path(home && *home ? home : ".") / "Bellwick";
}

fs::path install_dir() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && !exe.empty()) return exe.parent_path();
    // Where /proc/self/exe cannot be read, the current directory stands in.
    return fs::current_path(ec);
}

fs::path resource_dir() {
    if (const char* over = std::getenv("BELLWICK_RESOURCES"); over && *over) return over;
    std::error_code ec;
    // An installed tree keeps its resources in share/bellwick beside bin/, wherever it was unpacked.
    const fs::path installed = (install_dir() / ".." / "share" / "bellwick").lexically_normal();
    // The webclient folder is the probe: a share folder without it is passed over.
    if (fs::exists(installed / "webclient", ec)) return installed;
    if (fs::exists(fs::path(BELLWICK_SHARE_DIR) / "webclient", ec)) return BELLWICK_SHARE_DIR;
    return BELLWICK_SOURCE_DIR;
}

fs::path resource_path(const fs::path& relative) { return resource_dir() / relative; }

void create_private_dir(const fs::path& dir) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return;
    if (dir.has_parent_path()) fs::create_directories(dir.parent_path());
    // mkdir sets the mode at creation, so the folder is never open to others first. EEXIST is
    // accepted because another process may create it after the check above.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        throw fs::filesystem_error("cannot create data folder", dir, std::error_code(errno, std::generic_category()));
}

}  // namespace bw::config
