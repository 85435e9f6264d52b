#pragma once
// Where Bellwick keeps its files.
#include <filesystem>

namespace bw::config {

/// `Bellwick` inside $APPDATA, else inside the home folder.
std::filesystem::path data_dir();
/// The folder of the running executable.
std::filesystem::path install_dir();
/// Read-only resources (webclient/, assets/): $BELLWICK_RESOURCES when set,
/// else share/bellwick beside the executable's folder, else the configured
/// share folder, else the source tree this was built from.
std::filesystem::path resource_dir();
/// `relative` joined onto the resource folder.
std::filesystem::path resource_path(const std::filesystem::path& relative);
/// Creates `dir` and its parents; a new leaf folder is made user-only (0700).
void create_private_dir(const std::filesystem::path& dir);

}  // namespace bw::config
