#pragma once
// Turning Open Dental appointment rows into the entries the console shows.
#include "server/integrations/od_mysql.h"

#include <string>

#include <nlohmann/json.hpp>

namespace bw::integrations {

using json = nlohmann::ordered_json;

/// Open Dental's name of an appointment status (`STATUS_MAP`); empty for a
/// status the day's query does not return.
std::string status_name(long long apt_status);

/// The room of an operatory: the map's text value for its number, else "Op N".
std::string room_for_operatory(const json& op_map, long long operatory_num);

/// One appointment entry, keys in their published order.
json appointment_entry(const od_appointment_row& row, const json& op_map);

}  // namespace bw::integrations
