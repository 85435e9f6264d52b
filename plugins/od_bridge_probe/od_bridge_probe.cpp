// A bridge plug-in for the tests: records every call the host makes and, on
// the test's request, calls the host's callbacks. Steps named in the
// environment variable OD_BRIDGE_PROBE_FAIL (comma-separated) fail.
#include "server/integrations/od_bridge_api.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

namespace {

struct probe {
    od_bridge_callbacks callbacks;
    const od_bridge_event_loop* loop = nullptr;
};

std::mutex state_mutex;
std::vector<std::string> calls;  // guarded by state_mutex
probe* live = nullptr;           // the newest instance, guarded by state_mutex
bool polls_held = false;         // poll_once waits while set, guarded by state_mutex
int polls_waiting = 0;           // guarded by state_mutex
std::condition_variable polls_released;

void record(std::string call) {
    std::lock_guard lock(state_mutex);
    calls.push_back(std::move(call));
}

// True (with `error` filled) when the test asked `step` to fail.
bool refused(const char* step, char* error, std::size_t error_size) {
    const char* fail = std::getenv("OD_BRIDGE_PROBE_FAIL");
    if (!fail) return false;
    const std::string list = std::string(",") + fail + ",";
    if (list.find(std::string(",") + step + ",") == std::string::npos) return false;
    std::snprintf(error, error_size, "probe refused %s", step);
    return true;
}

std::string thread_name() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

char* copy_text(const std::string& s) {
    char* out = static_cast<char*>(std::malloc(s.size() + 1));
    std::memcpy(out, s.c_str(), s.size() + 1);
    return out;
}

void* create(const od_bridge_callbacks* callbacks, char* error, std::size_t error_size) {
    record("create");
    if (refused("create", error, error_size)) return nullptr;
    auto* p = new probe{*callbacks};
    std::lock_guard lock(state_mutex);
    live = p;
    return p;
}

int load_from_cfg_file(void*, const char* path, char* error, std::size_t error_size) {
    record(std::string("load_from_cfg_file:") + path);
    return refused("load_from_cfg_file", error, error_size) ? 1 : 0;
}

int set_event_loop(void* self, const od_bridge_event_loop* loop, char* error, std::size_t error_size) {
    record("set_event_loop");
    if (refused("set_event_loop", error, error_size)) return 1;
    std::lock_guard lock(state_mutex);
    static_cast<probe*>(self)->loop = loop;
    return 0;
}

int start(void*, char* error, std::size_t error_size) {
    record("start");
    return refused("start", error, error_size) ? 1 : 0;
}

int poll_once(void*, char* error, std::size_t error_size) {
    record("poll_once:" + thread_name());
    {
        std::unique_lock lock(state_mutex);
        ++polls_waiting;
        polls_released.wait(lock, [] { return !polls_held; });
        --polls_waiting;
    }
    return refused("poll_once", error, error_size) ? 1 : 0;
}

void stop(void*) { record("stop"); }

void destroy(void* self) {
    record("destroy");
    std::lock_guard lock(state_mutex);
    if (live == self) live = nullptr;
    delete static_cast<probe*>(self);
}

// A class of the first interface version, without host services: the host
// must keep loading plug-ins built before the services existed.
const od_bridge_class probe_class{1u, create, load_from_cfg_file, set_event_loop, start, poll_once, stop, destroy};

probe* current() {
    std::lock_guard lock(state_mutex);
    return live;
}

struct broadcast_task {
    od_bridge_callbacks callbacks;
    std::string event_json;
};

void run_broadcast(void* arg) {
    auto* task = static_cast<broadcast_task*>(arg);
    task->callbacks.broadcast_fn(task->callbacks.context, task->event_json.c_str());
    delete task;
}

}  // namespace

extern "C" {

OD_BRIDGE_EXPORT const od_bridge_class* ODBridge(void) { return &probe_class; }

/// Forgets the calls recorded so far.
OD_BRIDGE_EXPORT void od_bridge_probe_reset(void) {
    std::lock_guard lock(state_mutex);
    calls.clear();
}

/// While `hold` is set, poll_once waits (a poll that hangs on Open Dental);
/// answers how many polls are waiting.
OD_BRIDGE_EXPORT int od_bridge_probe_hold_polls(int hold) {
    std::lock_guard lock(state_mutex);
    polls_held = hold != 0;
    if (!polls_held) polls_released.notify_all();
    return polls_waiting;
}

/// The recorded calls, comma-separated; release with free().
OD_BRIDGE_EXPORT char* od_bridge_probe_calls(void) {
    std::lock_guard lock(state_mutex);
    std::string joined;
    for (const auto& c : calls) joined += (joined.empty() ? "" : ",") + c;
    return copy_text(joined);
}

/// Calls update_room_note_fn, on a thread of the probe's own when asked.
/// False when there is no instance.
OD_BRIDGE_EXPORT int od_bridge_probe_note(int64_t room_id, const char* note, int on_own_thread) {
    probe* p = current();
    if (!p) return 0;
    const auto call = [p, room_id, text = std::string(note)] {
        p->callbacks.update_room_note_fn(p->callbacks.context, room_id, text.c_str());
    };
    if (on_own_thread)
        std::thread(call).join();
    else
        call();
    return 1;
}

/// get_rooms_fn's answer; release with free(). Null when there is no instance.
OD_BRIDGE_EXPORT char* od_bridge_probe_rooms(void) {
    probe* p = current();
    if (!p) return nullptr;
    char* rooms = p->callbacks.get_rooms_fn(p->callbacks.context);
    char* copy = copy_text(rooms ? rooms : "");
    p->callbacks.free_text(p->callbacks.context, rooms);
    return copy;
}

/// Queues broadcast_fn(event_json) on the loop given by set_event_loop, as
/// the contract asks; the post's result (0 queued), or -1 without a loop.
OD_BRIDGE_EXPORT int od_bridge_probe_broadcast(const char* event_json) {
    probe* p = current();
    const od_bridge_event_loop* loop = nullptr;
    {
        std::lock_guard lock(state_mutex);
        if (p) loop = p->loop;
    }
    if (!loop) return -1;
    auto* task = new broadcast_task{p->callbacks, event_json};
    const int posted = loop->post(loop->context, run_broadcast, task);
    if (posted != 0) delete task;
    return posted;
}

}  // extern "C"
