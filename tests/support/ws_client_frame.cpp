/*
 * Builds one frame as a byte string: first byte, mask bit with the length in its shortest form,
 * four mask bytes, then the payload XORed with them.
 */
#include "tests/support/ws_client_frame.h"

namespace bw::test {

std::string masked_frame(std::uint8_t first, std::string_view payload, std::size_t declared) {
    static const unsigned char mask[4] = {0x01, 0x7f, 0x33, 0xc4};
    // Affects only the length field; the payload below is appended whole.
    const std::uint64_t n = declared == SIZE_MAX ? payload.size() : declared;
    std::string f(1, static_cast<char>(first));
    if (n < 126) {
        f.push_back(static_cast<char>(0x80 | n));
    } else if (n <= 0xFFFF) {
        // 300 bytes give 0xFE 0x01 0x2C.
        f.push_back(static_cast<char>(0x80 | 126));
        f.push_back(static_cast<char>(n >> 8));
        f.push_back(static_cast<char>(n & 0xFF));
    } else {
        f.push_back(static_cast<char>(0x80 | 127));
        for (int i = 7; i >= 0; --i) f.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    }
    f.append(reinterpret_cast<const char*>(mask), 4);
    for (std::size_t i = 0; i < payload.size(); ++i) f.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
    return f;
}

}  // namespace bw::test
