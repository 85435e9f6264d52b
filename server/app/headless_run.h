#pragma once
// Serving without a display: the paging server on the calling thread and the
// phone listener beside it, until SIGINT or SIGTERM (the signals must be
// blocked in every thread before this is called: stop_signal_watch). The
// addresses to open are logged, and drawn as QR codes when standard error is
// a terminal.
#include <cstdint>

namespace bw {

class application;

/// 0 after a requested stop, 1 when the server failed.
int run_headless(application& app, std::uint16_t port);

}  // namespace bw
