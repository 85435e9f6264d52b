#pragma once
// A real paging server in the test process: temp data folder and database,
// ephemeral loopback port, injectable clock and heartbeat interval.
#include "server/common/clock.h"
#include "server/context/app_context.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace bw {
class application;
class worker_pool;
namespace integrations {
class bridge_host;
}
}

namespace bw::test {

using json = nlohmann::ordered_json;

struct http_result {
    int status = 0;
    std::string body;
    std::map<std::string, std::string> headers;  // names in lower case
    json json_body() const;  // parses body (throws on bad JSON)
    std::string header(const std::string& lower_name) const;
};

/// Blocking HTTP/1.1 request to 127.0.0.1:`port` (one connection per call).
http_result http_request(std::uint16_t port, const std::string& method, const std::string& target,
                         const std::string& body = "", const std::map<std::string, std::string>& headers = {});

/// A WebSocket handshake to 127.0.0.1:`port` with extra request headers:
/// 101 when the server upgraded (the connection is then closed), else the
/// server's refusal.
http_result ws_handshake(std::uint16_t port, const std::string& target,
                         const std::map<std::string, std::string>& headers = {});

/// A blocking WebSocket client for tests.
class ws_client {
public:
    ws_client(std::uint16_t port, const std::string& target);
    ~ws_client();
    ws_client(const ws_client&) = delete;
    ws_client& operator=(const ws_client&) = delete;

    /// False when the write failed (the server may already have closed).
    bool send_text(const std::string& text);
    bool send_json(const json& message) { return send_text(message.dump()); }
    bool send_binary(const std::string& bytes);
    /// The next text message, or absent when none arrives in `timeout` or
    /// the connection ended (then closed() is true).
    std::optional<std::string> next_text(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    std::optional<json> next_json(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    /// The next message whose "event" equals `event`, skipping others.
    std::optional<json> next_event(const std::string& event,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(5));
    /// True when no message arrives within `quiet`.
    bool silent_for(std::chrono::milliseconds quiet);
    bool closed() const;
    int close_code() const;  // the peer's close code, 0 when none
    std::string close_reason() const;  // the reason the peer gave with it
    void close();

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

struct server_options {
    bool manual_clock = false;                         // start the clock at `clock_start`
    time_point clock_start = std::chrono::system_clock::now();
    std::chrono::milliseconds heartbeat_interval{0};   // 0: the production interval
    std::map<std::string, std::string> env;            // extra configuration (BW_SESSION_TTL_DAYS ...)
    std::filesystem::path resource_dir;                // empty: the source tree
    std::chrono::milliseconds cleanup_first_delay{0};  // 0: the production 30 s
    std::chrono::milliseconds cleanup_interval{0};     // 0: the production 24 h
    bool start = true;                                 // start at once
    bool advertise = false;                            // mDNS: only where a test asks for it
    std::chrono::milliseconds mdns_retry{0};           // 0: the production 15 s
    std::size_t max_ws_connections = 0;                // 0: the production cap
    std::chrono::milliseconds write_stall{0};          // 0: the production 15 s
    std::size_t max_queued_bytes = 0;                  // 0: the production 4 MiB
    std::chrono::milliseconds write_recheck{0};        // 0: the production 5 ms
    std::size_t max_ws_per_address = 0;                // 0: the production cap
    std::size_t max_http_connections = 0;              // 0: the production cap
    std::size_t max_http_per_address = 0;              // 0: the production cap
    bool loopback_exempt = true;                       // false: the per-address caps count 127.0.0.1 too
    bool read_only_database = false;                   // open the database file read-only
    std::map<std::string, std::string> cfg;            // bellwick.cfg lines (HOSTS, CORS_ORIGINS ...)
    std::chrono::milliseconds escalation_check{0};     // 0: the production 5 s
    // The server's install folder. Empty: a folder inside the data folder, so
    // that the plug-in built beside build/bin is not loaded unless a test
    // names a folder (here or in BELLWICK_PLUGIN_DIR).
    std::filesystem::path install_dir;
};

/// The whole paging server running on its own loop thread.
class running_server {
public:
    explicit running_server(server_options options = {});
    ~running_server();

    std::uint16_t port() const;
    app_context& app();
    /// The loaded server, kept across restarts.
    bw::application& loaded();
    /// The workers of the current run (only while started).
    worker_pool& workers();
    /// The loaded bridge plug-in, or null.
    integrations::bridge_host* bridge();
    /// The manual clock (only with options.manual_clock).
    manual_clock& clock();
    const std::filesystem::path& data_dir() const;
    std::string admin_key();

    http_result get(const std::string& target, const std::map<std::string, std::string>& headers = {});
    http_result post(const std::string& target, const json& body, const std::map<std::string, std::string>& headers = {});
    http_result put(const std::string& target, const json& body, const std::map<std::string, std::string>& headers = {});
    http_result del(const std::string& target, const std::map<std::string, std::string>& headers = {});
    /// The same with the admin key header added.
    std::map<std::string, std::string> admin_headers();

    std::unique_ptr<ws_client> connect_ws(const std::string& target = "/ws");

    void start();
    void stop();
    /// Runs `fn` on the server's loop thread and waits for it.
    void on_loop(const std::function<void()>& fn);
    /// Every log line written since the server was created.
    std::vector<std::string> log_lines() const;
    bool log_contains(const std::string& text) const;
    /// How many log lines contain `text`.
    std::size_t log_count(const std::string& text) const;
    /// The database file and its write-ahead log as stored on disk.
    std::string database_file_bytes() const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace bw::test
