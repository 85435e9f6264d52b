/*
 * Works on UTF-8 text byte by byte, without a locale. Trimming peels one white-space character at
 * a time off either end, matching whole byte sequences. Counting and cutting rely on continuation
 * bytes having 10 as their top two bits, so they find character starts without decoding. Log
 * quoting runs the validator first to choose how it may cut.
 */
#include "server/common/text.h"

#include <cstdint>
#include <cstdio>

namespace bw::text {

namespace {

// Length of the white-space character at the start of `s`, or 0.
std::size_t space_at(std::string_view s) {
    if (s.empty()) return 0;
    const auto c = static_cast<unsigned char>(s[0]);
    // Besides space and tab to carriage return, the ASCII separators 0x1c to 0x1f count as white
    // space, which isspace() in the C locale does not accept.
    if (c == ' ' || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f)) return 1;
    // U+0085 (next line) and U+00A0 (no-break space).
    if (c == 0xc2 && s.size() >= 2 && (static_cast<unsigned char>(s[1]) == 0x85 || static_cast<unsigned char>(s[1]) == 0xa0))
        return 2;
    if (s.size() >= 3) {
        const auto c1 = static_cast<unsigned char>(s[1]);
        const auto c2 = static_cast<unsigned char>(s[2]);
        if (c == 0xe1 && c1 == 0x9a && c2 == 0x80) return 3;                       // U+1680
        // The spaces U+2000 to U+200A, the line and paragraph separators U+2028 and U+2029, and
        // U+202F.
        if (c == 0xe2 && c1 == 0x80 && (c2 <= 0x8a || c2 == 0xa8 || c2 == 0xa9 || c2 == 0xaf)) return 3;
        if (c == 0xe2 && c1 == 0x81 && c2 == 0x9f) return 3;                       // U+205F
        if (c == 0xe3 && c1 == 0x80 && c2 == 0x80) return 3;                       // U+3000
    }
    return 0;
}

// Length of the white-space character that ends `s`, or 0.
std::size_t space_before_end(std::string_view s) {
    for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
        const auto tail = s.substr(s.size() - len);
        // The match must fill the whole tail. For a text ending in e2 80 89 the one-byte and
        // two-byte tails match nothing, and the three-byte tail gives 3.
        if (space_at(tail) == len) return len;
    }
    return 0;
}

}  // namespace

std::string trim(std::string_view s) {
    while (std::size_t n = space_at(s)) s.remove_prefix(n);
    while (std::size_t n = space_before_end(s)) s.remove_suffix(n);
    return std::string(s);
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::string to_lower(std::string_view s) {
    std::string out(s);
    for (auto& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

std::string to_upper(std::string_view s) {
    std::string out(s);
    for (auto& ch : out)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return out;
}

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len;
        std::uint32_t cp;
        if (c < 0x80) { ++i; continue; }
        // Lead bytes c0 and c1 could only start overlong forms of ASCII, so two-byte sequences
        // begin at c2 and need no range check below.
        if (c >= 0xc2 && c <= 0xdf) { len = 2; cp = c & 0x1f; }
        else if (c >= 0xe0 && c <= 0xef) { len = 3; cp = c & 0x0f; }
        else if (c >= 0xf0 && c <= 0xf4) { len = 4; cp = c & 0x07; }
        else return false;
        // A sequence cut off by the end of the text fails here, before its missing bytes would be
        // read.
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3f);
        }
        // Rejects overlong forms, surrogates and values past U+10FFFF: e0 80 80 decodes to 0,
        // below 0x800, and ed a0 80 decodes to the surrogate 0xd800.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
            (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += len;
    }
    return true;
}

std::size_t code_points(std::string_view s) {
    std::size_t n = 0;
    for (char ch : s)
        if ((static_cast<unsigned char>(ch) & 0xc0) != 0x80) ++n;
    return n;
}

std::string first_code_points(std::string_view s, std::size_t n) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xc0) != 0x80) {
            // The cut falls just before the lead byte of character n + 1, so no sequence is split:
            // "aéb" with n = 2 stops at byte 3 and returns "aé".
            if (seen == n) return std::string(s.substr(0, i));
            ++seen;
        }
    }
    return std::string(s);
}

std::string with_thousands(long long n) {
    std::string digits = std::to_string(n < 0 ? -n : n);
    std::string out;
    // The leading group takes the one to three digits left over: 12345 has 5 % 3 = 2, giving "12"
    // and then ",345".
    const std::size_t first = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
    out += digits.substr(0, first);
    for (std::size_t i = first; i < digits.size(); i += 3) out += "," + digits.substr(i, 3);
    return n < 0 ? "-" + out : out;
}

std::string quote_for_log(std::string_view text) {
    // Code points can only be counted in well-formed text; anything else is cut at 200 bytes.
    const std::string head = text::is_valid_utf8(text) ? text::first_code_points(text, 200) : std::string(text.substr(0, 200));
    const bool has_single = head.find('\'') != std::string::npos;
    // Double quotes are used only when the text has a single quote and no double one; with both
    // present, single quotes enclose it and the inner ones are escaped.
    const char quote = has_single && head.find('"') == std::string::npos ? '"' : '\'';
    std::string out(1, quote);
    for (const char c : head) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\\' || c == quote) {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20 || u == 0x7f) {
            // Room for a backslash, x, two hex digits and the terminating null.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", u);
            out += hex;
        } else {
            out += c;
        }
    }
    out += quote;
    return out;
}

}  // namespace bw::text
