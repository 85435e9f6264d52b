#pragma once
// Serving without a display: the paging server on the calling thread and the
// phone listener beside it, until SIGINT or SIGTERM (the signals must be
// blocked in every thread before this is called). The addresses to open are
// logged, and drawn as QR codes when standard error is a terminal.
#include <cstdint>

namespace bw {
class application;
}

namespace host {

/// 0 after a requested stop, 1 when the server failed.
int runHeadless(bw::application& app, std::uint16_t port);

}  // namespace host
