#pragma once
// Fixed values shared across the server.

namespace bw {

inline constexpr const char* SERVICE_NAME = "Bellwick._bellwick._tcp.local.";
inline constexpr const char* APP_TITLE = "Bellwick Paging Server";

}  // namespace bw
