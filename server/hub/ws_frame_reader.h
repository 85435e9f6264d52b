#pragma once
// Parses the frames a WebSocket client sends (always masked) into messages
// and control frames, one event at a time. No extensions are negotiated.
// Protocol faults end the connection with 1002, a text message that is not
// UTF-8 with 1007, a message over the limit with 1009.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bw::hub {

class ws_frame_reader {
public:
    enum class kind { text, binary, ping, pong, close, error };
    struct event {
        kind what;
        std::string data;     // message text, control payload or close reason
        std::uint16_t code;   // close code received (1005 when none), or the code to close with on error
    };

    explicit ws_frame_reader(std::size_t max_message) : max_message_(max_message) {}

    /// Appends bytes read from the socket; once failed, drops them.
    void feed(std::string_view bytes) {
        if (!failed_) input_.append(bytes);
    }
    /// The next complete event, or nothing until more bytes arrive. After an
    /// error event the reader stays failed.
    std::optional<event> next();
    /// True after an error event: nothing more is parsed.
    bool failed() const { return failed_; }
    /// True when no byte waits to be parsed.
    bool idle() const { return input_.size() == consumed_; }

private:
    void compact();

    std::size_t max_message_;
    std::string input_;      // bytes received and not yet parsed (from consumed_)
    std::size_t consumed_ = 0;
    std::string message_;    // fragments of the data message being assembled
    int message_opcode_ = 0; // 0 while no fragmented message is open
    bool failed_ = false;
};

}  // namespace bw::hub
