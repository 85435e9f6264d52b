#pragma once
// Fixed values shared across the server.
#include <chrono>

namespace bw {

inline constexpr std::chrono::seconds PING_INTERVAL{60};
inline constexpr std::chrono::seconds WARNING_AFTER{70};
inline constexpr std::chrono::seconds OFFLINE_AFTER{90};
inline constexpr const char* SERVICE_NAME = "Bellwick._bellwick._tcp.local.";
inline constexpr const char* APP_TITLE = "Bellwick Paging Server";

}  // namespace bw
