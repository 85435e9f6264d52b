#pragma once
// One short-lived, read-only connection to the Open Dental MySQL database:
// TCP only, time-outs on connect, read and write, no LOCAL INFILE, utf8mb4.
// The bridge plug-in compiles it in, so it uses nothing else of the server
// but the text helpers.
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

typedef struct st_mysql MYSQL;
typedef struct st_mysql_stmt MYSQL_STMT;
typedef struct st_mysql_bind MYSQL_BIND;

namespace bw::integrations {

/// A failure talking to the Open Dental database; what() is the client
/// library's own text.
class od_db_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// What a MySQL connection needs; `port` is the text as stored or sent.
struct mysql_params {
    std::string host;
    std::string port = "3306";
    std::string user;
    std::string password;
    std::string database = "opendental";
};

/// A connection over TCP, closed by the destructor. Not shared between threads.
class mysql_connection {
public:
    /// Connects with `timeout` for connecting, reading and writing. Throws
    /// od_db_error (an invalid port, or what the client library says).
    mysql_connection(const mysql_params& params, std::chrono::seconds timeout);
    ~mysql_connection();
    mysql_connection(const mysql_connection&) = delete;
    mysql_connection& operator=(const mysql_connection&) = delete;

    MYSQL* handle() const { return conn_; }
    /// Throws od_db_error with the connection's last error.
    [[noreturn]] void fail() const;
    /// Prepares `sql`, binds `param` to its one text parameter and runs it;
    /// each result row is fetched into `result` (one bind per column) and
    /// handed to `on_row`. A truncated column is no error: `on_row` fetches
    /// it whole. Throws od_db_error.
    void each_row(const char* sql, const std::string& param, MYSQL_BIND* result,
                  const std::function<void(MYSQL_STMT*)>& on_row);

private:
    MYSQL* conn_ = nullptr;
};

/// Column `column` of the row just fetched on `stmt`, all `length` bytes of
/// it; empty when `length` is 0. Throws od_db_error.
std::string fetch_column_text(MYSQL_STMT* stmt, unsigned int column, unsigned long length);

}  // namespace bw::integrations
