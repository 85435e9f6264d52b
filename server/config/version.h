#pragma once
// The version record of this build.

namespace bw::version {

inline constexpr const char* number = "7.5.0";
inline constexpr int build = 18;
inline constexpr const char* full = "7.5.0 (build 18)";

}  // namespace bw::version
