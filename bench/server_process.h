#pragma once
// The paging server in a child process of its own, on loopback only, so its
// memory, descriptors and threads can be read from /proc.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace bw::bench {

/// The argument that makes bellwick-bench run as the server child.
inline constexpr const char* SERVER_CHILD_MODE = "serve-child";

/// The child's side: serves with the database in `data_dir` on 127.0.0.1:`port`
/// until SIGTERM, then exits the process.
[[noreturn]] void run_server_child(const std::filesystem::path& data_dir, std::uint16_t port);

class server_process {
public:
    /// Starts the server as a fresh image of this executable (fork and exec,
    /// so its memory figures are its own, not pages shared with the
    /// benchmark). The server uses the database in `data_dir` (created when
    /// missing) and serves on 127.0.0.1.
    explicit server_process(std::filesystem::path data_dir);
    ~server_process();
    server_process(const server_process&) = delete;
    server_process& operator=(const server_process&) = delete;

    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    const std::filesystem::path& data_dir() const { return data_dir_; }
    /// Waits until GET /health answers; false after `seconds`.
    bool wait_until_serving(int seconds = 20) const;
    /// SIGTERM and wait; the exit status (0 for a clean shutdown).
    int stop();

    std::size_t rss_kb() const;
    std::size_t open_descriptors() const;
    std::size_t threads() const;

private:
    std::filesystem::path data_dir_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

/// One HTTP/1.1 client connection to 127.0.0.1 kept alive across requests.
class http_connection {
public:
    explicit http_connection(std::uint16_t port);
    ~http_connection();
    http_connection(const http_connection&) = delete;
    http_connection& operator=(const http_connection&) = delete;
    /// Sends one request; the status, and the body in `body` (0 on failure).
    int request(const std::string& method, const std::string& target, const std::string& json_body, std::string& body);

private:
    bool open();
    std::uint16_t port_;
    int fd_ = -1;
};

}  // namespace bw::bench
