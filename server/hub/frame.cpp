/*
 * Turns an event into compact JSON text and wraps it in a WebSocket header, giving one shared
 * frame that many connections can send as it is.
 */
#include "server/hub/frame.h"

#include <nlohmann/json.hpp>

namespace bw::hub {

namespace {

constexpr std::uint8_t OP_TEXT = 0x1;

}  // namespace

std::string make_server_frame(std::uint8_t opcode, std::string_view body) {
    std::string bytes;
    const std::size_t n = body.size();
    // The header takes at most 10 bytes: opcode, length marker and an 8-byte length.
    bytes.reserve(n + 10);
    bytes.push_back(static_cast<char>(0x80 | opcode));
    if (n < 126) {
        bytes.push_back(static_cast<char>(n));
    } else if (n <= 0xFFFF) {
        // A body of 300 bytes (0x012C) is announced as 126, 0x01, 0x2C, high byte first.
        bytes.push_back(static_cast<char>(126));
        bytes.push_back(static_cast<char>(n >> 8));
        bytes.push_back(static_cast<char>(n & 0xFF));
    } else {
        bytes.push_back(static_cast<char>(127));
        for (int i = 7; i >= 0; --i) bytes.push_back(static_cast<char>((std::uint64_t(n) >> (8 * i)) & 0xFF));
    }
    bytes.append(body);
    return bytes;
}

payload make_frame(std::uint8_t opcode, std::string_view body, replace_key key) {
    auto f = std::make_shared<frame>();
    f->bytes = make_server_frame(opcode, body);
    f->header = f->bytes.size() - body.size();
    f->key = key;
    return f;
}

payload serialise(const nlohmann::ordered_json& event, replace_key key) {
    // Invalid UTF-8 in a string becomes the replacement character; the default handler would
    // throw.
    const std::string text = event.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return make_frame(OP_TEXT, text, key);
}

}  // namespace bw::hub
