#pragma once
// One short-lived, read-only connection to the Open Dental MySQL database.
#include "server/integrations/od_settings.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

typedef struct st_mysql MYSQL;

namespace bw::integrations {

/// A failure talking to the Open Dental database; what() is the client
/// library's own text.
class od_db_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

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
};

/// Connect, read and write time-out of every Open Dental connection.
inline constexpr std::chrono::seconds OD_MYSQL_TIMEOUT{5};

/// A connection over TCP (`_od_mysql_connect`), closed by the destructor.
/// Not shared between threads.
class od_mysql {
public:
    /// Connects; throws od_db_error.
    explicit od_mysql(const mysql_params& params);
    ~od_mysql();
    od_mysql(const od_mysql&) = delete;
    od_mysql& operator=(const od_mysql&) = delete;

    /// SELECT COUNT(*) FROM patient.
    long long count_patients();
    /// Appointments on `date` (YYYY-MM-DD) with status 1, 2, 4 or 6, in time
    /// order; the date is a bound parameter.
    std::vector<od_appointment_row> appointments_on(const std::string& date);

private:
    [[noreturn]] void fail() const;
    MYSQL* conn_ = nullptr;
};

}  // namespace bw::integrations
