#pragma once
// The server's queries of the Open Dental MySQL database, on one short-lived connection.
#include "server/integrations/mysql_connection.h"
#include "server/integrations/od_appointment_row.h"

#include <chrono>
#include <string>
#include <vector>

namespace bw::integrations {

/// Connect, read and write time-out of every Open Dental connection.
inline constexpr std::chrono::seconds OD_MYSQL_TIMEOUT{5};

/// A connection (`_od_mysql_connect`) and its queries, closed by the destructor.
/// Not shared between threads.
class od_mysql {
public:
    /// Connects; throws od_db_error.
    explicit od_mysql(const mysql_params& params) : conn_(params, OD_MYSQL_TIMEOUT) {}

    /// SELECT COUNT(*) FROM patient.
    long long count_patients();
    /// Appointments on `date` (YYYY-MM-DD) with status 1, 2, 4 or 6, in time
    /// order; the date is a bound parameter.
    std::vector<od_appointment_row> appointments_on(const std::string& date);

private:
    mysql_connection conn_;
};

}  // namespace bw::integrations
