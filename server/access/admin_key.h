#pragma once
// The admin key: provisioning at start and the check on admin routes.
#include "server/store/db.h"

#include <optional>
#include <string>

namespace bw::access {

/// Generates and stores the admin key when none (or an empty one) is stored.
/// Throws when the key cannot be stored: the server must not serve then.
void provision_admin_key(const store::database& db);
/// True when a non-empty key is stored and `presented` equals it exactly
/// (`require_admin_key`); compared in constant time.
bool require_admin_key(const store::database& db, const std::optional<std::string>& presented);

}  // namespace bw::access
