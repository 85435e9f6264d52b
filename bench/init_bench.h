#pragma once
// How long a new screen waits for INIT with a long page history.
#include <filesystem>

namespace bw::bench {

/// INIT time with `stored` pages of which 20 are open, for each size in turn.
int run_init(const std::filesystem::path& data_dir);

}  // namespace bw::bench
