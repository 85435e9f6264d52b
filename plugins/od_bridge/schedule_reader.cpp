#include "plugins/od_bridge/schedule_reader.h"

#include <mysql.h>

#include <array>
#include <charconv>
#include <ctime>
#include <memory>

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

constexpr unsigned int TIMEOUT_SECONDS = 5;
constexpr std::size_t COLUMNS = 9;
constexpr unsigned long TEXT_BUFFER = 256;

unsigned int checked_port(const std::string& text) {
    unsigned int port = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || port == 0 || port > 65535)
        throw schedule_error("Invalid MySQL port: " + text);
    return port;
}

struct connection_closer {
    void operator()(MYSQL* c) const { mysql_close(c); }
};
using connection_ptr = std::unique_ptr<MYSQL, connection_closer>;

struct stmt_closer {
    void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
using stmt_ptr = std::unique_ptr<MYSQL_STMT, stmt_closer>;

connection_ptr connect(const connection_params& where) {
    const unsigned int port = checked_port(where.port);
    connection_ptr conn(mysql_init(nullptr));
    if (!conn) throw schedule_error("MySQL client out of memory");
    const unsigned int timeout = TIMEOUT_SECONDS;
    const unsigned int protocol = MYSQL_PROTOCOL_TCP;
    const unsigned int no_local_infile = 0;
    mysql_options(conn.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_options(conn.get(), MYSQL_OPT_READ_TIMEOUT, &timeout);
    mysql_options(conn.get(), MYSQL_OPT_WRITE_TIMEOUT, &timeout);
    mysql_options(conn.get(), MYSQL_OPT_PROTOCOL, &protocol);
    mysql_options(conn.get(), MYSQL_OPT_LOCAL_INFILE, &no_local_infile);
    mysql_options(conn.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
    const char* database = where.database.empty() ? nullptr : where.database.c_str();
    if (!mysql_real_connect(conn.get(), where.host.c_str(), where.user.c_str(), where.password.c_str(), database,
                            port, nullptr, 0))
        throw schedule_error(mysql_error(conn.get()));
    return conn;
}

[[noreturn]] void fail(MYSQL_STMT* s) { throw schedule_error(mysql_stmt_error(s)); }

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
        std::string whole(length[column], '\0');
        MYSQL_BIND one{};
        one.buffer_type = MYSQL_TYPE_STRING;
        one.buffer = whole.data();
        one.buffer_length = length[column];
        if (mysql_stmt_fetch_column(s, &one, column, 0) != 0) fail(s);
        return whole;
    }

    long long number(MYSQL_STMT* s, unsigned int column) {
        const std::string t = text(s, column);
        long long n = 0;
        std::from_chars(t.data(), t.data() + t.size(), n);
        return n;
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
    const connection_ptr conn = connect(where);
    stmt_ptr stmt(mysql_stmt_init(conn.get()));
    if (!stmt) throw schedule_error(mysql_error(conn.get()));
    MYSQL_STMT* s = stmt.get();
    if (mysql_stmt_prepare(s, SCHEDULE_SQL, std::char_traits<char>::length(SCHEDULE_SQL)) != 0) fail(s);

    MYSQL_BIND param{};
    unsigned long date_length = date.size();
    param.buffer_type = MYSQL_TYPE_STRING;
    param.buffer = const_cast<char*>(date.data());
    param.buffer_length = date_length;
    param.length = &date_length;
    if (mysql_stmt_bind_param(s, &param) != 0 || mysql_stmt_execute(s) != 0) fail(s);

    text_row row;
    if (mysql_stmt_bind_result(s, row.bind.data()) != 0 || mysql_stmt_store_result(s) != 0) fail(s);
    std::vector<scheduled_appointment> day;
    for (;;) {
        const int status = mysql_stmt_fetch(s);
        if (status == MYSQL_NO_DATA) break;
        if (status != 0 && status != MYSQL_DATA_TRUNCATED) fail(s);
        day.push_back(row.appointment(s));
    }
    return day;
}

std::string local_today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

}  // namespace od_bridge_plugin
