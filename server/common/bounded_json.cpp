#include "server/common/bounded_json.h"

#include <optional>
#include <string>

namespace bw {

namespace {

// Offset of the first bracket that opens level `limit + 1`, outside strings.
std::optional<std::size_t> too_deep_at(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return i;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return std::nullopt;
}

}  // namespace

nlohmann::ordered_json parse_bounded_json(std::string_view text) {
    if (const auto at = too_deep_at(text, MAX_JSON_DEPTH))
        throw nlohmann::ordered_json::parse_error::create(
            101, *at + 1, "nesting deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels", nullptr);
    return nlohmann::ordered_json::parse(text);
}

}  // namespace bw
