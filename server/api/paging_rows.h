#pragma once
// The button types read shared by the button-type operations and the reset.

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>

namespace bw::api {

using json = nlohmann::ordered_json;

/// Every `button_types` row, ascending id.
json all_button_types(SQLite::Database& db);

}  // namespace bw::api
