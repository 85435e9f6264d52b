#pragma once
// The plug-in instance (`ODBridge`): polls the Open Dental schedule on a
// thread of its own and keeps room notes in step with it.
#include "plugins/od_bridge/bridge_settings.h"
#include "plugins/od_bridge/host_link.h"
#include "plugins/od_bridge/schedule_sync.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace od_bridge_plugin {

/// How long stop() waits for a poll under way before leaving it behind.
inline constexpr std::chrono::milliseconds STOP_WAIT{800};

class od_bridge {
public:
    explicit od_bridge(const od_bridge_callbacks& callbacks) : host_(callbacks), sync_(host_) {}
    /// Joins every polling thread, including those stop() left behind
    /// (they end within the database time-outs), so none outlives the code.
    ~od_bridge();
    od_bridge(const od_bridge&) = delete;
    od_bridge& operator=(const od_bridge&) = delete;

    /// False when the host lacks a service the plug-in needs.
    bool attach(const od_bridge_host_services* services);
    void load_from_cfg_file(const std::filesystem::path& path);
    /// Accepts the server's loop. The plug-in never calls broadcast_fn: its
    /// notes and pages reach the screens through the host, which hands them
    /// to that loop itself.
    void set_event_loop(const od_bridge_event_loop*) {}
    /// Starts the polling thread; nothing when it runs already.
    void start();
    /// Ends polling within STOP_WAIT: a poll still waiting on the database
    /// is left to finish on its own and writes nothing.
    void stop();
    /// One complete poll on the calling thread; absent on success, else why
    /// it failed.
    std::optional<std::string> poll_once();

private:
    /// One start-to-stop span of the polling thread.
    struct run {
        std::mutex mutex;
        std::condition_variable changed;
        bool stopping = false;  // guarded by mutex
        bool finished = false;  // guarded by mutex
    };

    void poll_loop(const std::shared_ptr<run>& r);
    /// One poll; `r` is the polling run, or null for poll_once. Absent on
    /// success, else why it failed.
    std::optional<std::string> poll(run* r, std::chrono::milliseconds& next_interval);
    /// Reads settings and schedule; absent on success, else why not, with
    /// `quiet` set when that is no failure (Open Dental not set up yet, or a
    /// scheduled poll while auto-sync is off, which reads no schedule).
    std::optional<std::string> read(bool scheduled, schedule_reading& reading,
                                    std::chrono::milliseconds& next_interval, bool& quiet);
    void note_outage(const std::string& why);
    void note_recovery();
    cfg_defaults cfg() const;

    host_link host_;
    schedule_sync sync_;

    mutable std::mutex state_mutex_;  // guards the members below
    cfg_defaults cfg_;
    std::shared_ptr<run> current_;
    bool outage_ = false;
    std::vector<std::thread> threads_;  // every polling thread started, joined by the destructor
};

}  // namespace od_bridge_plugin
