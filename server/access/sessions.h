#pragma once
// Staff session tokens: issued at sign-in, stored only as their digest.
#include <cstdint>
#include <optional>
#include <string>

namespace bw {
struct staff_services;
}

namespace bw::access {

/// Creates a session for `user_id` valid for SESSION_TTL_DAYS; returns the token.
std::string issue_session(const staff_services& staff, std::int64_t user_id);
/// The user of a valid session for `token`, or none (blank or unknown token).
std::optional<std::int64_t> user_id_for_session(const staff_services& staff, const std::string& token);
/// Deletes the session of `token`; a blank token does nothing.
void revoke_session(const staff_services& staff, const std::string& token);

}  // namespace bw::access
