#include "server/integrations/od_mysql.h"

#include <mysql.h>

#include <array>
#include <cstdio>

namespace bw::integrations {

namespace {

// The one query of the day's schedule. Open Dental keeps the operatory of an
// appointment in `Op`; it is read under the name OperatoryNum.
constexpr const char* APPOINTMENTS_SQL =
    "SELECT a.AptNum, a.Op AS OperatoryNum, a.AptStatus, a.AptDateTime, p.LName, p.FName, "
    "COALESCE(prov.Abbr, '') AS ProvAbbr, COALESCE(a.ProcDescript, '') AS ProcDescript "
    "FROM appointment a "
    "JOIN patient p ON a.PatNum = p.PatNum "
    "LEFT JOIN provider prov ON a.ProvNum = prov.ProvNum "
    "WHERE DATE(a.AptDateTime) = ? AND a.AptStatus IN (1, 2, 4, 6) "
    "ORDER BY a.AptDateTime, a.AptNum";

std::string datetime_text(const MYSQL_TIME& t) {
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return text;
}

// Result columns of APPOINTMENTS_SQL: three integers, a date-time, four texts.
struct result_binding {
    static constexpr std::size_t TEXTS = 4;
    std::array<MYSQL_BIND, 8> bind{};
    std::array<long long, 3> numbers{};
    MYSQL_TIME when{};
    std::array<unsigned long, 8> length{};
    std::array<my_bool, 8> is_null{};

    result_binding() {
        for (std::size_t i = 0; i < 3; ++i) {
            bind[i].buffer_type = MYSQL_TYPE_LONGLONG;
            bind[i].buffer = &numbers[i];
        }
        bind[3].buffer_type = MYSQL_TYPE_DATETIME;
        bind[3].buffer = &when;
        for (std::size_t i = 4; i < 8; ++i) bind[i].buffer_type = MYSQL_TYPE_STRING;  // sized per row
        for (std::size_t i = 0; i < 8; ++i) {
            bind[i].length = &length[i];
            bind[i].is_null = &is_null[i];
        }
    }

    std::string text(MYSQL_STMT* s, unsigned int column) {
        return is_null[column] ? std::string() : fetch_column_text(s, column, length[column]);
    }

    od_appointment_row row(MYSQL_STMT* s) {
        od_appointment_row r;
        r.apt_num = numbers[0];
        r.operatory_num = numbers[1];
        r.apt_status = numbers[2];
        r.apt_datetime = is_null[3] ? std::string() : datetime_text(when);
        r.lname = text(s, 4);
        r.fname = text(s, 5);
        r.prov_abbr = text(s, 6);
        r.proc_descript = text(s, 7);
        return r;
    }
};

}  // namespace

long long od_mysql::count_patients() {
    if (mysql_query(conn_.handle(), "SELECT COUNT(*) FROM patient") != 0) conn_.fail();
    MYSQL_RES* result = mysql_store_result(conn_.handle());
    if (!result) conn_.fail();
    const MYSQL_ROW row = mysql_fetch_row(result);
    const long long count = row && row[0] ? std::atoll(row[0]) : 0;
    mysql_free_result(result);
    return count;
}

std::vector<od_appointment_row> od_mysql::appointments_on(const std::string& date) {
    result_binding out;
    std::vector<od_appointment_row> rows;
    conn_.each_row(APPOINTMENTS_SQL, date, out.bind.data(), [&](MYSQL_STMT* s) { rows.push_back(out.row(s)); });
    return rows;
}

}  // namespace bw::integrations
