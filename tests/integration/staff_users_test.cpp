// Staff user administration through real HTTP: create, update, delete, listings.
#include "tests/support/test_server.h"

#include "server/common/crypto.h"

#include <gtest/gtest.h>

namespace bw::test {
namespace {

// Each test runs against its own server with no users in it. Changes go in through the
// administrator's routes, and their effect is checked from outside by listing users and signing
// in. The database is read directly just for what no answer carries: the PIN digest and the count
// of session rows.
class StaffUsers : public ::testing::Test {
protected:
    // Returns the whole created user, so that tests can compare it with later listings as well as
    // take its id.
    json create(const std::string& username, const std::string& pin, const std::string& display = "") {
        const auto res = server_.post("/users", {{"username", username}, {"pin", pin}, {"display_name", display}},
                                      server_.admin_headers());
        EXPECT_EQ(res.status, 201) << username << ": " << res.body;
        return res.json_body();
    }
    // For sign-ins that may be refused; login() below expects success and returns the token.
    int login_status(const std::string& username, const std::string& pin) {
        return server_.post("/users/login", {{"username", username}, {"pin", pin}}).status;
    }
    std::string login(const std::string& username, const std::string& pin) {
        const auto res = server_.post("/users/login", {{"username", username}, {"pin", pin}});
        EXPECT_EQ(res.status, 200) << res.body;
        return res.json_body()["token"].get<std::string>();
    }
    json users() { return server_.get("/users", server_.admin_headers()).json_body(); }
    // An unknown id gives an empty string, not an error.
    std::string stored_pin_hash(std::int64_t id) {
        auto db = server_.app().db.get_db();
        SQLite::Statement q(db, "SELECT pin_hash FROM bw_users WHERE id = ?");
        q.bind(1, id);
        return q.executeStep() ? q.getColumn(0).getString() : std::string();
    }

    running_server server_;
};

TEST_F(StaffUsers, CreateStoresTheNormalisedNameAndThePinDigest) {
    const json user = create(" abc ", "123456", "  Dr Avery  ");
    // id, username, display_name and created_at, with nothing about the PIN.
    EXPECT_EQ(user.size(), 4u);
    EXPECT_EQ(user["username"], "ABC");
    EXPECT_EQ(user["display_name"], "Dr Avery");
    EXPECT_TRUE(user["id"].is_number_integer());
    const std::string created = user["created_at"];
    // Position 4 holds the dash after the year and position 10 the T between date and time, as in
    // YYYY-MM-DDThh:mm. The last six characters are the UTC offset.
    EXPECT_EQ(created.substr(4, 1) + created.substr(10, 1), "-T") << created;
    EXPECT_EQ(created.substr(created.size() - 6), "+00:00") << created;
    // The listing must return the same object as the creation did, created_at included.
    EXPECT_EQ(users(), json::array({user}));
    EXPECT_TRUE(crypto::pin_matches(stored_pin_hash(user["id"]), "123456"));
    // The digest is stored in the current form from the start, so a first sign-in has no reason to
    // replace it.
    EXPECT_FALSE(crypto::pin_digest_outdated(stored_pin_hash(user["id"])));
    EXPECT_EQ(login_status("abc", "123456"), 200);
}

// Each row breaks one rule, so the message shows which check refused it. " a  " has four
// characters but one after trimming. " 12345" has six, yet a PIN is not trimmed and a space is no
// digit.
TEST_F(StaffUsers, CreateRefusesBadNamesAndPins) {
    static const struct {
        const char* username;
        const char* pin;
        const char* detail;
    } cases[] = {
        {"abcd", "123456", "username must be exactly 3 characters"},
        {"ab", "123456", "username must be exactly 3 characters"},
        {" a  ", "123456", "username must be exactly 3 characters"},
        {"", "123456", "username must be exactly 3 characters"},
        {"abc", "12345a", "pin must be exactly 6 digits"},
        {"abc", "1234567", "pin must be exactly 6 digits"},
        {"abc", " 12345", "pin must be exactly 6 digits"},
        {"abc", "", "pin must be exactly 6 digits"},
    };
    for (const auto& c : cases) {
        const auto res = server_.post("/users", {{"username", c.username}, {"pin", c.pin}}, server_.admin_headers());
        EXPECT_EQ(res.status, 400) << c.username << "/" << c.pin;
        EXPECT_EQ(res.json_body(), json({{"detail", c.detail}})) << c.username << "/" << c.pin;
    }
    // A refused creation must leave no row behind.
    EXPECT_EQ(users(), json::array());
}

// A missing field or a wrong type is answered 422, before the rules on length and digits, which
// answer 400, come into play.
TEST_F(StaffUsers, RequiredFieldsAndTypesAreValidated) {
    for (const json& body : {json{{"username", "abc"}}, json{{"pin", "123456"}},
                             json{{"username", 123}, {"pin", "123456"}}}) {
        const auto res = server_.post("/users", body, server_.admin_headers());
        EXPECT_EQ(res.status, 422) << body.dump();
    }
    EXPECT_EQ(users(), json::array());
}

TEST_F(StaffUsers, DuplicateNamesDifferingInCaseAreRefused) {
    create("abc", "123456");
    // " ABc" becomes "ABC" by trimming and upper-casing before the comparison, and the message
    // quotes that form and not the one sent.
    const auto res = server_.post("/users", {{"username", " ABc"}, {"pin", "654321"}}, server_.admin_headers());
    EXPECT_EQ(res.status, 409);
    EXPECT_EQ(res.json_body(), json({{"detail", "User 'ABC' already exists"}}));
    EXPECT_EQ(users().size(), 1u);
}

TEST_F(StaffUsers, AdminOperationsNeedTheAdminKey) {
    const json user = create("abc", "123456");
    const std::string path = "/users/" + std::to_string(user["id"].get<int>());
    std::string upper_key = server_.admin_key();
    // Shows that the key is compared with regard to case, which needs a key with at least one
    // lower-case letter. The cast to unsigned char matters because toupper is undefined for
    // negative values.
    for (auto& ch : upper_key) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (const std::map<std::string, std::string>& headers :
         {std::map<std::string, std::string>{}, {{"X-BW-Key", upper_key}}, {{"X-BW-Key", ""}}}) {
        // The four requests are sent before any answer is checked, for each of the three header
        // sets: no key, the key in the wrong case and an empty key.
        const http_result answers[] = {
            server_.get("/users", headers),
            server_.post("/users", {{"username", "xyz"}, {"pin", "123456"}}, headers),
            server_.put(path, {{"display_name", "changed"}}, headers),
            server_.del(path, headers),
        };
        for (const auto& res : answers) {
            EXPECT_EQ(res.status, 401);
            EXPECT_EQ(res.json_body(), json({{"detail", "Missing or invalid X-BW-Key header."}}));
        }
    }
    // The list still equals the one user, so none of the refused requests created, renamed or
    // deleted anything.
    EXPECT_EQ(users(), json::array({user}));
}

// The response alone would not show what was kept, so each case also signs in with the name and
// PIN that should work afterwards. Null and absent fields mean "keep" for all three; an empty
// string means "keep" for the name and the PIN but clears the display name.
TEST_F(StaffUsers, UpdateKeepsWhatIsAbsentOrEmptyExceptTheDisplayName) {
    static const struct {
        const char* name;
        json body;
        const char* username;
        const char* display_name;
        const char* working_pin;
    } cases[] = {
        {"nothing", json::object(), "ABC", "Avery", "123456"},
        {"nulls", {{"username", nullptr}, {"pin", nullptr}, {"display_name", nullptr}}, "ABC", "Avery", "123456"},
        {"empty username keeps it", {{"username", ""}}, "ABC", "Avery", "123456"},
        {"empty pin keeps it", {{"pin", ""}}, "ABC", "Avery", "123456"},
        {"empty display name clears it", {{"display_name", ""}}, "ABC", "", "123456"},
        {"display name trimmed", {{"display_name", "  Dr B  "}}, "ABC", "Dr B", "123456"},
        {"new name normalised", {{"username", " xyz "}}, "XYZ", "Avery", "123456"},
        {"new pin", {{"pin", "654321"}}, "ABC", "Avery", "654321"},
    };
    for (const auto& c : cases) {
        // Every case starts from the same fresh user. The deletion at the end of the loop frees
        // the name "abc"; without it the next creation would be refused with 409.
        const json user = create("abc", "123456", "Avery");
        const std::string path = "/users/" + std::to_string(user["id"].get<int>());
        const auto res = server_.put(path, c.body, server_.admin_headers());
        ASSERT_EQ(res.status, 200) << c.name << ": " << res.body;
        EXPECT_EQ(res.json_body(), json({{"id", user["id"]}, {"username", c.username}, {"display_name", c.display_name}}))
            << c.name;
        EXPECT_EQ(login_status(c.username, c.working_pin), 200) << c.name;
        // True for the "new pin" case alone: there the old PIN must have stopped working.
        if (std::string(c.working_pin) != "123456") {
            EXPECT_EQ(login_status(c.username, "123456"), 401) << c.name;
        }
        server_.del(path, server_.admin_headers());
    }
}

// Three spaces are refused as a name, although an empty string keeps the old one: the empty value
// is recognised before trimming. "Def" collides with the second user once it is upper-cased.
TEST_F(StaffUsers, UpdateRefusals) {
    const json abc = create("abc", "123456", "Avery");
    create("def", "123456");
    const std::string path = "/users/" + std::to_string(abc["id"].get<int>());
    static const struct {
        json body;
        int status;
        const char* detail;
    } cases[] = {
        {{{"username", "ab"}}, 400, "username must be exactly 3 characters"},
        {{{"username", "   "}}, 400, "username must be exactly 3 characters"},
        {{{"pin", "12345"}}, 400, "pin must be exactly 6 digits"},
        {{{"pin", "abcdef"}}, 400, "pin must be exactly 6 digits"},
        {{{"username", "Def"}}, 409, "User 'DEF' already exists"},
    };
    for (const auto& c : cases) {
        const auto res = server_.put(path, c.body, server_.admin_headers());
        EXPECT_EQ(res.status, c.status) << c.body.dump();
        EXPECT_EQ(res.json_body(), json({{"detail", c.detail}})) << c.body.dump();
    }
    // Users are listed by username, so ABC comes before DEF and is the first row.
    EXPECT_EQ(users()[0], abc) << "no refusal changes the row";
    // The listing has no PIN field, so the digest is checked on its own.
    EXPECT_TRUE(crypto::pin_matches(stored_pin_hash(abc["id"]), "123456"));

    const auto missing = server_.put("/users/9999", {{"display_name", "x"}}, server_.admin_headers());
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.json_body(), json({{"detail", "User not found"}}));
    // An id that is not a number is refused as invalid input with 422; a number without a user
    // gets 404.
    EXPECT_EQ(server_.put("/users/abc", json::object(), server_.admin_headers()).status, 422);
}

// The users are created in an order that matches neither listing, so insertion order cannot pass
// for sorting.
TEST_F(StaffUsers, ListingsAndTheirOrder) {
    create("zed", "111111", "Alice");
    create("bob", "222222", "");
    create("amy", "333333", "Zoe");
    create("cat", "444444", "  ");
    std::vector<std::string> by_name;
    for (const auto& u : users()) by_name.push_back(u["username"]);
    EXPECT_EQ(by_name, (std::vector<std::string>{"AMY", "BOB", "CAT", "ZED"}));

    // Sent without the admin key: this listing is open and has fewer fields than the
    // administrator's one.
    const json listing = server_.get("/users/list").json_body();
    ASSERT_EQ(listing.size(), 4u);
    // Ordered by the stored display name: the empty ones first.
    std::vector<std::string> names, shown;
    for (const auto& u : listing) {
        std::vector<std::string> keys;
        for (const auto& [k, v] : u.items()) keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"id", "user_name", "display_name"}));
        names.push_back(u["user_name"]);
        shown.push_back(u["display_name"]);
    }
    // The sort uses the stored value and not the one shown. BOB and CAT have empty display names,
    // sort first and are shown by username; sorting by the shown text would have put Alice ahead
    // of them.
    EXPECT_EQ(names, (std::vector<std::string>{"BOB", "CAT", "ZED", "AMY"}));
    EXPECT_EQ(shown, (std::vector<std::string>{"BOB", "CAT", "Alice", "Zoe"}));
}

TEST_F(StaffUsers, DeleteEndsTheUsersSessionsAtOnce) {
    const json user = create("abc", "123456");
    const json other = create("def", "123456");
    const std::string token = login("abc", "123456");
    const std::string other_token = login("def", "123456");
    // Establishes that the token works, so the 401 further down can be put down to the deletion.
    ASSERT_EQ(server_.get("/chat/history", {{"X-BW-Session", token}}).status, 200);

    const auto res = server_.del("/users/" + std::to_string(user["id"].get<int>()), server_.admin_headers());
    EXPECT_EQ(res.status, 204);
    EXPECT_EQ(res.body, "");
    const auto refused = server_.get("/chat/history", {{"X-BW-Session", token}});
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.json_body(), json({{"detail", "Missing or invalid session — please sign in again."}}));
    // The other user's session goes on, so the deletion is limited to one user's tokens.
    EXPECT_EQ(server_.get("/chat/history", {{"X-BW-Session", other_token}}).status, 200);
    EXPECT_EQ(users(), json::array({other}));

    auto db = server_.app().db.get_db();
    // The 401 alone could come from the missing user; the count shows that the session rows are
    // gone as well. COUNT yields a row even when nothing matches, so the result of executeStep
    // needs no check.
    SQLite::Statement q(db, "SELECT COUNT(*) FROM sessions WHERE user_id = ?");
    q.bind(1, user["id"].get<std::int64_t>());
    q.executeStep();
    EXPECT_EQ(q.getColumn(0).getInt(), 0);
    EXPECT_EQ(server_.del("/users/" + std::to_string(user["id"].get<int>()), server_.admin_headers()).status, 204)
        << "deleting a user that is gone still answers 204";
}

// A session stays with the user's id, so a new name and PIN in one update do not sign anyone out.
// To end a user's sessions, the account has to be deleted or the token signed out.
TEST_F(StaffUsers, ChangingPinOrNameKeepsSessions) {
    const json user = create("abc", "123456");
    const std::string token = login("abc", "123456");
    const auto res = server_.put("/users/" + std::to_string(user["id"].get<int>()),
                                 {{"username", "xyz"}, {"pin", "999999"}}, server_.admin_headers());
    ASSERT_EQ(res.status, 200);
    EXPECT_EQ(server_.get("/chat/history", {{"X-BW-Session", token}}).status, 200);
}

}  // namespace
}  // namespace bw::test
