// Text helpers used on client input.
#include "server/common/clock.h"
#include "server/common/text.h"

#include <gtest/gtest.h>

namespace bw {
namespace {

// Pins the text helpers, which count in code points and not bytes, and the clock helpers, which
// write UTC timestamps and refuse minute offsets they cannot represent.
TEST(Text, FirstCodePointsNeverSplitsASequence) {
    const std::string note = std::string(499, 'a') + "\xC3\xA9" + "\xF0\x9F\xA6\xB7";  // é then 🦷
    // The note has 499 + 1 + 1 = 501 code points in 505 bytes. A cut at 500 bytes would split the
    // two-byte character.
    EXPECT_EQ(text::first_code_points(note, 500), std::string(499, 'a') + "\xC3\xA9");
    EXPECT_EQ(text::first_code_points(note, 501), note);
    EXPECT_EQ(text::code_points(note), 501u);
}

TEST(Text, Utf8Validation) {
    // The rejected cases are a truncated sequence, an overlong slash, a surrogate, a value above
    // U+10FFFF and a byte that UTF-8 never uses.
    static const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"plain", true},           {"\xC3\xA9", true},         {"\xF0\x9F\xA6\xB7", true},
        {"\xC3", false},           {"\xC0\xAF", false},        {"\xED\xA0\x80", false},
        {"\xF4\x90\x80\x80", false}, {"\xFF", false},
    };
    for (const auto& c : cases) EXPECT_EQ(text::is_valid_utf8(c.text), c.valid) << c.text;
}

TEST(Text, TrimAndThousands) {
    EXPECT_EQ(text::trim(" \t abc \n"), "abc");
    // A no-break space in front and an ideographic space behind count as blanks too.
    EXPECT_EQ(text::trim("\xC2\xA0x\xE3\x80\x80"), "x");
    EXPECT_EQ(text::with_thousands(0), "0");
    EXPECT_EQ(text::with_thousands(999), "999");
    EXPECT_EQ(text::with_thousands(12345), "12,345");
    EXPECT_EQ(text::with_thousands(1234567), "1,234,567");
}

TEST(Clock, TimestampForms) {
    using namespace std::chrono;
    const time_point whole = sys_days(year(2026) / 3 / 4) + hours(5) + minutes(6) + seconds(7);
    EXPECT_EQ(format_timestamp(whole), "2026-03-04T05:06:07+00:00");
    EXPECT_EQ(format_timestamp(whole + microseconds(120)), "2026-03-04T05:06:07.000120+00:00");
    // The fraction is cut off, not rounded up to second 8.
    EXPECT_EQ(format_timestamp_seconds(whole + microseconds(999999)), "2026-03-04T05:06:07+00:00");
}

TEST(Clock, MinutesOutsideTheWritableRangeAreRefused) {
    time_point out;
    const auto now = std::chrono::system_clock::now();
    EXPECT_TRUE(add_minutes_checked(now, -10, out));
    EXPECT_FALSE(add_minutes_checked(now, 9'000'000'000'000LL, out));
    EXPECT_FALSE(add_minutes_checked(now, -9'000'000'000'000LL, out));
    // Roughly 10,000 years ahead.
    EXPECT_FALSE(add_minutes_checked(now, 5'300'000'000LL, out)) << "beyond year 9999";
    // With a 64-bit nanosecond clock the range ends in 2262, which 300 years from now passes.
    EXPECT_FALSE(add_minutes_checked(now, 300LL * 365 * 24 * 60, out)) << "beyond the clock's range";
    ASSERT_TRUE(add_minutes_checked(now, 100LL * 365 * 24 * 60, out));
    EXPECT_GT(out, now);
}

}  // namespace
}  // namespace bw
