/*
 * Maps one appointment row to the JSON object for the console, translating the status code, the
 * operatory number and the procedure text on the way. The functions keep no state: the caller
 * passes in the operatory map with each row.
 */
#include "server/integrations/od_appointments.h"

#include "server/common/text.h"

namespace bw::integrations {

namespace {

constexpr std::size_t PROCEDURE_LIMIT = 40;

// Counting 40 code points keeps a multi-byte character from being split; text that is not valid
// UTF-8 is cut at 40 bytes instead.
std::string cut_procedure(const std::string& description) {
    if (!text::is_valid_utf8(description)) return description.substr(0, PROCEDURE_LIMIT);
    return text::first_code_points(description, PROCEDURE_LIMIT);
}

}  // namespace

std::string status_name(long long apt_status) {
    switch (apt_status) {
        case 1:
            return "Scheduled";
        case 2:
            return "Complete";
        case 4:
            return "ASAP";
        case 6:
            return "Planned";
        default:
            return {};
    }
}

// JSON object keys are text, so operatory 7 is looked up as "7"; a missing or non-text value gives
// "Op 7".
std::string room_for_operatory(const json& op_map, long long operatory_num) {
    const std::string key = std::to_string(operatory_num);
    const auto it = op_map.find(key);
    if (it != op_map.end() && it->is_string()) return it->get<std::string>();
    return "Op " + key;
}

json appointment_entry(const od_appointment_row& row, const json& op_map) {
    return json{{"apt_num", row.apt_num},
                {"operatory_num", row.operatory_num},
                {"room_name", room_for_operatory(op_map, row.operatory_num)},
                {"status", status_name(row.apt_status)},
                {"status_code", row.apt_status},
                {"apt_datetime", row.apt_datetime},
                {"patient_name", row.fname + " " + row.lname},
                {"provider", row.prov_abbr},
                {"procedure", cut_procedure(row.proc_descript)}};
}

}  // namespace bw::integrations
