#pragma once
// The registry of connected client sockets (`manager`).
#include "server/common/clock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace bw {
class event_loop;
}

namespace bw::hub {

using json = nlohmann::ordered_json;
/// One serialised event, shared by every connection it is queued on.
using payload = std::shared_ptr<const std::string>;

/// A WebSocket connection as the registry sees it. Loop thread only.
class ws_link {
public:
    virtual ~ws_link() = default;
    /// Queues one text message behind those already queued. False when the
    /// link is closed, or its queue passed its bound (the link then closes).
    virtual bool send(payload message) = 0;
    /// Puts `message` in front of everything queued and starts writing; until
    /// then queued messages wait (the INIT snapshot is always first).
    virtual void send_first(payload message) = 0;
    /// Closes the connection with `code`.
    virtual void close(int code) = 0;
};

/// One connected client socket (`ClientInfo`). Loop thread only.
struct client_info {
    std::shared_ptr<ws_link> ws;
    std::string ip;
    time_point connected_at;
    std::uint64_t client_id = 0;
    std::string device_id;
    std::string room_name;
    std::string device_name;
    std::int64_t user_id = 0;
    std::string user_name;
    time_point last_seen;
    std::optional<time_point> last_ping_at;
    std::optional<double> latency_ms;
    std::string status = "online";

    /// The device record (`to_dict`), keys in the published order.
    json to_dict() const;
    /// device_name, or the address when it is empty.
    const std::string& shown_name() const { return device_name.empty() ? ip : device_name; }
};

/// Makes a serialised payload of `event`, once for all recipients.
payload serialise(const json& event);

class connection_manager {
public:
    explicit connection_manager(const bw::clock& clock) : clock_(clock) {}
    connection_manager(const connection_manager&) = delete;
    connection_manager& operator=(const connection_manager&) = delete;

    /// The loop of the running server (null while stopped). Set on start;
    /// read from any thread.
    void set_loop(std::shared_ptr<event_loop> loop) { loop_.store(std::move(loop)); }
    std::shared_ptr<event_loop> loop() const { return loop_.load(); }

    /// Adds an entry for an accepted socket and logs the new count.
    std::shared_ptr<client_info> connect(std::shared_ptr<ws_link> ws, const std::string& ip);
    /// Removes every entry of `ws` and logs the remaining count.
    void disconnect(const ws_link* ws);
    std::shared_ptr<client_info> get_by_ws(const ws_link* ws) const;

    /// Sends `event` to every connection; callable from any thread (off the
    /// loop it is handed to the loop). Connections that cannot take it are
    /// dropped from the registry. Never fails.
    void broadcast(const json& event);
    /// Loop thread: queues `message` on every connection now and returns the
    /// registry size afterwards.
    std::size_t broadcast_now(const payload& message);
    /// Loop thread: queues `message` on each entry that `pick` selects, in
    /// registry order; returns how many took it. The registry is left as is.
    std::size_t send_where(const payload& message, const std::function<bool(const client_info&)>& pick);
    /// Runs `fn` on the loop thread (at once when already there).
    void on_loop(std::function<void()> fn);

    /// Loop thread: the entries in accept order.
    const std::vector<std::shared_ptr<client_info>>& clients() const { return clients_; }
    /// Loop thread: the device records of every entry, in order.
    json device_list() const;
    /// Loop thread: the DEVICES_UPDATE event of the registered entries.
    json devices_update() const;

    const bw::clock& clock() const { return clock_; }

private:
    const bw::clock& clock_;
    std::atomic<std::shared_ptr<event_loop>> loop_;
    std::vector<std::shared_ptr<client_info>> clients_;
    std::uint64_t next_id_ = 1;
};

}  // namespace bw::hub
