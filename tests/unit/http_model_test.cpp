// Request validation: the 422 problems a declared model produces.
#include "server/http/model.h"
#include "server/http/router.h"

#include <gtest/gtest.h>

namespace bw::http {
namespace {

// The third value decides what absence means: std::nullopt makes the field required, and a JSON
// value is its default. json(nullptr) is therefore a real default of null, not a missing one.
const model example{"Example",
                    {{"name", field_type::text, std::nullopt},
                     {"count", field_type::integer, json(5)},
                     {"flag", field_type::boolean, json(true)},
                     {"note", field_type::text_or_null, json(nullptr)},
                     {"names", field_type::text_list, json::array()},
                     {"map", field_type::text_map, json::object()}}};

TEST(Model, DefaultsFillAndUndeclaredFieldsDrop) {
    std::vector<problem> problems;
    const auto body = validate_body(example, R"({"name":"x","extra":1})", problems);
    ASSERT_TRUE(body) << problems_to_json(problems).dump();
    // Comparing the dump as text also fixes the key order: fields come out as declared, whatever
    // was sent or filled in.
    EXPECT_EQ(body->dump(), R"({"name":"x","count":5,"flag":true,"note":null,"names":[],"map":{}})");
}

// A string of digits becomes a number and "yes" becomes true. The problem table below shows the
// limits, where "five", 1.5 and "maybe" are refused.
TEST(Model, LaxConversionsTheFrameworkAccepts) {
    std::vector<problem> problems;
    const auto body = validate_body(example, R"({"name":"x","count":"7","flag":"yes","names":["a"],"map":{"3":"Op 3"}})",
                                    problems);
    ASSERT_TRUE(body);
    EXPECT_EQ((*body)["count"], 7);
    EXPECT_EQ((*body)["flag"], true);
    EXPECT_EQ((*body)["map"]["3"], "Op 3");
}

TEST(Model, ProblemsNameTheFieldAndKind) {
    // Each body breaks one rule, so exactly one problem is expected. An empty body and null both
    // count as missing. 18446744073709551615 is the largest unsigned 64-bit value, so it parses as
    // JSON but is too large for a signed 64-bit integer. In the names case, the 1 ending the
    // location is the zero-based index of the bad element.
    static const struct {
        const char* body;
        const char* type;
        const char* loc;
    } cases[] = {
        {"", "missing", R"(["body"])"},
        {"null", "missing", R"(["body"])"},
        {"{", "json_invalid", nullptr},
        {"[1]", "model_attributes_type", R"(["body"])"},
        {R"({"count":1})", "missing", R"(["body","name"])"},
        {R"({"name":5})", "string_type", R"(["body","name"])"},
        {R"({"name":"x","count":"five"})", "int_parsing", R"(["body","count"])"},
        {R"({"name":"x","count":1.5})", "int_from_float", R"(["body","count"])"},
        {R"({"name":"x","count":99999999999999999999})", "int_parsing_size", R"(["body","count"])"},
        {R"({"name":"x","count":18446744073709551615})", "int_parsing_size", R"(["body","count"])"},
        {R"({"name":"x","flag":"maybe"})", "bool_parsing", R"(["body","flag"])"},
        {R"({"name":"x","names":["a",2]})", "string_type", R"(["body","names",1])"},
        {R"({"name":"x","map":[]})", "dict_type", R"(["body","map"])"},
    };
    for (const auto& c : cases) {
        std::vector<problem> problems;
        EXPECT_FALSE(validate_body(example, c.body, problems)) << c.body;
        ASSERT_EQ(problems.size(), 1u) << c.body;
        EXPECT_EQ(problems[0].type, c.type) << c.body;
        // A null loc in the table skips this check, as for the malformed JSON.
        if (c.loc) EXPECT_EQ(problems[0].loc.dump(), c.loc) << c.body;
        const auto detail = problems_to_json(problems)["detail"][0];
        std::vector<std::string> keys;
        // The keys are gathered in iteration order, so the comparison covers their order as well
        // as their presence.
        for (auto it = detail.begin(); it != detail.end(); ++it) keys.push_back(it.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"type", "loc", "msg", "input"}));
    }
}

TEST(Model, AnyObjectBodies) {
    // The third value accepts any JSON object without declared fields. Other JSON types then give
    // dict_type, where a model with fields reports model_attributes_type for an array.
    const model relay{"Relay", {}, true};
    std::vector<problem> problems;
    EXPECT_TRUE(validate_body(relay, R"({"event":"FORCE_DISCONNECT","x":[1]})", problems));
    for (const char* bad : {"[]", "3", "\"s\""}) {
        // Problems are appended to the vector, so it is emptied to make at(0) belong to the
        // current body.
        problems.clear();
        EXPECT_FALSE(validate_body(relay, bad, problems)) << bad;
        EXPECT_EQ(problems.at(0).type, "dict_type") << bad;
    }
    for (const char* absent : {"", "null"}) {
        problems.clear();
        EXPECT_FALSE(validate_body(relay, absent, problems)) << absent;
        EXPECT_EQ(problems.at(0).type, "missing") << absent;
        EXPECT_TRUE(problems.at(0).input.is_null()) << absent;
    }
}

TEST(Model, AnOptionalBodyMayBeLeftOutAndStillChecksWhatIsSent) {
    // The fourth value makes the body itself optional: an empty body and null are treated like {}
    // and the defaults fill in. A body that is sent gets no leniency, so a number for device_id or
    // an array is still refused.
    const model answer{"Answer", {{"device_id", field_type::text, json("")}}, false, true};
    static const struct {
        const char* body;
        const char* validated;  // null: refused
    } cases[] = {
        {"", R"({"device_id":""})"},
        {"null", R"({"device_id":""})"},
        {"{}", R"({"device_id":""})"},
        {R"({"device_id":"tab-1"})", R"({"device_id":"tab-1"})"},
        {R"({"device_id":3})", nullptr},
        {"[]", nullptr},
    };
    for (const auto& c : cases) {
        std::vector<problem> problems;
        const auto body = validate_body(answer, c.body, problems);
        if (c.validated) {
            ASSERT_TRUE(body) << c.body;
            EXPECT_EQ(body->dump(), c.validated) << c.body;
        } else {
            EXPECT_FALSE(body) << c.body;
        }
    }
    // The only field has a default, so the schema has nothing to list as required.
    EXPECT_FALSE(schema_of(answer).contains("required"));
}

TEST(Model, AFieldLeftOutWhenAbsentIsNeitherRequiredNorFilled) {
    // The last value on minutes means that absence is passed on as absence. A caller can then tell
    // "leave it unchanged" from an explicit null, which stays in the result.
    const model update{"Update",
                       {{"label", field_type::text, std::nullopt},
                        {"minutes", field_type::integer_or_null, std::nullopt, true}}};
    std::vector<problem> problems;
    EXPECT_EQ(validate_body(update, R"({"label":"a"})", problems)->dump(), R"({"label":"a"})");
    EXPECT_EQ(validate_body(update, R"({"label":"a","minutes":null})", problems)->dump(),
              R"({"label":"a","minutes":null})");
    EXPECT_EQ(validate_body(update, R"({"label":"a","minutes":4})", problems)->dump(), R"({"label":"a","minutes":4})");
    // Checked before the refused body below, which adds a problem to the same vector.
    EXPECT_TRUE(problems.empty());
    EXPECT_FALSE(validate_body(update, R"({"label":"a","minutes":"x"})", problems));
    // minutes has no default either, yet only label is listed, because the flag lifts the
    // requirement.
    EXPECT_EQ(schema_of(update)["required"], json::array({"label"}));
}

TEST(Query, DecodingAndInvalidEscapes) {
    bool valid = true;
    // Both %20 and + decode to a blank. A key with an empty value and a bare key without '=' are
    // kept as pairs, which makes four.
    const auto pairs = parse_query("note=a%20b+c&limit=5&empty=&x", valid);
    EXPECT_TRUE(valid);
    ASSERT_EQ(pairs.size(), 4u);
    EXPECT_EQ(pairs[0].second, "a b c");
    EXPECT_EQ(pairs[2].second, "");
    parse_query("note=%ZZ", valid);
    EXPECT_FALSE(valid);
    parse_query("note=%FF", valid);
    EXPECT_FALSE(valid) << "not UTF-8";
}

}  // namespace
}  // namespace bw::http
