/*
 * Counts patients with its own query on the held connection, and hands the appointment query to
 * read_appointment_rows on that same connection.
 */
#include "server/integrations/od_mysql.h"

#include <mysql.h>

#include <cstdlib>

namespace bw::integrations {

long long od_mysql::count_patients() {
    if (mysql_query(conn_.handle(), "SELECT COUNT(*) FROM patient") != 0) conn_.fail();
    MYSQL_RES* result = mysql_store_result(conn_.handle());
    if (!result) conn_.fail();
    const MYSQL_ROW row = mysql_fetch_row(result);
    // The row points into the result, so convert before freeing; SQL NULL gives 0.
    const long long count = row && row[0] ? std::atoll(row[0]) : 0;
    mysql_free_result(result);
    return count;
}

std::vector<od_appointment_row> od_mysql::appointments_on(const std::string& date) {
    return read_appointment_rows(conn_, date);
}

}  // namespace bw::integrations
