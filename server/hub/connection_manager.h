#pragma once
// The registry of connected client sockets (`manager`).
#include "server/common/clock.h"
#include "server/hub/client_info.h"
#include "server/hub/coalesced_event.h"
#include "server/hub/frame.h"
#include "server/hub/send_budget.h"
#include "server/hub/ws_link.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bw {
class event_loop;
}

namespace bw::hub {

/// Loop thread only, except where a member says otherwise.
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
