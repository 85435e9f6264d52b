/*
 * Issues, looks up and revokes sessions, handing the caller the random token while the inserted
 * row is keyed by its SHA-256 digest.
 */
#include "server/access/sessions.h"

#include "server/common/crypto.h"
#include "server/context/staff_services.h"
#include "server/store/users.h"

namespace bw::access {

std::string issue_session(const staff_services& staff, std::int64_t user_id) {
    const std::string token = crypto::random_token(32);
    // One clock reading serves both times, so the lifetime is exact: 7 days gives an expiry 168
    // hours after issue.
    const auto issued = staff.clock.now();
    const auto expires = issued + std::chrono::hours(24) * staff.session_ttl_days;
    auto db = staff.db.get_db();
    store::insert_session(db, crypto::sha256_hex(token), user_id, format_timestamp(issued), format_timestamp(expires));
    return token;
}

std::optional<std::int64_t> user_id_for_session(const staff_services& staff, const std::string& token) {
    // A blank token is answered before any connection is taken or digest computed.
    if (token.empty()) return std::nullopt;
    const std::string now = format_timestamp(staff.clock.now());
    auto db = staff.db.get_db();
    return store::session_user(db, crypto::sha256_hex(token), token, now);
}

void revoke_session(const staff_services& staff, const std::string& token) {
    if (token.empty()) return;
    auto db = staff.db.get_db();
    store::delete_session(db, crypto::sha256_hex(token), token);
}

}  // namespace bw::access
