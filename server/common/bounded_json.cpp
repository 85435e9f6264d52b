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

using json = nlohmann::ordered_json;

// Finds where the parser gives up on `text`; every other event is accepted as is.
struct failure_locator final : nlohmann::json_sax<json> {
    std::size_t byte = 0;  // characters read when it gave up, `token` included
    std::string token;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t position, const std::string& last_token,
                     const nlohmann::detail::exception&) override {
        byte = position;
        token = last_token;
        return false;
    }
};

}  // namespace

nlohmann::ordered_json parse_bounded_json(std::string_view text) {
    if (const auto at = too_deep_at(text, MAX_JSON_DEPTH))
        throw json::parse_error::create(
            101, *at + 1, "nesting deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels", nullptr);
    try {
        return json::parse(text);
    } catch (const json::out_of_range&) {
        // A number beyond double's range (1e400) is malformed input here like any other.
        failure_locator where;
        json::sax_parse(text, &where);
        // `byte` is one-based, like the parser's own errors: here it names the number's first character.
        const std::size_t first = where.byte - where.token.size() + 1;
        throw json::parse_error::create(101, first, "number overflow parsing '" + where.token + "'", nullptr);
    }
}

}  // namespace bw
