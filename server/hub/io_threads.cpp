/*
 * Picks the I/O thread count from the environment or the hardware.
 */
#include "server/hub/io_threads.h"

#include "server/config/logging.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace bw::hub {

std::size_t default_io_threads() {
    if (const char* env = std::getenv("BW_IO_THREADS")) {
        char* end = nullptr;
        const long n = std::strtol(env, &end, 10);
        // The whole text must be a number: "8" passes, "8x" and an empty value do not.
        if (end != env && *end == '\0' && n >= 1 && n <= 64) return static_cast<std::size_t>(n);
        logging::get("hub")->warn("BW_IO_THREADS={} is not a number from 1 to 64; using the default", env);
    }
    const unsigned hw = std::thread::hardware_concurrency();
    // hardware_concurrency() returns 0 when the count is unknown.
    return std::clamp<std::size_t>(hw == 0 ? 1 : hw, 1, 4);
}

}  // namespace bw::hub
