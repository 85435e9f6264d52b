#pragma once
// WebSocket frames as a client sends them (masked), for test clients.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bw::test {

/// One masked frame: `first` is the first byte (FIN and opcode), the length
/// field says `declared` bytes (the payload's size unless given), the mask is
/// fixed.
std::string masked_frame(std::uint8_t first, std::string_view payload, std::size_t declared = SIZE_MAX);

}  // namespace bw::test
