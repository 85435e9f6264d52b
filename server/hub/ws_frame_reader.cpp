/*
 * Decodes the bytes collected by feed into events, one frame per pass of the loop in next.
 * consumed_ moves past a frame once it is unmasked; a frame cut short leaves it in place and is
 * parsed again from its first byte on a later call. Data frames gather in message_ until one has
 * the fin bit, while control frames return at once, even between fragments. A fault sets failed_,
 * which stops both feed and next for good.
 */
#include "server/hub/ws_frame_reader.h"

#include "server/common/text.h"

namespace bw::hub {

namespace {

constexpr std::uint8_t OP_CONTINUATION = 0x0, OP_TEXT = 0x1, OP_BINARY = 0x2, OP_CLOSE = 0x8, OP_PING = 0x9,
                       OP_PONG = 0xA;

ws_frame_reader::event failure(std::uint16_t code) { return {ws_frame_reader::kind::error, {}, code}; }

// 1004, 1005 and 1006 must not appear in a close frame; next itself reports 1005 for a close
// without a code.
bool valid_close_code(std::uint16_t code) {
    if (code >= 3000 && code <= 4999) return true;
    return code >= 1000 && code <= 1014 && code != 1004 && code != 1005 && code != 1006;
}

}  // namespace

std::optional<ws_frame_reader::event> ws_frame_reader::next() {
    if (failed_) return std::nullopt;
    for (;;) {
        const std::string_view in = std::string_view(input_).substr(consumed_);
        // compact runs before the return, so parsed bytes are dropped when input runs short, not
        // after each frame.
        if (in.size() < 2) return compact(), std::nullopt;
        const auto b0 = static_cast<std::uint8_t>(in[0]);
        const auto b1 = static_cast<std::uint8_t>(in[1]);
        const bool fin = b0 & 0x80;
        const std::uint8_t opcode = b0 & 0x0F;
        std::size_t header = 2;
        std::uint64_t length = b1 & 0x7F;
        if ((b0 & 0x70) || !(b1 & 0x80)) return failed_ = true, failure(1002);  // reserved bits, unmasked
        if (length == 126) {
            if (in.size() < 4) return compact(), std::nullopt;
            // Big-endian: bytes 0x01 0x2C give 1 * 256 + 44 = 300.
            length = (std::uint64_t(std::uint8_t(in[2])) << 8) | std::uint8_t(in[3]);
            header = 4;
        } else if (length == 127) {
            if (in.size() < 10) return compact(), std::nullopt;
            length = 0;
            for (int i = 0; i < 8; ++i) length = (length << 8) | std::uint8_t(in[2 + i]);
            header = 10;
        }
        const bool control = opcode & 0x8;
        if (control && (!fin || length > 125)) return failed_ = true, failure(1002);
        if (!control && opcode != OP_CONTINUATION && opcode != OP_TEXT && opcode != OP_BINARY)
            return failed_ = true, failure(1002);
        if (control && opcode != OP_CLOSE && opcode != OP_PING && opcode != OP_PONG)
            return failed_ = true, failure(1002);
        if (!control && length + message_.size() > max_message_) return failed_ = true, failure(1009);
        if (in.size() < header + 4 + length) return compact(), std::nullopt;

        const char* mask = in.data() + header;
        std::string data(in.substr(header + 4, length));
        // The four key bytes repeat: payload byte 5 is XORed with key byte 5 % 4 = 1.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(data[i] ^ mask[i % 4]);
        consumed_ += header + 4 + length;

        if (opcode == OP_PING) return event{kind::ping, std::move(data), 0};
        if (opcode == OP_PONG) return event{kind::pong, std::move(data), 0};
        if (opcode == OP_CLOSE) {
            // One byte cannot hold the two-byte code, while an empty payload is valid and reports
            // 1005.
            if (data.size() == 1) return failed_ = true, failure(1002);
            std::uint16_t code = 1005;
            if (data.size() >= 2) {
                code = static_cast<std::uint16_t>((std::uint8_t(data[0]) << 8) | std::uint8_t(data[1]));
                if (!valid_close_code(code)) return failed_ = true, failure(1002);
                data.erase(0, 2);
                if (!text::is_valid_utf8(data)) return failed_ = true, failure(1002);
            }
            return event{kind::close, std::move(data), code};
        }
        // Continuations carry no type, so message_opcode_ keeps the first frame's. Nonzero also
        // means a message is open, which a continuation needs and a new data frame forbids.
        if (opcode == OP_CONTINUATION) {
            if (message_opcode_ == 0) return failed_ = true, failure(1002);
        } else {
            if (message_opcode_ != 0) return failed_ = true, failure(1002);
            message_opcode_ = opcode;
        }
        message_ += data;
        if (!fin) continue;
        const bool is_text = message_opcode_ == OP_TEXT;
        // Checked on the whole message, since a character may be split between fragments.
        if (is_text && !text::is_valid_utf8(message_)) return failed_ = true, failure(1007);
        event done{is_text ? kind::text : kind::binary, std::move(message_), 0};
        // A moved-from string has unspecified content, and leftovers would join the next message.
        message_.clear();
        message_.shrink_to_fit();
        message_opcode_ = 0;
        return done;
    }
}

// Drops parsed bytes; an idle connection keeps no buffer.
void ws_frame_reader::compact() {
    if (consumed_ == 0) return;
    // Shifts the bytes in input_, so views into it are invalid afterwards.
    input_.erase(0, consumed_);
    consumed_ = 0;
    if (input_.empty()) {
        input_.clear();
        input_.shrink_to_fit();
    }
}

}  // namespace bw::hub
