#pragma once
// The settings key-value table.
#include "server/store/db.h"

#include <optional>
#include <string>

namespace bw::store {

/// One setting, or absent when there is no row or anything fails. Never throws.
std::optional<std::string> _get_setting(const database& db, const std::string& key);
/// Writes one setting with insert-or-replace on `conn` (the caller commits).
void put_setting(SQLite::Database& conn, const std::string& key, const std::string& value);

}  // namespace bw::store
