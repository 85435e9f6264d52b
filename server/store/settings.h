#pragma once
// The settings key-value table.
#include "server/store/db.h"

#include <map>
#include <optional>
#include <string>

namespace bw::store {

/// One setting, or absent when there is no row or anything fails. Never throws.
std::optional<std::string> get_setting(const database& db, const std::string& key);
/// Every `od_` and `odbridge_` setting that holds a value. Throws on a
/// database failure.
std::map<std::string, std::string> bridge_settings(const database& db);
/// Writes one setting with insert-or-replace on `conn` (the caller commits).
void put_setting(SQLite::Database& conn, const std::string& key, const std::string& value);

}  // namespace bw::store
