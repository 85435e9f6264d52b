#pragma once
// The host of the optional bridge plug-in `od_bridge`.
#include "server/common/mutex_lock.h"
#include "server/context/paging_services.h"
#include "server/context/settings_services.h"
#include "server/integrations/od_bridge_api.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace bw {
class event_loop;
}  // namespace bw

namespace bw::integrations {

/// The folder the plug-in is looked for in: $BELLWICK_PLUGIN_DIR when set,
/// else the install folder's parent.
std::filesystem::path plugin_dir(const std::filesystem::path& install_dir);

/// One loaded plug-in instance with the callbacks it was given. Start and stop
/// run on the loop thread; the callbacks and sync_now on any thread.
class bridge_host {
public:
    /// Loads the plug-in from `dir`, constructs it and, when `cfg_file`
    /// exists, hands it that file. Absent (with a WARNING) on any failure.
    /// The plug-in's notes and pages are written and sent with `paging`; it
    /// reads its settings from `settings`.
    static std::unique_ptr<bridge_host> load(const paging_services& paging, const settings_services& settings,
                                             const std::filesystem::path& dir, const std::filesystem::path& cfg_file);
    ~bridge_host();
    bridge_host(const bridge_host&) = delete;
    bridge_host& operator=(const bridge_host&) = delete;

    /// Records `loop`, then set_event_loop and start; failures are logged.
    void start(event_loop& loop) EXCLUDES(loop_mutex_);
    /// Stops the plug-in (failures ignored) and forgets the loop.
    void stop() EXCLUDES(loop_mutex_);
    /// At most this many manual polls run at once.
    static constexpr int MAX_MANUAL_SYNCS = 2;
    /// How a manual poll ended: its number (from 1), and why it failed (empty on success).
    struct sync_outcome {
        std::uint64_t number = 0;
        std::string error;
    };
    /// Runs one poll on a new thread and returns its number at once; absent
    /// (nothing started) while MAX_MANUAL_SYNCS polls are still running.
    std::optional<std::uint64_t> sync_now() EXCLUDES(sync_mutex_);
    /// The outcome of the manual poll that finished last; absent before the first.
    std::optional<sync_outcome> last_sync() const EXCLUDES(sync_mutex_);

    /// The note callback: once the send budget has room, stores the note and
    /// hands ROOM_UPDATE to the loop of the running server (while stopped,
    /// the note is only stored: the next screen gets it in INIT). Never throws.
    void update_room_note_sync(std::int64_t room_id, const std::string& note);
    /// The page service: once the send budget has room, raises a page of the
    /// button type labelled `label` for an active room and hands PAGE to the
    /// loop. Absent on success, else why nothing was raised. Never throws.
    std::optional<std::string> raise_page(std::int64_t room_id, const std::string& label);

private:
    bridge_host(const paging_services& paging, const settings_services& settings, void* library,
                const od_bridge_class* cls);
    bool construct(const std::filesystem::path& cfg_file);
    /// Queues `fn` on the recorded loop; false when there is none.
    bool post_to_loop(std::function<void()> fn) EXCLUDES(loop_mutex_);
    /// Before a write or broadcast off the loop of a running server: waits
    /// while the send budget is full.
    void wait_for_budget();

    static void on_broadcast(void* context, const char* event_json);
    static void on_update_room_note(void* context, std::int64_t room_id, const char* note);
    static char* on_get_rooms(void* context);
    static void on_free_text(void* context, char* text);
    static int on_post(void* context, od_bridge_task task, void* arg);
    static char* on_get_settings(void* context, char* error, std::size_t error_size);
    static int on_raise_page(void* context, std::int64_t room_id, const char* label, char* error,
                             std::size_t error_size);
    static void on_log(void* context, int level, const char* message);

    paging_services paging_;
    settings_services settings_;
    void* library_;
    const od_bridge_class* cls_;
    void* instance_ = nullptr;
    od_bridge_callbacks callbacks_{};
    od_bridge_event_loop loop_handle_{};
    od_bridge_host_services services_{};

    annotated_mutex loop_mutex_;
    event_loop* loop_ GUARDED_BY(loop_mutex_) = nullptr;

    mutable annotated_mutex sync_mutex_;
    std::condition_variable sync_done_;
    int syncs_running_ GUARDED_BY(sync_mutex_) = 0;
    std::uint64_t syncs_started_ GUARDED_BY(sync_mutex_) = 0;
    std::optional<sync_outcome> last_sync_ GUARDED_BY(sync_mutex_);
};

}  // namespace bw::integrations
