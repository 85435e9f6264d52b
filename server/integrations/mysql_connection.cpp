/*
 * Opens a MySQL connection with fixed limits and runs prepared statements with one text parameter
 * on it. The constructor either connects or throws, so a finished object owns a handle that its
 * destructor closes. each_row prepares, binds, executes and then hands over row by row; the
 * callback can use fetch_column_text for columns whose length is known only after the fetch.
 */
#include "server/integrations/mysql_connection.h"

#include "server/common/text.h"

#include <mysql.h>

#include <memory>
#include <mutex>

namespace bw::integrations {

namespace {

// mysql_library_init is not thread-safe, so call_once lets several threads open their first
// connection at the same time.
void init_library() {
    static std::once_flag once;
    std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

// Runs before mysql_init, so a rejected text such as "0" or "70000" leaves no handle to free;
// "3306" gives 3306.
unsigned int checked_port(const std::string& text) {
    const auto port = text::parse_number<unsigned int>(text);
    if (!port || *port == 0 || *port > 65535) throw od_db_error("Invalid MySQL port: " + text);
    return *port;
}

struct stmt_closer {
    void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
using stmt_ptr = std::unique_ptr<MYSQL_STMT, stmt_closer>;

// The exception copies the message before unwinding lets stmt_ptr close the statement that owns
// it.
[[noreturn]] void fail_stmt(MYSQL_STMT* s) { throw od_db_error(mysql_stmt_error(s)); }

}  // namespace

mysql_connection::mysql_connection(const mysql_params& params, std::chrono::seconds timeout) {
    init_library();
    const unsigned int port = checked_port(params.port);
    conn_ = mysql_init(nullptr);
    if (!conn_) throw od_db_error("MySQL client out of memory");
    const unsigned int seconds = static_cast<unsigned int>(timeout.count());
    const unsigned int protocol = MYSQL_PROTOCOL_TCP;
    const unsigned int no_local_infile = 0;
    mysql_options(conn_, MYSQL_OPT_CONNECT_TIMEOUT, &seconds);
    mysql_options(conn_, MYSQL_OPT_READ_TIMEOUT, &seconds);
    mysql_options(conn_, MYSQL_OPT_WRITE_TIMEOUT, &seconds);
    mysql_options(conn_, MYSQL_OPT_PROTOCOL, &protocol);
    mysql_options(conn_, MYSQL_OPT_LOCAL_INFILE, &no_local_infile);
    mysql_options(conn_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // A null database connects without selecting a default schema.
    const char* database = params.database.empty() ? nullptr : params.database.c_str();
    if (!mysql_real_connect(conn_, params.host.c_str(), params.user.c_str(), params.password.c_str(), database, port,
                            nullptr, 0)) {
        // The message lives in the handle, so it is copied before mysql_close. The handle is
        // closed here because a throwing constructor never runs the destructor.
        std::string message = mysql_error(conn_);
        mysql_close(conn_);
        throw od_db_error(message);
    }
}

mysql_connection::~mysql_connection() { mysql_close(conn_); }

void mysql_connection::fail() const { throw od_db_error(mysql_error(conn_)); }

void mysql_connection::each_row(const char* sql, const std::string& param, MYSQL_BIND* result,
                                const std::function<void(MYSQL_STMT*)>& on_row) {
    stmt_ptr stmt(mysql_stmt_init(conn_));
    if (!stmt) fail();
    MYSQL_STMT* s = stmt.get();
    if (mysql_stmt_prepare(s, sql, std::char_traits<char>::length(sql)) != 0) fail_stmt(s);

    MYSQL_BIND bound{};
    // The bind keeps pointers, so this length and the parameter text must stay alive until the
    // statement has executed.
    unsigned long param_length = param.size();
    bound.buffer_type = MYSQL_TYPE_STRING;
    bound.buffer = const_cast<char*>(param.data());
    bound.buffer_length = param_length;
    bound.length = &param_length;
    if (mysql_stmt_bind_param(s, &bound) != 0 || mysql_stmt_execute(s) != 0) fail_stmt(s);

    if (mysql_stmt_bind_result(s, result) != 0 || mysql_stmt_store_result(s) != 0) fail_stmt(s);
    for (;;) {
        const int status = mysql_stmt_fetch(s);
        if (status == MYSQL_NO_DATA) break;
        // Truncation is expected here: a non-empty text column bound without a buffer is reported
        // this way, and its length is still filled in.
        if (status != 0 && status != MYSQL_DATA_TRUNCATED) fail_stmt(s);
        on_row(s);
    }
}

std::string fetch_column_text(MYSQL_STMT* stmt, unsigned int column, unsigned long length) {
    if (length == 0) return {};
    std::string value(length, '\0');
    MYSQL_BIND one{};
    one.buffer_type = MYSQL_TYPE_STRING;
    one.buffer = value.data();
    one.buffer_length = length;
    if (mysql_stmt_fetch_column(stmt, &one, column, 0) != 0) fail_stmt(stmt);
    return value;
}

}  // namespace bw::integrations
