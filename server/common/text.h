#pragma once
// Small text helpers: trimming, ASCII case, UTF-8 checks and code-point cuts.
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

namespace bw::text {

/// Removes Unicode white space (ASCII and the common wide forms) from both ends.
std::string trim(std::string_view s);
/// Removes spaces and tabs (and nothing else) from both ends, as header
/// values are trimmed.
std::string_view trim_blanks(std::string_view s);
/// Lower-cases ASCII letters; other bytes are kept as they are.
std::string to_lower(std::string_view s);
/// Upper-cases every character, like the text type's own upper-casing for
/// Latin letters; other bytes are kept as they are.
std::string to_upper(std::string_view s);
/// True when `s` is well-formed UTF-8.
bool is_valid_utf8(std::string_view s);
/// Number of Unicode code points in well-formed UTF-8 text.
std::size_t code_points(std::string_view s);
/// The first `n` code points of well-formed UTF-8 text.
std::string first_code_points(std::string_view s, std::size_t n);
/// `text` cut to its first 200 characters and quoted for a log line, with
/// quotes, backslashes and control characters escaped: text from outside
/// never forges or breaks a record.
std::string quote_for_log(std::string_view text);
/// Joins an integer with commas between groups of three digits (12,345).
std::string with_thousands(long long n);

/// `s` read as a whole number of type `T` in decimal: every character used,
/// no blanks, a sign only where `T` has one; absent when it does not fit.
template <class T>
std::optional<T> parse_number(std::string_view s) {
    T n{};
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return n;
}

}  // namespace bw::text
