#pragma once
// Parsing JSON that comes from outside (clients, peers, plug-ins) with bounds
// on its shape, in time linear in its length: the serialiser and the
// validators recurse once per level, so a deep document could exhaust a
// thread's stack, and an object of many members must not cost the square of
// their number (ordered_json looks every key up among the earlier ones).
#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace bw {

/// Deepest nesting of arrays and objects accepted; real messages use a handful of levels.
inline constexpr std::size_t MAX_JSON_DEPTH = 128;
/// Most members of one object; real objects have dozens.
inline constexpr std::size_t MAX_JSON_MEMBERS = 1000;
/// Most members and elements in one document, all levels together.
inline constexpr std::size_t MAX_JSON_ITEMS = 100'000;

/// Parses `text`; throws nlohmann's parse_error for malformed text, for numbers beyond the range
/// of a double, for nesting deeper than MAX_JSON_DEPTH, an object of more than MAX_JSON_MEMBERS
/// members and more than MAX_JSON_ITEMS items (its `byte` then counts up to the bracket or
/// separator that goes too far). Keys keep the order of the text; of a repeated key the last
/// value counts, in the place of the first.
nlohmann::ordered_json parse_bounded_json(std::string_view text);

}  // namespace bw
