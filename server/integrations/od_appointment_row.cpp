/*
 * Runs the day's appointment query and turns each result row into an od_appointment_row.
 * read_appointment_rows lends one result_binding to each_row, which overwrites its buffers at
 * every fetch, so the callback copies them out through row() before the next one. Numbers and the
 * date arrive in fixed buffers, while texts are fetched separately once their length is known.
 */
#include "server/integrations/od_appointment_row.h"

#include <mysql.h>

#include <array>
#include <cstdio>

namespace bw::integrations {

namespace {

// Open Dental keeps the operatory of an appointment in `Op`, and marks an
// appointment seated by setting DateTimeSeated (0001-01-01 00:00:00 while it
// is not).
constexpr const char* APPOINTMENTS_SQL =
    "SELECT a.AptNum, a.Op AS OperatoryNum, a.AptStatus, a.AptDateTime, p.LName, p.FName, "
    "COALESCE(prov.Abbr, '') AS ProvAbbr, COALESCE(a.ProcDescript, '') AS ProcDescript, "
    "(a.DateTimeSeated IS NOT NULL AND YEAR(a.DateTimeSeated) > 1) AS Seated "
    "FROM appointment a "
    "JOIN patient p ON a.PatNum = p.PatNum "
    "LEFT JOIN provider prov ON a.ProvNum = prov.ProvNum "
    "WHERE DATE(a.AptDateTime) = ? AND a.AptStatus IN (1, 2, 4, 6) "
    "ORDER BY a.AptDateTime, a.AptNum";

// A value such as 2024-03-05 09:30:00 takes 19 characters plus the terminator, which fits the 32
// bytes.
std::string datetime_text(const MYSQL_TIME& t) {
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return text;
}

// Result columns of APPOINTMENTS_SQL: three integers, a date-time, four
// texts (sized per row), an integer.
struct result_binding {
    // The arrays below are indexed by result column, so these positions, and the literal ones in
    // row(), must follow the order of the SELECT list.
    static constexpr std::size_t COLUMNS = 9;
    static constexpr std::size_t WHEN = 3;
    static constexpr std::size_t FIRST_TEXT = 4;
    static constexpr std::size_t SEATED = 8;
    std::array<MYSQL_BIND, COLUMNS> bind{};
    std::array<long long, COLUMNS> numbers{};
    MYSQL_TIME when{};
    std::array<unsigned long, COLUMNS> length{};
    std::array<my_bool, COLUMNS> is_null{};

    // The binds point into this object's own arrays, so a copy would still write to the original;
    // the object must stay in place until the query ends.
    result_binding() {
        for (std::size_t i = 0; i < COLUMNS; ++i) {
            bind[i].length = &length[i];
            bind[i].is_null = &is_null[i];
        }
        for (const std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{2}, SEATED}) {
            bind[i].buffer_type = MYSQL_TYPE_LONGLONG;
            bind[i].buffer = &numbers[i];
        }
        bind[WHEN].buffer_type = MYSQL_TYPE_DATETIME;
        bind[WHEN].buffer = &when;
        // With no buffer and a zero buffer_length, a fetch stores only the text's size in
        // length[i], which text() then uses to read the whole value.
        for (std::size_t i = FIRST_TEXT; i < SEATED; ++i) bind[i].buffer_type = MYSQL_TYPE_STRING;  // sized per row
    }

    std::string text(MYSQL_STMT* s, unsigned int column) {
        return is_null[column] ? std::string() : fetch_column_text(s, column, length[column]);
    }

    od_appointment_row row(MYSQL_STMT* s) {
        od_appointment_row r;
        r.apt_num = numbers[0];
        r.operatory_num = numbers[1];
        r.apt_status = numbers[2];
        r.apt_datetime = is_null[WHEN] ? std::string() : datetime_text(when);
        r.lname = text(s, 4);
        r.fname = text(s, 5);
        r.prov_abbr = text(s, 6);
        r.proc_descript = text(s, 7);
        // The unseated date 0001-01-01 has YEAR 1, so the query's YEAR > 1 test gives 0; a date in
        // 2024 gives 1.
        r.seated = !is_null[SEATED] && numbers[SEATED] != 0;
        return r;
    }
};

}  // namespace

std::vector<od_appointment_row> read_appointment_rows(mysql_connection& conn, const std::string& date) {
    result_binding out;
    std::vector<od_appointment_row> rows;
    conn.each_row(APPOINTMENTS_SQL, date, out.bind.data(), [&](MYSQL_STMT* s) { rows.push_back(out.row(s)); });
    return rows;
}

}  // namespace bw::integrations
