#pragma once
// Many light WebSocket clients on loopback, served by a few threads: for
// tests and the benchmark that need hundreds of screens at once.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace bw::test {

class ws_crowd {
public:
    /// Called on a crowd thread for every text message of client `index`.
    using text_handler = std::function<void(std::size_t index, std::string_view text)>;
    enum class leave { clean, drop, reset };

    ws_crowd(std::uint16_t port, text_handler on_text, std::size_t threads = 2);
    ~ws_crowd();
    ws_crowd(const ws_crowd&) = delete;
    ws_crowd& operator=(const ws_crowd&) = delete;

    /// Opens one connection to `target` (blocking handshake); its index, or
    /// nothing when the handshake failed.
    std::optional<std::size_t> connect(const std::string& target = "/ws");
    /// Sends one masked text frame; false when the connection is gone.
    bool send(std::size_t index, std::string_view text);
    /// Ends connection `index`: a close handshake, a dropped socket or a reset.
    void leave_as(std::size_t index, leave how);
    /// True once the server closed connection `index` (or it failed).
    bool closed(std::size_t index) const;
    /// The close code the server sent, 0 when none.
    int close_code(std::size_t index) const;
    /// Connections the server has closed on its own.
    std::size_t closed_by_server() const { return closed_by_server_.load(); }

private:
    struct impl;
    std::unique_ptr<impl> impl_;
    std::atomic<std::size_t> closed_by_server_{0};
};

}  // namespace bw::test
