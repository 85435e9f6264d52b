#pragma once
// Server WebSocket frames, built once and shared by every connection that
// sends them. Immutable once built: any thread may read them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace bw::hub {

/// Events of which only the newest matters: a queued, unsent one is replaced
/// by a newer one of the same kind.
enum class replace_key : std::uint8_t { none = 0, devices_update = 1, device_stats = 2 };

/// One complete WebSocket frame (server frames are not masked).
struct frame {
    std::string bytes;        // header and payload
    std::size_t header = 0;   // length of the header in `bytes`
    replace_key key = replace_key::none;
    std::string_view text() const { return std::string_view(bytes).substr(header); }
};
using payload = std::shared_ptr<const frame>;

/// Builds one unmasked server frame (FIN set) of `opcode` around `body`.
std::string make_server_frame(std::uint8_t opcode, std::string_view body);

/// The shared frame of `opcode` around `body`.
payload make_frame(std::uint8_t opcode, std::string_view body, replace_key key = replace_key::none);

/// Serialises and frames `event` as one text message, once for all recipients.
payload serialise(const nlohmann::ordered_json& event, replace_key key = replace_key::none);

}  // namespace bw::hub
