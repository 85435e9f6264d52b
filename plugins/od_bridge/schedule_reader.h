#pragma once
// The day's schedule read from the Open Dental database over one short-lived
// connection: TCP only, 5-second time-outs, no LOCAL INFILE.
#include "plugins/od_bridge/bridge_settings.h"

#include <string>
#include <vector>

namespace od_bridge_plugin {

/// A failure talking to the Open Dental database: the client library's text.
using schedule_error = bw::integrations::od_db_error;

/// One appointment of the day, as the notes need it.
struct scheduled_appointment {
    long long apt_num = 0;
    long long operatory_num = 0;
    long long apt_status = 0;
    std::string time;  // HH:MM
    bool seated = false;  // DateTimeSeated set
    std::string fname;
    std::string lname;
    std::string provider;   // abbreviation, may be empty
    std::string procedure;  // may be empty
};

/// Open Dental's status numbers of the appointments the bridge reads.
inline constexpr long long APT_SCHEDULED = 1;
inline constexpr long long APT_COMPLETE = 2;
inline constexpr long long APT_ASAP = 4;

/// The scheduled, complete and ASAP appointments on `date` (YYYY-MM-DD), in
/// time order. Throws schedule_error.
std::vector<scheduled_appointment> read_schedule(const connection_params& where, const std::string& date);

}  // namespace od_bridge_plugin
