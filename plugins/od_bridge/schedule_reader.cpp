/*
 * Reads one date's appointments from the database and reduces them to the fields that notes need.
 * Rows pass through a status filter and are then converted, keeping the order in which they were
 * delivered. Failures are not caught here but reach the caller as exceptions.
 */
#include "plugins/od_bridge/schedule_reader.h"

#include "server/integrations/od_appointment_row.h"

#include <chrono>

namespace od_bridge_plugin {

namespace {

constexpr std::chrono::seconds TIMEOUT{5};

// Rows with any other status are dropped here, so later steps never see them.
bool read_by_the_bridge(long long apt_status) {
    return apt_status == APT_SCHEDULED || apt_status == APT_COMPLETE || apt_status == APT_ASAP;
}

// "YYYY-MM-DD HH:MM:SS" -> "HH:MM".
std::string clock_time(const std::string& datetime) {
    // Sixteen characters reach the end of the minutes; the five from index 11 are "HH:MM". Shorter
    // text gives an empty time.
    return datetime.size() >= 16 ? datetime.substr(11, 5) : std::string();
}

// The strings are moved out of the row, so the caller must not use them afterwards.
scheduled_appointment scheduled(bw::integrations::od_appointment_row&& row) {
    scheduled_appointment a;
    a.apt_num = row.apt_num;
    a.operatory_num = row.operatory_num;
    a.apt_status = row.apt_status;
    a.time = clock_time(row.apt_datetime);
    a.seated = row.seated;
    a.fname = std::move(row.fname);
    a.lname = std::move(row.lname);
    a.provider = std::move(row.prov_abbr);
    a.procedure = std::move(row.proc_descript);
    return a;
}

}  // namespace

std::vector<scheduled_appointment> read_schedule(const connection_params& where, const std::string& date) {
    // The connection is local, so each call opens its own and none is shared between polling
    // threads.
    bw::integrations::mysql_connection conn(where, TIMEOUT);
    std::vector<scheduled_appointment> day;
    for (auto& row : bw::integrations::read_appointment_rows(conn, date))
        if (read_by_the_bridge(row.apt_status)) day.push_back(scheduled(std::move(row)));
    return day;
}

}  // namespace od_bridge_plugin
