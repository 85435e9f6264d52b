#include "plugins/od_bridge/schedule_reader.h"

#include "server/common/text.h"

#include <mysql.h>

#include <array>

namespace od_bridge_plugin {

namespace {

// Open Dental keeps the operatory in `Op` and marks an appointment seated by
// setting DateTimeSeated (0001-01-01 00:00:00 while it is not).
constexpr const char* SCHEDULE_SQL =
    "SELECT a.AptNum, a.Op, a.AptStatus, DATE_FORMAT(a.AptDateTime, '%H:%i'), "
    "(a.DateTimeSeated IS NOT NULL AND YEAR(a.DateTimeSeated) > 1), p.FName, p.LName, "
    "COALESCE(prov.Abbr, ''), COALESCE(a.ProcDescript, '') "
    "FROM appointment a "
    "JOIN patient p ON a.PatNum = p.PatNum "
    "LEFT JOIN provider prov ON a.ProvNum = prov.ProvNum "
    "WHERE DATE(a.AptDateTime) = ? AND a.AptStatus IN (1, 2, 4) "
    "ORDER BY a.AptDateTime, a.AptNum";

constexpr std::chrono::seconds TIMEOUT{5};
constexpr std::size_t COLUMNS = 9;
constexpr unsigned long TEXT_BUFFER = 256;

// Every result column is read as text; longer values are fetched whole.
struct text_row {
    std::array<MYSQL_BIND, COLUMNS> bind{};
    std::array<std::array<char, TEXT_BUFFER>, COLUMNS> buffer{};
    std::array<unsigned long, COLUMNS> length{};
    std::array<my_bool, COLUMNS> is_null{};

    text_row() {
        for (std::size_t i = 0; i < COLUMNS; ++i) {
            bind[i].buffer_type = MYSQL_TYPE_STRING;
            bind[i].buffer = buffer[i].data();
            bind[i].buffer_length = TEXT_BUFFER;
            bind[i].length = &length[i];
            bind[i].is_null = &is_null[i];
        }
    }

    std::string text(MYSQL_STMT* s, unsigned int column) {
        if (is_null[column]) return {};
        if (length[column] <= TEXT_BUFFER) return std::string(buffer[column].data(), length[column]);
        return bw::integrations::fetch_column_text(s, column, length[column]);
    }

    long long number(MYSQL_STMT* s, unsigned int column) {
        return bw::text::parse_number<long long>(text(s, column)).value_or(0);
    }

    scheduled_appointment appointment(MYSQL_STMT* s) {
        scheduled_appointment a;
        a.apt_num = number(s, 0);
        a.operatory_num = number(s, 1);
        a.apt_status = number(s, 2);
        a.time = text(s, 3);
        a.seated = number(s, 4) != 0;
        a.fname = text(s, 5);
        a.lname = text(s, 6);
        a.provider = text(s, 7);
        a.procedure = text(s, 8);
        return a;
    }
};

}  // namespace

std::vector<scheduled_appointment> read_schedule(const connection_params& where, const std::string& date) {
    bw::integrations::mysql_connection conn(where, TIMEOUT);
    text_row row;
    std::vector<scheduled_appointment> day;
    conn.each_row(SCHEDULE_SQL, date, row.bind.data(), [&](MYSQL_STMT* s) { day.push_back(row.appointment(s)); });
    return day;
}


}  // namespace od_bridge_plugin
