#pragma once
// Staff users: the records, the PIN digest, sign-in with its lockout, sign-out
// and the two listings. Every handler runs on a worker with its own connection.
#include "server/api/address_throttle.h"
#include "server/api/login_lockout.h"
#include "server/common/crypto.h"
#include "server/http/route.h"

#include <functional>
#include <string>
#include <string_view>

namespace bw::api {

/// What sign-ins share across requests. Any thread.
struct sign_in_guards {
    login_lockout names;         // consecutive failures per user name
    address_throttle addresses;  // failed sign-ins per client address
    /// Compares a PIN with a stored digest: the costly step, which tests
    /// replace to see when it runs. Set before serving.
    std::function<bool(std::string_view stored, std::string_view pin)> pin_check = crypto::pin_matches;
};

extern const http::model user_create_model;  // UserCreate
extern const http::model user_update_model;  // UserUpdate
extern const http::model user_login_model;   // UserLogin

/// The digest stored for a new PIN: salted Argon2id. Rows of earlier versions
/// hold an unsalted SHA-256 hex digest; both are read (crypto::pin_matches).
std::string pin_hash(std::string_view pin);
/// Upper-cased, then trimmed: the form user names are stored and looked up in.
std::string normalise_username(std::string_view name);
/// Exactly three characters (code points) after normalising.
bool valid_username(std::string_view normalised);
/// Exactly six characters, each a decimal digit 0-9.
bool valid_pin(std::string_view pin);

/// Runs on the sign-in workers: a locked name or address is refused before
/// any digest is computed.
http::response user_login(http::call& c, sign_in_guards& guards);
http::response user_logout(http::call& c);
http::response list_users(http::call& c);
http::response list_users_public(http::call& c);
http::response create_user(http::call& c);
http::response update_user(http::call& c);
http::response delete_user(http::call& c);

}  // namespace bw::api
