// Parsing outside JSON: nesting, member and item bounds, key order, repeated keys.
#include "server/common/bounded_json.h"

#include <gtest/gtest.h>

#include <string>

namespace bw {
namespace {

using json = nlohmann::ordered_json;

// object_of(2) gives {"k0":0,"k1":1}; the keys differ, so no member is lost as a repeat.
std::string object_of(std::size_t members) {
    std::string text = "{";
    for (std::size_t i = 0; i < members; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    return text + "}";
}

std::string array_of(std::size_t items) {
    std::string text = "[";
    for (std::size_t i = 0; i < items; ++i) text += i ? ",0" : "0";
    return text + "]";
}

// Where the parser gives up: the `byte` of its error (one-based), or 0 when it reads the text.
std::size_t refused_at(const std::string& text) {
    // Other exception types are not caught and fail the calling test, so a refusal must arrive as
    // parse_error.
    try {
        parse_bounded_json(text);
        return 0;
    } catch (const json::parse_error& e) {
        return e.byte;
    }
}

TEST(BoundedJson, ReadsLikeTheLibraryAndKeepsKeyOrder) {
    // 18446744073709551615 is the largest unsigned 64-bit integer; printing it back exactly shows
    // it was not turned into a double.
    static const char* const texts[] = {
        R"({"z":1,"a":[true,false,null],"m":{"y":"\u00e9","b":-2.5e3},"n":18446744073709551615})",
        R"([{},[],"",0,-1,1.5,{"a":{"b":{"c":[1,[2,[3]]]}}}])",
        R"("just text")",
        "42",
    };
    for (const char* text : texts) {
        const json parsed = parse_bounded_json(text);
        EXPECT_EQ(parsed, json::parse(text)) << text;
        EXPECT_EQ(parsed.dump(), json::parse(text).dump()) << "same order: " << text;
    }
}

// Key a stays ahead of b although its final value arrives after b. The inner x changes type as
// well, from a number to an array.
TEST(BoundedJson, ARepeatedKeyKeepsItsFirstPlaceAndTheLastValue) {
    const json parsed = parse_bounded_json(R"({"a":1,"b":{"x":1,"x":[2]},"a":3,"c":4})");
    EXPECT_EQ(parsed.dump(), R"({"a":3,"b":{"x":[2]},"c":4})");
    EXPECT_EQ(parsed.dump(), json::parse(R"({"a":1,"b":{"x":1,"x":[2]},"a":3,"c":4})").dump());
}

TEST(BoundedJson, ObjectsAndDocumentsBeyondTheBoundsAreRefusedWhereTheyGoTooFar) {
    // Keys count from zero, so the one member too many is k1000. The search text below is tied to
    // a bound of 1000: with another bound that key would not be the last.
    const std::string members_over = object_of(MAX_JSON_MEMBERS + 1);
    const std::string items_over = array_of(MAX_JSON_ITEMS + 1);
    std::string nested_members = "[";  // the bound is per object: many small objects are fine
    // This makes 80,000 members in the document but 400 in any one object.
    for (int i = 0; i < 200; ++i) nested_members += (i ? "," : "") + object_of(400);
    nested_members += "]";
    static const struct {
        const char* name;
        std::string text;
        std::size_t at;  // one-based, 0: read
    } cases[] = {
        {"members at the bound", object_of(MAX_JSON_MEMBERS), 0},
        {"members over the bound", members_over, members_over.rfind(",\"k1000\"") + 1},
        {"an array of many items is no object", array_of(MAX_JSON_ITEMS), 0},
        {"items over the bound", items_over, items_over.rfind(',') + 1},
        {"many objects within the bound", nested_members, 0},
        {"commas inside strings and nested arrays", R"({"a":"x,y,z","b":[1,2,3,4]})", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(refused_at(c.text), c.at) << c.name;
}

TEST(BoundedJson, NestingAndNumberBoundsStay) {
    EXPECT_EQ(refused_at(std::string(MAX_JSON_DEPTH, '[') + std::string(MAX_JSON_DEPTH, ']')), 0u);
    // The refusal falls on the first opening bracket beyond the bound, not on a closing one.
    EXPECT_EQ(refused_at(std::string(MAX_JSON_DEPTH + 1, '[') + std::string(MAX_JSON_DEPTH + 1, ']')),
              MAX_JSON_DEPTH + 1);
    // 1e400 is too large for a double. Counting from one, its leading 1 is character 9 of the
    // text.
    EXPECT_EQ(refused_at(R"({"n":[1,1e400]})"), 9u) << "the number's first character";
    EXPECT_GT(refused_at(R"({"a":1,})"), 0u) << "malformed";
    EXPECT_GT(refused_at("{\"a\":\"\xff\"}"), 0u) << "strings must be UTF-8";
    EXPECT_GT(refused_at("[1] x"), 0u) << "nothing may follow the value";
}

}  // namespace
}  // namespace bw
