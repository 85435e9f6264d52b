/*
 * Pins down what counts as a staff user name and a PIN, and how PIN digests are made and matched.
 * Names are normalised first and judged in that form, whereas PINs are judged exactly as given.
 * The first two tests run tables of cases; the third compares a fresh digest with one in the older
 * form, which must be reported as outdated and still match its PIN.
 */
#include "server/api/users.h"
#include "server/common/crypto.h"

#include <gtest/gtest.h>

namespace bw::api {
namespace {

TEST(StaffUserRules, UserNamesAreUpperCasedThenTrimmed) {
    static const struct {
        const char* given;
        const char* stored;
        bool valid;
    } cases[] = {
        {" abc ", "ABC", true},
        {"aBc", "ABC", true},
        {"\tx1z\n", "X1Z", true},
        {"a c", "A C", true},            // any characters, inner space included
        {"€1z", "€1Z", true},            // three code points, five bytes
        {"abcd", "ABCD", false},
        {"ab", "AB", false},
        {"   ", "", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        const std::string stored = normalise_username(c.given);
        EXPECT_EQ(stored, c.stored) << "'" << c.given << "'";
        // Validity is asked of the normalised name: \" abc \" has five characters as given but
        // passes as the three of \"ABC\".
        EXPECT_EQ(valid_username(stored), c.valid) << "'" << c.given << "'";
    }
}

// Nothing is trimmed here, so a space before or after the digits makes the PIN invalid.
TEST(StaffUserRules, PinIsSixAsciiDigits) {
    static const struct {
        const char* pin;
        bool valid;
    } cases[] = {
        {"123456", true},   {"000000", true},   {"12345", false},   {"1234567", false},
        {"12345a", false},  {" 12345", false},  {"123456 ", false}, {"", false},
        {"١٢٣٤٥٦", false},  // Arabic-Indic digits are not PIN digits
        {"12 456", false},
    };
    for (const auto& c : cases) EXPECT_EQ(valid_pin(c.pin), c.valid) << "'" << c.pin << "'";
}

TEST(StaffUserRules, PinDigestsAreSaltedArgon2idAndEarlierSha256DigestsStillMatch) {
    const std::string digest = pin_hash("123456");
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(digest.rfind("$argon2id$", 0), 0u) << digest;
    // Because of the salt, a stored digest can't be checked by hashing the PIN again and
    // comparing; that takes pin_matches.
    EXPECT_NE(digest, pin_hash("123456")) << "salted: the same PIN gives another digest";
    EXPECT_FALSE(crypto::pin_digest_outdated(digest));
    // Rows stored by earlier versions hold exactly this form.
    const std::string earlier = "8d969eef6ecad3c29a3a629280e686cf0c3f5d5a86aff3ca12020c923adc6c92";
    EXPECT_TRUE(crypto::pin_digest_outdated(earlier));
    static const struct {
        const std::string* stored;
        const char* pin;
        bool matches;
    } cases[] = {{&digest, "123456", true}, {&digest, "123457", false}, {&digest, "", false},
                 {&earlier, "123456", true}, {&earlier, "654321", false}};
    for (const auto& c : cases) EXPECT_EQ(crypto::pin_matches(*c.stored, c.pin), c.matches) << *c.stored << " " << c.pin;
}

}  // namespace
}  // namespace bw::api
