#pragma once
// The development start: the paging server if its port is free, then the
// administration window; no tray, no phone listener, no firewall rule.
#include <chrono>
#include <cstdint>

namespace bw {
class application;
}

namespace host {

/// True when something accepts a TCP connection on 127.0.0.1:`port` within `limit`.
bool portInUse(std::uint16_t port, std::chrono::milliseconds limit = std::chrono::milliseconds(300));

/// Runs the window until it is closed, then keeps serving until SIGINT/SIGTERM
/// when this process started the server. Needs a QApplication.
int runDevStart(bw::application& app, std::uint16_t port);

}  // namespace host
