#pragma once
// A screen that registers and then never reads again, for tests and the
// benchmark of slow readers.
#include <cstdint>
#include <string>

namespace bw::test {

/// A raw loopback WebSocket client with a small receive buffer: once it has
/// registered it reads nothing, so the server's writes to it soon make no
/// progress. Closing it (destruction) lets the server see it gone.
class stalled_screen {
public:
    stalled_screen(std::uint16_t port, const std::string& device_id);
    ~stalled_screen();
    stalled_screen(const stalled_screen&) = delete;
    stalled_screen& operator=(const stalled_screen&) = delete;

    /// True when the handshake and the REGISTER went through.
    bool connected() const { return connected_; }

private:
    bool upgraded();
    bool write_all(const std::string& bytes);

    int fd_ = -1;
    bool connected_ = false;
};

}  // namespace bw::test
