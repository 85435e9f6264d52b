#include "server/integrations/od_mysql.h"

#include "server/common/text.h"

#include <mysql.h>

#include <array>
#include <cstdio>
#include <memory>
#include <mutex>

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

void init_library() {
    static std::once_flag once;
    std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

unsigned int checked_port(const std::string& text) {
    const auto port = bw::text::parse_number<unsigned int>(text);
    if (!port || *port == 0 || *port > 65535) throw od_db_error("Invalid MySQL port: " + text);
    return *port;
}

struct stmt_closer {
    void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
using stmt_ptr = std::unique_ptr<MYSQL_STMT, stmt_closer>;

[[noreturn]] void fail_stmt(MYSQL_STMT* s) { throw od_db_error(mysql_stmt_error(s)); }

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
        if (is_null[column] || length[column] == 0) return {};
        std::string value(length[column], '\0');
        MYSQL_BIND one{};
        one.buffer_type = MYSQL_TYPE_STRING;
        one.buffer = value.data();
        one.buffer_length = length[column];
        if (mysql_stmt_fetch_column(s, &one, column, 0) != 0) fail_stmt(s);
        return value;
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

od_mysql::od_mysql(const mysql_params& params) {
    init_library();
    const unsigned int port = checked_port(params.port);
    conn_ = mysql_init(nullptr);
    if (!conn_) throw od_db_error("MySQL client out of memory");
    const unsigned int timeout = static_cast<unsigned int>(OD_MYSQL_TIMEOUT.count());
    const unsigned int protocol = MYSQL_PROTOCOL_TCP;
    const unsigned int no_local_infile = 0;
    mysql_options(conn_, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_options(conn_, MYSQL_OPT_READ_TIMEOUT, &timeout);
    mysql_options(conn_, MYSQL_OPT_WRITE_TIMEOUT, &timeout);
    mysql_options(conn_, MYSQL_OPT_PROTOCOL, &protocol);
    mysql_options(conn_, MYSQL_OPT_LOCAL_INFILE, &no_local_infile);
    mysql_options(conn_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    const char* database = params.database.empty() ? nullptr : params.database.c_str();
    if (!mysql_real_connect(conn_, params.host.c_str(), params.user.c_str(), params.password.c_str(), database, port,
                            nullptr, 0)) {
        std::string message = mysql_error(conn_);
        mysql_close(conn_);
        throw od_db_error(message);
    }
}

od_mysql::~od_mysql() { mysql_close(conn_); }

void od_mysql::fail() const { throw od_db_error(mysql_error(conn_)); }

long long od_mysql::count_patients() {
    if (mysql_query(conn_, "SELECT COUNT(*) FROM patient") != 0) fail();
    MYSQL_RES* result = mysql_store_result(conn_);
    if (!result) fail();
    const MYSQL_ROW row = mysql_fetch_row(result);
    const long long count = row && row[0] ? std::atoll(row[0]) : 0;
    mysql_free_result(result);
    return count;
}

std::vector<od_appointment_row> od_mysql::appointments_on(const std::string& date) {
    stmt_ptr stmt(mysql_stmt_init(conn_));
    if (!stmt) fail();
    MYSQL_STMT* s = stmt.get();
    if (mysql_stmt_prepare(s, APPOINTMENTS_SQL, std::char_traits<char>::length(APPOINTMENTS_SQL)) != 0) fail_stmt(s);

    MYSQL_BIND param{};
    unsigned long date_length = date.size();
    param.buffer_type = MYSQL_TYPE_STRING;
    param.buffer = const_cast<char*>(date.data());
    param.buffer_length = date_length;
    param.length = &date_length;
    if (mysql_stmt_bind_param(s, &param) != 0 || mysql_stmt_execute(s) != 0) fail_stmt(s);

    result_binding out;
    if (mysql_stmt_bind_result(s, out.bind.data()) != 0 || mysql_stmt_store_result(s) != 0) fail_stmt(s);
    std::vector<od_appointment_row> rows;
    for (;;) {
        const int status = mysql_stmt_fetch(s);
        if (status == MYSQL_NO_DATA) break;
        if (status != 0 && status != MYSQL_DATA_TRUNCATED) fail_stmt(s);
        rows.push_back(out.row(s));
    }
    return rows;
}

}  // namespace bw::integrations
