#pragma once
// A working day compressed: screens staying, screens coming and going, pages
// raised and acknowledged; samples of the server's memory and descriptors.
#include <filesystem>

namespace bw::bench {

struct soak_options {
    int minutes = 12;
    std::filesystem::path data_dir;
};

/// Prints the samples and figures; 0 when nothing was lost, repeated or reordered.
int run_soak(const soak_options& options);

}  // namespace bw::bench
