// Sign-in and sign-out through real HTTP, with the lockout on an injected clock.
#include "server/app/app.h"
#include "server/common/crypto.h"
#include "tests/support/test_env.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace bw::test {
namespace {

using namespace std::chrono_literals;

// Each test gets its own server and talks to it over HTTP, while server_.clock() moves time by
// hand, so a lockout of a minute is tested without waiting and to the millisecond. Names and PINs
// go in through create() and login(); fail() builds up the failure count that the lockout tests
// start from.
class StaffLogin : public ::testing::Test {
protected:
    StaffLogin() : server_(server_options{.manual_clock = true}) {}

    // Checks with EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
    // value.
    std::int64_t create(const std::string& username, const std::string& pin, const std::string& display = "") {
        const auto res = server_.post("/users", {{"username", username}, {"pin", pin}, {"display_name", display}},
                                      server_.admin_headers());
        EXPECT_EQ(res.status, 201) << res.body;
        return res.json_body()["id"];
    }
    // A null `display` leaves the field out of the body, which differs from sending an empty
    // string.
    http_result login(const std::string& username, const std::string& pin, const json& display = nullptr) {
        json body{{"username", username}, {"pin", pin}};
        if (!display.is_null()) body["display_name"] = display;
        return server_.post("/users/login", body);
    }
    // Each of the `times` attempts has to be a plain 401, so a caller must stay within the limit:
    // the fifth failure still gets 401, the sixth try gets 429. The PIN 000000 must not belong to
    // the user. An ASSERT here ends this helper and not the calling test.
    void fail(const std::string& username, int times) {
        for (int i = 0; i < times; ++i) {
            const auto res = login(username, "000000");
            ASSERT_EQ(res.status, 401) << username << " failure " << i + 1;
            ASSERT_EQ(res.json_body(), json({{"detail", "Invalid username or PIN"}}));
        }
    }
    static std::string detail(const http_result& res) { return res.json_body()["detail"]; }
    /// Counts the PIN digests computed from now on.
    std::atomic<int>& count_pin_checks() {
        // The hook counts and then calls the real comparison, so sign-ins keep their outcome. The
        // counter is atomic because requests may be handled on other threads than the test's.
        server_.loaded().sign_ins().pin_check = [this](std::string_view stored, std::string_view pin) {
            ++pin_checks_;
            return crypto::pin_matches(stored, pin);
        };
        return pin_checks_;
    }

    // Declared before server_ and so destroyed after it: the hook installed above writes to this
    // counter for as long as the server lives.
    std::atomic<int> pin_checks_{0};

    running_server server_;
};

TEST_F(StaffLogin, SignInNormalisesTheNameAndIssuesAWorkingToken) {
    const auto id = create("abc", "123456", "Avery");
    const auto res = login("  abc ", "123456");
    ASSERT_EQ(res.status, 200) << res.body;
    const json body = res.json_body();
    std::vector<std::string> keys;
    for (const auto& [k, v] : body.items()) keys.push_back(k);
    // Compared in order and as a whole, so an extra field, such as the stored digest, would fail
    // the test.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "username", "display_name", "token"}));
    EXPECT_EQ(body["id"], id);
    EXPECT_EQ(body["username"], "ABC");
    EXPECT_EQ(body["display_name"], "Avery");
    const std::string token = body["token"];
    EXPECT_EQ(token.size(), 43u);
    // The token is proved by use, on a route that answers 401 without a valid session.
    EXPECT_EQ(server_.get("/chat/history", {{"X-BW-Session", token}}).status, 200);
}

// A field that is present but blank gets 400, and a field that is absent gets 422. The name is
// trimmed first, so three spaces count as blank.
TEST_F(StaffLogin, MissingNameOrPin) {
    create("abc", "123456");
    static const struct {
        const char* username;
        const char* pin;
    } cases[] = {{"", "123456"}, {"   ", "123456"}, {"abc", ""}, {"", ""}};
    for (const auto& c : cases) {
        const auto res = login(c.username, c.pin);
        EXPECT_EQ(res.status, 400) << "'" << c.username << "'/'" << c.pin << "'";
        EXPECT_EQ(detail(res), "username and pin required");
    }
    EXPECT_EQ(server_.post("/users/login", {{"username", "abc"}}).status, 422);
    EXPECT_EQ(server_.post("/users/login", {{"pin", "123456"}}).status, 422);
    // None of these counted as a failure.
    fail("abc", 4);
    // Had the empty PIN for "abc" counted, the four failures above would have made five and this
    // sign-in would be locked out.
    EXPECT_EQ(login("abc", "123456").status, 200);
}

TEST_F(StaffLogin, WrongPinAndUnknownNameGetTheSameAnswer) {
    create("abc", "123456");
    // The last pair shows that a PIN is compared as sent: its trailing space is not trimmed,
    // unlike the spaces around a name.
    for (const auto& [name, pin] : {std::pair{"abc", "654321"}, std::pair{"xyz", "123456"}, std::pair{"abc", "123456 "}}) {
        const auto res = login(name, pin);
        EXPECT_EQ(res.status, 401) << name << "/" << pin;
        EXPECT_EQ(detail(res), "Invalid username or PIN");
    }
}

// The seconds left are rounded up. After 1ms, 59.999s remain and read as 60; after 59s more,
// 0.999s reads as 1; another 999ms makes exactly 60s and the name is free. The refused tries in
// between do not prolong the lock, and "ABC" meets the same lock as "abc".
TEST_F(StaffLogin, FiveFailuresLockTheNameForSixtySeconds) {
    create("abc", "123456");
    fail("abc", 5);
    server_.clock().advance(1ms);
    auto res = login("abc", "123456");
    EXPECT_EQ(res.status, 429);
    EXPECT_EQ(detail(res), "Too many attempts. Try again in 60s.");
    server_.clock().advance(59s);
    EXPECT_EQ(detail(login("ABC", "123456")), "Too many attempts. Try again in 1s.");
    server_.clock().advance(999ms);
    EXPECT_EQ(login("abc", "123456").status, 200);
}

TEST_F(StaffLogin, ALockoutLastsSixtySecondsWhateverTheWallClockDoes) {
    create("abc", "123456");
    fail("abc", 5);
    server_.clock().advance(1ms);
    // step_wall moves the wall clock alone, while advance moves the time the lockout is measured
    // by. The steps of an hour back and two forward leave the 59.999s remaining untouched, and 1ms
    // + 59999ms ends the lock.
    server_.clock().step_wall(-1h);
    EXPECT_EQ(detail(login("abc", "123456")), "Too many attempts. Try again in 60s.") << "a clock set back";
    server_.clock().step_wall(2h);
    EXPECT_EQ(detail(login("abc", "123456")), "Too many attempts. Try again in 60s.") << "a clock set forward";
    server_.clock().advance(59999ms);
    EXPECT_EQ(login("abc", "123456").status, 200);
}

TEST_F(StaffLogin, AfterALockoutFiveMoreFailuresLockAgain) {
    create("abc", "123456");
    fail("abc", 5);
    server_.clock().advance(61s);
    // These four get 401, so the five earlier failures no longer count. The next wrong PIN is the
    // new fifth, and after it even the right PIN is refused.
    fail("abc", 4);
    EXPECT_EQ(login("abc", "000000").status, 401);
    EXPECT_EQ(login("abc", "123456").status, 429);
}

// The count belongs to the normalised name and needs no user row, so the lock also gives no hint
// whether a name exists.
TEST_F(StaffLogin, NamesThatDoNotExistAreLockedToo) {
    fail("qqq", 5);
    EXPECT_EQ(login("QQQ", "123456").status, 429);
    create("qqq", "123456");
    EXPECT_EQ(login("qqq", "123456").status, 429) << "the lock holds for a user created meanwhile";
    EXPECT_EQ(login("abc", "123456").status, 401) << "other names are not locked";
}

TEST_F(StaffLogin, ASuccessClearsTheCount) {
    create("abc", "123456");
    fail("abc", 3);
    EXPECT_EQ(login("abc", "123456").status, 200);
    // Three failures before the success and four after make seven; without the reset the name
    // would lock at the second of these four.
    fail("abc", 4);
    EXPECT_EQ(login("abc", "123456").status, 200);
}

// The limit has to hold while attempts overlap: if a failure were counted separately from the
// check of the count, several threads could pass on the same old number. Of 24 guesses, 5 are
// answered 401 and the other 19 get 429.
TEST_F(StaffLogin, ParallelGuessesCannotGetPastTheFifthFailure) {
    create("abc", "123456");
    std::atomic<int> refused{0}, locked{0}, other{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 24; ++i)
        threads.emplace_back([&] {
            const int status = login("abc", "000000").status;
            (status == 401 ? refused : status == 429 ? locked : other)++;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(refused, 5);
    EXPECT_EQ(locked, 19);
    EXPECT_EQ(other, 0);
}

// The user outlives the restart and the lock does not, so the failure count is kept in the running
// server and not with the user's row.
TEST_F(StaffLogin, ARestartEndsEveryLockout) {
    create("abc", "123456");
    fail("abc", 5);
    ASSERT_EQ(login("abc", "123456").status, 429);
    server_.stop();
    server_.start();
    EXPECT_EQ(login("abc", "123456").status, 200);
}

TEST_F(StaffLogin, DisplayNameGivenAtSignInIsStored) {
    const auto id = create("abc", "123456", "Avery");
    EXPECT_EQ(login("abc", "123456", "  Front Desk ").json_body()["display_name"], "Front Desk");
    EXPECT_EQ(login("abc", "123456").json_body()["display_name"], "Front Desk");
    // A blank name is treated as not given and keeps the stored one. An administrator's update
    // differs: there an empty display name clears it.
    EXPECT_EQ(login("abc", "123456", "   ").json_body()["display_name"], "Front Desk");
    const json listed = server_.get("/users", server_.admin_headers()).json_body();
    EXPECT_EQ(listed[0]["id"], id);
    EXPECT_EQ(listed[0]["display_name"], "Front Desk");
    EXPECT_EQ(login("abc", "000000", "Intruder").status, 401);
    EXPECT_EQ(login("abc", "123456").json_body()["display_name"], "Front Desk") << "a failed sign-in renames nobody";
}

TEST_F(StaffLogin, SignInWithoutAnyDisplayNameAnswersEmpty) {
    create("abc", "123456");
    EXPECT_EQ(login("abc", "123456").json_body()["display_name"], "");
}

TEST_F(StaffLogin, SignOutRevokesOnlyThePresentedToken) {
    create("abc", "123456");
    const std::string first = login("abc", "123456").json_body()["token"];
    const std::string second = login("abc", "123456").json_body()["token"];
    // No header, an empty one, an unknown token and a real one all get the same answer, so
    // sign-out does not tell whether a token was valid.
    for (const std::map<std::string, std::string>& headers :
         {std::map<std::string, std::string>{}, {{"X-BW-Session", ""}}, {{"X-BW-Session", "not-a-token"}},
          {{"X-BW-Session", first}}}) {
        const auto res = server_.post("/users/logout", nullptr, headers);
        EXPECT_EQ(res.status, 200);
        EXPECT_EQ(res.json_body(), json({{"ok", true}}));
    }
    EXPECT_EQ(server_.get("/chat/history", {{"X-BW-Session", first}}).status, 401);
    // Signing in twice gave the same user two separate sessions, and the second one outlives the
    // end of the first.
    EXPECT_EQ(server_.get("/chat/history", {{"X-BW-Session", second}}).status, 200);
}

TEST_F(StaffLogin, AnEarlierSha256DigestSignsInAndIsStoredAsArgon2idAfterwards) {
    const auto id = create("old", "123456");
    // Takes a database handle per call, so each reading shows what is stored at that moment; a
    // missing row reads as an empty string.
    const auto stored = [&] {
        auto db = server_.app().db.get_db();
        SQLite::Statement q(db, "SELECT pin_hash FROM bw_users WHERE id = ?");
        q.bind(1, id);
        return q.executeStep() ? q.getColumn(0).getString() : std::string();
    };
    {
        // Puts the older digest straight into the row, since creating a user stores a current one.
        // The block ends the statement and the handle before the server is asked to sign in.
        auto db = server_.app().db.get_db();
        SQLite::Statement upd(db, "UPDATE bw_users SET pin_hash = ? WHERE id = ?");
        upd.bind(1, crypto::sha256_hex("123456"));
        upd.bind(2, id);
        upd.exec();
    }
    fail("OLD", 1);
    EXPECT_EQ(stored(), crypto::sha256_hex("123456")) << "a failed sign-in changes nothing";
    ASSERT_EQ(login("old", "123456").status, 200);
    const std::string upgraded = stored();
    // rfind with position 0 matches at the start only, so this tests the prefix.
    EXPECT_EQ(upgraded.rfind("$argon2id$", 0), 0u) << upgraded;
    EXPECT_TRUE(crypto::pin_matches(upgraded, "123456"));
    ASSERT_EQ(login("old", "123456").status, 200) << "the new digest signs in";
    // Argon2id digests include a salt, so unchanged text shows that the second sign-in wrote no
    // new digest.
    EXPECT_EQ(stored(), upgraded) << "a current digest is not stored again";
}

TEST_F(StaffLogin, ALockedNameIsRefusedWithoutComputingADigest) {
    create("abc", "123456");
    auto& checks = count_pin_checks();
    fail("abc", 5);
    fail("zzz", 1);
    // Five for "abc" and one for "zzz", which has no user. Skipping the digest for unknown names
    // would let the response time give them away.
    EXPECT_EQ(checks, 6) << "a known and an unknown name cost a digest each";
    server_.clock().advance(1ms);
    for (int i = 0; i < 3; ++i) {
        const auto res = login("abc", i == 0 ? "123456" : "000000");
        ASSERT_EQ(res.status, 429);
        EXPECT_EQ(detail(res), "Too many attempts. Try again in 60s.");
    }
    EXPECT_EQ(checks, 6) << "no digest for a locked name";
}

TEST_F(StaffLogin, TwentyFailuresFromOneAddressHoldItForTheRestOfTheMinute) {
    create("abc", "123456");
    auto& checks = count_pin_checks();
    // Starting at 10 keeps the names, n10 to n29, three characters long.
    for (int i = 0; i < 20; ++i) fail("n" + std::to_string(10 + i), 1);  // one failure per name: no name is locked
    server_.clock().advance(30500ms);  // the minute began with the first failure
    const auto held = login("abc", "123456");
    EXPECT_EQ(held.status, 429) << "even the right PIN of another name";
    // 60s less 30.5s leaves 29.5s, rounded up to 30. The advance of 29.5s below then ends the
    // minute exactly.
    EXPECT_EQ(detail(held), "Too many attempts. Try again in 30s.");
    EXPECT_EQ(checks, 20) << "refused before the digest";
    server_.clock().advance(29500ms);
    EXPECT_EQ(login("abc", "123456").status, 200) << "the minute is over";
}

// The replaced pin_check holds the admitted sign-ins inside the digest until `release` is set,
// which keeps the lane full while paging is tried. Up to that point results are kept in variables
// and checked later: an early return would leave the digests waiting, and the futures' destructors
// would block on them for good.
TEST_F(StaffLogin, SignInsBeyondTheLaneAre429WhilePagingGoesOn) {
    create("abc", "123456");
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    server_.loaded().sign_ins().pin_check = [&](std::string_view stored, std::string_view pin) {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return release; });
        return crypto::pin_matches(stored, pin);
    };
    // Taken from the server's options, so the test follows a changed limit; 12 more attempts than
    // that must be turned away.
    const int limit = static_cast<int>(server_.loaded().options().sign_in_limit);
    const int attempts = limit + 12;
    std::atomic<int> busy{0};
    std::vector<std::future<http_result>> answers;
    for (int i = 0; i < attempts; ++i)
        answers.push_back(std::async(std::launch::async, [&] {
            auto res = login("abc", "123456");
            if (res.status == 429) ++busy;
            return res;
        }));
    // The digests wait: every sign-in past the lane's limit is answered at once.
    const bool refused = eventually([&] { return busy == attempts - limit; }, 10s);
    // Sent from its own thread, so that paging stuck behind the sign-ins shows as a timeout and
    // does not hang the test here.
    auto page = std::async(std::launch::async, [&] { return server_.post("/pages", {{"room_id", 1}, {"button_type_id", 1}}); });
    const bool paged = page.wait_for(10s) == std::future_status::ready;
    {
        // Changed under the mutex, so a digest cannot miss the wake-up between testing the flag
        // and going to sleep.
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    int signed_in = 0;
    for (auto& a : answers) {
        const auto res = a.get();
        // The PIN is right in every attempt, so an answer other than 200 has to be the lane's
        // refusal, which its text tells apart from a lockout.
        if (res.status == 200) ++signed_in;
        else EXPECT_EQ(detail(res), "Too many sign-ins at once; try again in a moment.");
    }
    EXPECT_TRUE(refused) << busy << " of " << attempts << " refused";
    EXPECT_EQ(signed_in, limit);
    EXPECT_TRUE(paged) << "paging does not wait behind sign-ins";
    EXPECT_EQ(page.get().status, 201);
}

}  // namespace
}  // namespace bw::test
