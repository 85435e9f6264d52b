#pragma once
// Liveness of every connected client and the administrators' stats stream.
#include "server/hub/connection_manager.h"

#include <chrono>
#include <memory>
#include <vector>

namespace bw {
class event_loop;
class timer_handle;
}

namespace bw::hub {

/// The heartbeat (`heartbeat`): pings every client each interval, sets its
/// status by silence and streams DEVICE_STATS to subscribers. Loop thread only.
class heartbeat_manager {
public:
    struct intervals {
        std::chrono::milliseconds ping{std::chrono::seconds(60)};
        std::chrono::milliseconds warning_after{std::chrono::seconds(70)};
        std::chrono::milliseconds offline_after{std::chrono::seconds(90)};
        std::chrono::milliseconds close_after{std::chrono::minutes(10)};  // silent this long: closed
    };

    explicit heartbeat_manager(connection_manager& manager) : heartbeat_manager(manager, intervals{}) {}
    heartbeat_manager(connection_manager& manager, intervals timing)
        : manager_(manager), timing_(timing), stats_([this] { send_stats(); }) {}
    heartbeat_manager(const heartbeat_manager&) = delete;
    heartbeat_manager& operator=(const heartbeat_manager&) = delete;

    /// Starts the repeating tick on `loop` and logs it.
    void start(event_loop& loop);
    /// Cancels the tick, if running.
    void stop();
    /// One tick: PING everyone, classify by silence, close connections silent
    /// past close_after, push statistics.
    void tick();
    /// A PONG from `client`: latency, last_seen, back online.
    void handle_pong(client_info& client);
    /// DEVICE_STATS to every subscriber: at once, or at the end of the current
    /// 200 ms interval with the registry as it is then. Without subscribers
    /// nothing is sent and the interval is not used up.
    void push_stats() {
        if (!admin_sockets_.empty()) stats_.request();
    }
    void add_admin_socket(std::shared_ptr<ws_link> ws);
    void remove_admin_socket(const ws_link* ws);
    std::size_t subscriber_count() const { return admin_sockets_.size(); }

private:
    void arm(event_loop& loop);
    /// Sends DEVICE_STATS to every subscriber; drops those whose send fails.
    void send_stats();

    connection_manager& manager_;
    intervals timing_;
    std::vector<std::shared_ptr<ws_link>> admin_sockets_;
    std::shared_ptr<timer_handle> task_;
    std::shared_ptr<bool> running_;
    coalesced_event stats_;
};

/// The PING event sent to clients, stamped `at`.
json ping_event(time_point at);

}  // namespace bw::hub
