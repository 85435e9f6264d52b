#pragma once
// Page fan-out to many screens, the reconnect storm and the floor of a bare write loop.
#include <cstddef>
#include <filesystem>

namespace bw::bench {

struct fanout_options {
    std::size_t screens = 500;
    std::size_t pages = 2000;
    std::size_t in_flight = 8;
    std::filesystem::path data_dir;
};

/// Prints the figures; 0 when nothing was lost and no screen was closed.
int run_fanout(const fanout_options& options);

}  // namespace bw::bench
