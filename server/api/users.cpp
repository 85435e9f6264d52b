/*
 * Signs staff in and out and manages their accounts. Names go through normalise_username before
 * they are stored or looked up, so creation and sign-in agree on one form, and PINs are stored as
 * digests. Sign-in runs from the lockout check through the PIN check and the failure count to a
 * new session; the guards hold the failure state that requests share. Creation leaves duplicate
 * names to the database's unique constraint, and update and delete each run in a transaction.
 */
#include "server/api/users.h"

#include "server/access/sessions.h"
#include "server/common/crypto.h"
#include "server/common/text.h"
#include "server/store/users.h"

#include <algorithm>
#include <optional>

namespace bw::api {

using http::field_type;
using http::json;
using http::response;

// The PIN is text so that leading zeros survive: "012345" stays six characters.
const http::model user_create_model{"UserCreate",
                                    {{"username", field_type::text, std::nullopt},
                                     {"pin", field_type::text, std::nullopt},
                                     {"display_name", field_type::text, json("")}}};
// Null, the default, keeps the stored value. An empty username or PIN does the same, but an empty
// display_name is taken as a new, blank one.
const http::model user_update_model{"UserUpdate",
                                    {{"username", field_type::text_or_null, json(nullptr)},
                                     {"pin", field_type::text_or_null, json(nullptr)},
                                     {"display_name", field_type::text_or_null, json(nullptr)}}};
const http::model user_login_model{"UserLogin",
                                   {{"username", field_type::text, std::nullopt},
                                    {"pin", field_type::text, std::nullopt},
                                    {"display_name", field_type::text_or_null, json(nullptr)}}};

namespace {

using store::stored_user;

// A text body field, empty when it is null.
std::string text_or_empty(const json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

// An unknown user costs the same digest check as a known one, so the time
// of an answer does not tell which user names exist.
bool pin_matches_user(const std::optional<stored_user>& user, std::string_view pin, const sign_in_guards& guards) {
    // Computed once, on the first call, and shared by later ones; computing it each time would add
    // a second digest to every sign-in.
    static const std::string stand_in = crypto::pin_digest("stand-in");
    if (!user) {
        guards.pin_check(stand_in, pin);
        return false;
    }
    return guards.pin_check(user->pin_hash, pin);
}

// Re-stores a digest of an earlier form as Argon2id after a good sign-in;
// a PIN changed meanwhile is left alone.
void upgrade_pin_digest(SQLite::Database& db, const stored_user& user, std::string_view pin) {
    store::replace_pin_hash(db, user.id, user.pin_hash, crypto::pin_digest(pin));
}

response too_many_attempts(int retry_after) {
    return response::detail(429, "Too many attempts. Try again in " + std::to_string(retry_after) + "s.");
}

response already_exists(const std::string& username) {
    return response::detail(409, "User '" + username + "' already exists");
}

}  // namespace

std::string pin_hash(std::string_view pin) { return crypto::pin_digest(pin); }

// Makes lookups blind to case and outer blanks: " ab1 " becomes "AB1".
std::string normalise_username(std::string_view name) { return text::trim(text::to_upper(name)); }

// Counts code points, not bytes, so "ÄB1" passes with four bytes. The UTF-8 test comes first
// because a count over broken text means nothing. Pass a normalised name, or blanks would count as
// characters.
bool valid_username(std::string_view normalised) {
    return text::is_valid_utf8(normalised) && text::code_points(normalised) == 3;
}

// Compares with '0' and '9' directly, so no locale plays a part. Counting bytes is enough because
// each accepted character is one byte.
bool valid_pin(std::string_view pin) {
    if (pin.size() != 6) return false;
    for (const char ch : pin)
        if (ch < '0' || ch > '9') return false;
    return true;
}

response user_login(http::call& c, sign_in_guards& guards) {
    const std::string name = normalise_username(c.body["username"].get<std::string>());
    const std::string pin = c.body["pin"].get<std::string>();
    // valid_pin is not applied here, so a PIN of the wrong length is handled like any wrong PIN
    // and counts as a failure.
    if (name.empty() || pin.empty()) return response::detail(400, "username and pin required");

    // Refusals that cost nothing come first: a locked name or address never
    // reaches the memory-hard digest.
    const std::string address = c.req.remote_ip.empty() ? "unknown" : c.req.remote_ip;
    // Takes the longer of the two waits, so the time told to the client covers both locks.
    const double wait = std::max(guards.addresses.locked_for(address, c.staff.clock.steady()),
                                 guards.names.locked_for(name, c.staff.clock.steady()));
    // The cast drops the fraction and the 1 makes up for it: 12.3 seconds are reported as 13, and
    // 0.4 as 1 instead of 0.
    if (wait > 0) return too_many_attempts(static_cast<int>(wait) + 1);

    auto db = c.staff.db.get_db();
    const auto user = store::user_by_name(db, name);
    // The lockout is decided again together with the PIN and the failure
    // count under the table's lock: parallel guesses that passed the check
    // above cannot slip past the fifth failure.
    const bool matches = pin_matches_user(user, pin, guards);
    // The clock is read again because the digest check above takes noticeable time.
    const auto verdict = guards.names.attempt(name, matches, c.staff.clock.steady());
    if (verdict.outcome == login_verdict::locked) return too_many_attempts(verdict.retry_after);
    if (verdict.outcome == login_verdict::refused) {
        // Reached only for a refused PIN. An attempt turned away as locked returns earlier and
        // does not add to the address's failures.
        guards.addresses.fail(address, c.staff.clock.steady());
        return response::detail(401, "Invalid username or PIN");
    }

    // `user` is dereferenced from here on without a test. That holds because an unknown name gives
    // `matches` false, which `attempt` must never accept. The plain PIN needed for a new digest is
    // at hand only during sign-in.
    if (crypto::pin_digest_outdated(user->pin_hash)) upgrade_pin_digest(db, *user, pin);
    std::string display = text::trim(text_or_empty(c.body["display_name"]));
    // A display name sent at sign-in replaces the stored one; a missing or blank one leaves it
    // alone.
    if (!display.empty()) {
        store::set_display_name(db, user->id, display);
    } else {
        display = user->display_name;
    }
    // Issued last, so an exception from the writes above leaves no session behind.
    const std::string token = access::issue_session(c.staff, user->id);
    return response::success(
        json{{"id", user->id}, {"username", user->username}, {"display_name", display}, {"token", token}});
}

response user_logout(http::call& c) {
    const auto* token = c.req.header("x-bw-session");
    // A missing header is passed as an empty token, and the reply is the same whether or not a
    // session was ended.
    access::revoke_session(c.staff, token ? *token : std::string());
    return response::success(json{{"ok", true}});
}

response list_users(http::call& c) {
    auto db = c.staff.db.get_db();
    return response::success(store::all_users(db));
}

response list_users_public(http::call& c) {
    auto db = c.staff.db.get_db();
    json users = json::array();
    // The name is under `user_name` here but under `username` in the login and update replies. A
    // blank display name falls back to the user name, so a chooser has something to show.
    for (const stored_user& user : store::users_by_display_name(db)) {
        const std::string display = text::trim(user.display_name);
        users.push_back(json{{"id", user.id},
                             {"user_name", user.username},
                             {"display_name", display.empty() ? user.username : display}});
    }
    return response::success(users);
}

response create_user(http::call& c) {
    const std::string username = normalise_username(c.body["username"].get<std::string>());
    if (!valid_username(username)) return response::detail(400, "username must be exactly 3 characters");
    const std::string pin = c.body["pin"].get<std::string>();
    if (!valid_pin(pin)) return response::detail(400, "pin must be exactly 6 digits");
    const std::string display = text::trim(c.body["display_name"].get<std::string>());

    auto db = c.staff.db.get_db();
    try {
        // The insert itself is the duplicate test: a lookup beforehand would leave a gap in which
        // another request could take the name.
        store::insert_user(db, username, pin_hash(pin), display, format_timestamp(c.staff.clock.now()));
    } catch (const SQLite::Exception& e) {
        if (store::is_unique_violation(e)) return already_exists(username);
        throw;
    }
    // Read back by name, so the reply shows the row as stored.
    return response::success(store::user_row(db, username));
}

response update_user(http::call& c) {
    const std::int64_t id = c.path_int("user_id");
    auto db = c.staff.db.get_db();
    // IMMEDIATE takes the write lock before the read, so the row cannot change between reading and
    // updating it. The early returns below skip the commit, and the transaction's destructor then
    // rolls back.
    SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
    const auto user = store::user_by_id(db, id);
    if (!user) return response::detail(404, "User not found");

    const std::string requested_name = text_or_empty(c.body["username"]);
    const std::string username = normalise_username(requested_name.empty() ? user->username : requested_name);
    if (!valid_username(username)) return response::detail(400, "username must be exactly 3 characters");
    // Starts as the stored digest, so update_user can be given all columns even when no new PIN
    // was sent.
    std::string digest = user->pin_hash;
    if (const std::string pin = text_or_empty(c.body["pin"]); !pin.empty()) {
        if (!valid_pin(pin)) return response::detail(400, "pin must be exactly 6 digits");
        digest = pin_hash(pin);
    }
    const json& requested_display = c.body["display_name"];
    // With "Desk 2" stored, null keeps "Desk 2" while "" clears it.
    const std::string display = text::trim(requested_display.is_null() ? user->display_name
                                                                       : requested_display.get<std::string>());
    try {
        store::update_user(db, id, username, digest, display);
    } catch (const SQLite::Exception& e) {
        if (store::is_unique_violation(e)) return already_exists(username);
        throw;
    }
    tx.commit();
    return response::success(json{{"id", id}, {"username", username}, {"display_name", display}});
}

response delete_user(http::call& c) {
    const std::int64_t id = c.path_int("user_id");
    auto db = c.staff.db.get_db();
    // Whatever the store call removes goes in one step or not at all. Its result is not checked,
    // so an unknown id also gets 204.
    SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
    store::delete_user(db, id);
    tx.commit();
    return response::success();
}

}  // namespace bw::api
