#pragma once
// The day's appointments read from the Open Dental database: the one query
// and row mapping of the server and the bridge plug-in (which compiles this in).
#include "server/integrations/mysql_connection.h"

#include <string>
#include <vector>

namespace bw::integrations {

/// One row of the day's appointment query.
struct od_appointment_row {
    long long apt_num = 0;
    long long operatory_num = 0;
    long long apt_status = 0;
    std::string apt_datetime;  // YYYY-MM-DD HH:MM:SS
    std::string lname;
    std::string fname;
    std::string prov_abbr;
    std::string proc_descript;
    bool seated = false;  // DateTimeSeated set
};

/// Appointments on `date` (YYYY-MM-DD) with status 1, 2, 4 or 6, in time
/// order; the date is a bound parameter. Throws od_db_error.
std::vector<od_appointment_row> read_appointment_rows(mysql_connection& conn, const std::string& date);

}  // namespace bw::integrations
