#pragma once
// The registry of connected client sockets (`manager`).
#include "server/common/clock.h"
#include "server/hub/coalesced_event.h"
#include "server/hub/send_budget.h"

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

/// Events of which only the newest matters: a queued, unsent one is replaced
/// by a newer one of the same kind.
enum class replace_key : std::uint8_t { none = 0, devices_update = 1, device_stats = 2 };

/// One event as a complete WebSocket text frame, built once and shared by
/// every connection it is queued on (server frames are not masked).
struct frame {
    std::string bytes;        // header and payload
    std::size_t header = 0;   // length of the header in `bytes`
    replace_key key = replace_key::none;
    std::string_view text() const { return std::string_view(bytes).substr(header); }
};
using payload = std::shared_ptr<const frame>;

class ws_link;
using link_list = std::vector<std::shared_ptr<ws_link>>;

/// Connections served by one I/O thread: a broadcast hands all of them one
/// frame in one step.
class link_group {
public:
    virtual ~link_group() = default;
    /// Loop thread: queues `message` on every link of `members`, each of
    /// which belongs to this group.
    virtual void deliver(const payload& message, std::shared_ptr<const link_list> members) = 0;
};

/// A WebSocket connection as the registry sees it. Loop thread only.
class ws_link {
public:
    virtual ~ws_link() = default;
    /// Queues one text message behind those already queued. False when the
    /// link is closed or closing.
    virtual bool send(payload message) = 0;
    /// Puts `message` ahead of every message not yet started and starts
    /// writing; until then queued messages wait (the INIT snapshot is first).
    virtual void send_first(payload message) = 0;
    /// Closes the connection with `code` and, when given, a reason of at
    /// most 123 bytes of UTF-8 for the client.
    virtual void close(int code, std::string_view reason = {}) = 0;
    /// The group that delivers broadcasts to this link, if any.
    virtual link_group* group() { return nullptr; }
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
    time_point last_seen;                     // shown in device records
    steady_point heard_at;                    // last_seen on the monotonic clock: silence is measured from it
    std::optional<steady_point> last_ping_at;  // monotonic: latency is measured from it
    std::optional<double> latency_ms;
    std::string status = "online";

    /// The device record (`to_dict`), keys in the published order.
    json to_dict() const;
    /// A sign of life at the clock's current time.
    void seen(const bw::clock& clock) {
        last_seen = clock.now();
        heard_at = clock.steady();
    }
    /// device_name, or the address when it is empty.
    const std::string& shown_name() const { return device_name.empty() ? ip : device_name; }
};

/// Serialises and frames `event`, once for all recipients.
payload serialise(const json& event, replace_key key = replace_key::none);

class connection_manager {
public:
    explicit connection_manager(const bw::clock& clock);
    connection_manager(const connection_manager&) = delete;
    connection_manager& operator=(const connection_manager&) = delete;

    /// The loop of the running server (null while stopped). Set on start;
    /// read from any thread.
    void set_loop(std::shared_ptr<event_loop> loop);
    std::shared_ptr<event_loop> loop() const { return loop_.load(); }

    /// Adds an entry for an accepted socket and logs the new count.
    std::shared_ptr<client_info> connect(std::shared_ptr<ws_link> ws, const std::string& ip);
    /// Removes every entry of `ws` and logs the remaining count.
    void disconnect(const ws_link* ws);
    std::shared_ptr<client_info> get_by_ws(const ws_link* ws) const;

    /// Sends `event` to every connection; callable from any thread (off the
    /// loop it is handed to the loop) and never waits: producers wait for
    /// the budget before they write (see `budget()`). Never fails.
    void broadcast(const json& event) { broadcast(serialise(event)); }
    void broadcast(payload message);
    /// The hand-off of a room write that broadcasts `event`: serialised now,
    /// handed to the loop when the write's turn comes.
    std::function<void()> broadcast_after_commit(const json& event);
    /// Loop thread: queues `message` on every connection now and returns the
    /// registry size.
    std::size_t broadcast_now(const payload& message);
    /// Loop thread: the registry changed; DEVICES_UPDATE follows, at most one
    /// per interval, built from the registry when it is sent.
    void devices_changed() { devices_update_.request(); }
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
    /// The bytes queued for clients across every connection.
    send_budget& budget() { return budget_; }

private:
    // The links of the registry grouped by who delivers to them; rebuilt
    // after the registry changed.
    struct fanout_plan {
        std::vector<std::pair<link_group*, std::shared_ptr<const link_list>>> groups;
        link_list singles;
    };
    const fanout_plan& plan();

    const bw::clock& clock_;
    std::atomic<std::shared_ptr<event_loop>> loop_;
    std::vector<std::shared_ptr<client_info>> clients_;
    std::optional<fanout_plan> plan_;  // loop thread; empty when stale
    std::uint64_t next_id_ = 1;
    send_budget budget_;
    coalesced_event devices_update_;
};

}  // namespace bw::hub
