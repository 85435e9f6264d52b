#pragma once
// How many I/O threads serve the WebSocket connections.
#include <cstddef>

namespace bw::hub {

/// The I/O threads to use: BW_IO_THREADS when set (1 to 64), else the
/// hardware threads, at most 4.
std::size_t default_io_threads();

}  // namespace bw::hub
