#pragma once
// Parsing JSON that comes from outside (clients, peers, plug-ins) with a bound on its nesting:
// the serialiser and the validators recurse once per level, so a deep document could exhaust a
// thread's stack.
#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace bw {

/// Deepest nesting of arrays and objects accepted; real messages use a handful of levels.
inline constexpr std::size_t MAX_JSON_DEPTH = 128;

/// Parses `text`; throws nlohmann's parse_error for malformed text, for numbers beyond the range
/// of a double and for nesting deeper than MAX_JSON_DEPTH (its `byte` then counts up to the
/// bracket that goes too deep).
nlohmann::ordered_json parse_bounded_json(std::string_view text);

}  // namespace bw
