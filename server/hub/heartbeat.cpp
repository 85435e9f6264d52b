/*
 * Pings every registered client from a timer that re-arms itself, and derives each client's status
 * from how long it has been silent. A PONG updates the latency and sets the client online at once,
 * without waiting for the next tick. Ticks and PONGs both ask for a statistics push, which passes
 * through a coalescing event before send_stats builds the message from the registry and drops
 * subscribers that fail.
 */
#include "server/hub/heartbeat.h"

#include "server/common/event_loop.h"
#include "server/common/text.h"
#include "server/config/logging.h"

#include <algorithm>

namespace bw::hub {

namespace {

const auto& log() {
    static const auto logger = logging::get("heartbeat");
    return logger;
}

std::string status_for(double silent_s, double warning_s, double offline_s) {
    // Both limits are exclusive. With the default 70 and 90 seconds, a silence of exactly 70 is
    // online, 80 is warning and 95 is offline.
    if (silent_s > offline_s) return "offline";
    if (silent_s > warning_s) return "warning";
    return "online";
}

double seconds(std::chrono::milliseconds ms) { return std::chrono::duration<double>(ms).count(); }

}  // namespace

json ping_event(time_point at) { return json{{"event", "PING"}, {"timestamp", format_timestamp(at)}}; }

void heartbeat_manager::start(event_loop& loop) {
    // A second start first ends the earlier run, so two timer chains never tick side by side.
    stop();
    stats_.set_loop(&loop);
    // Each run gets its own flag; a callback left from an earlier run finds its flag false or gone
    // and does nothing.
    running_ = std::make_shared<bool>(true);
    arm(loop);
    log()->info("HeartbeatManager started (interval={}s, offline_after={}s)",
                std::chrono::duration_cast<std::chrono::seconds>(timing_.ping).count(),
                std::chrono::duration_cast<std::chrono::seconds>(timing_.offline_after).count());
}

void heartbeat_manager::stop() {
    if (running_) *running_ = false;
    running_.reset();
    if (task_) task_->cancel();
    task_.reset();
    stats_.set_loop(nullptr);
}

void heartbeat_manager::arm(event_loop& loop) {
    std::weak_ptr<bool> alive = running_;
    task_ = loop.schedule(timing_.ping, [this, &loop, alive] {
        // The locked pointer keeps this run's flag alive through the tick, even if stop() resets
        // running_ meanwhile.
        const auto running = alive.lock();
        if (!running || !*running) return;
        try {
            tick();
        } catch (const std::exception& e) {
            log()->error("HeartbeatManager._tick crash: {} — restarting loop", e.what());
        }
        // Re-armed after a failed tick too, but not when the tick itself led to stop(). The next
        // interval counts from the end of this tick.
        if (*running) arm(loop);
    });
}

void heartbeat_manager::tick() {
    const payload ping = serialise(ping_event(manager_.clock().now()));
    const auto now = manager_.clock().steady();
    bool changed = false;
    // Walks a copy, so a send or close that changes the registry cannot invalidate the loop.
    const auto snapshot = manager_.clients();
    for (const auto& c : snapshot) {
        c->last_ping_at = now;
        c->ws->send(ping);
        const double silent = std::chrono::duration<double>(now - c->heard_at).count();
        const std::string status = status_for(silent, seconds(timing_.warning_after), seconds(timing_.offline_after));
        if (status != c->status) {
            c->status = status;
            changed = true;
            log()->info("Device {} ({}) → {}  (silent {:.0f}s)", text::quote_for_log(c->shown_name()),
                        text::quote_for_log(c->room_name), status, silent);
        }
        if (silent > seconds(timing_.close_after)) {
            log()->warn("Closing {} ({}): offline for {:.0f}s", text::quote_for_log(c->shown_name()),
                        text::quote_for_log(c->room_name), silent);
            c->ws->close(1001);  // going away: its registry entry goes with it
        }
    }
    if (changed || !admin_sockets_.empty()) push_stats();
}

void heartbeat_manager::handle_pong(client_info& client) {
    const auto now = manager_.clock().steady();
    // Measured from the latest PING, whether the tick or the ping route sent it; without one the
    // latency stays as it was.
    if (client.last_ping_at)
        client.latency_ms = std::chrono::duration<double, std::milli>(now - *client.last_ping_at).count();
    client.seen(manager_.clock());
    client.status = "online";
    log()->debug("PONG from {}  latency={:.1f}ms", text::quote_for_log(client.shown_name()), client.latency_ms.value_or(0.0));
    // Every PONG changes the latency and last sign of life that administrators
    // watch (a Ping from the console waits for it); pushes are coalesced.
    push_stats();
}

void heartbeat_manager::send_stats() {
    if (admin_sockets_.empty()) return;
    const json event{{"event", "DEVICE_STATS"},
                     {"devices", manager_.device_list()},
                     {"ts", format_timestamp_seconds(manager_.clock().now())}};
    const payload message = serialise(event, replace_key::device_stats);
    // Sends go over a copy, and failed links are erased afterwards by pointer, so the member list
    // may change during the sends.
    const auto subscribers = admin_sockets_;
    std::vector<const ws_link*> failed;
    for (const auto& ws : subscribers)
        if (!ws->send(message)) failed.push_back(ws.get());
    std::erase_if(admin_sockets_, [&](const auto& ws) {
        return std::find(failed.begin(), failed.end(), ws.get()) != failed.end();
    });
}

void heartbeat_manager::add_admin_socket(std::shared_ptr<ws_link> ws) {
    admin_sockets_.push_back(std::move(ws));
    push_stats();
}

void heartbeat_manager::remove_admin_socket(const ws_link* ws) {
    std::erase_if(admin_sockets_, [ws](const auto& s) { return s.get() == ws; });
}

}  // namespace bw::hub
