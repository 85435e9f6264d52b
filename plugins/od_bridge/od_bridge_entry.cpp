// The exported class `ODBridge`: the C entry points around od_bridge. No
// exception leaves them.
#include "plugins/od_bridge/od_bridge.h"

#include "server/integrations/od_bridge_api.h"

#include <cstdio>
#include <exception>

namespace {

using od_bridge_plugin::od_bridge;

// The cast is unchecked: self must be a pointer that create() returned and destroy() has not yet
// received.
od_bridge& self_of(void* self) { return *static_cast<od_bridge*>(self); }

void write_error(const char* text, char* error, std::size_t error_size) {
    // Text that is too long is cut to fit and still terminated; a null or zero-sized buffer simply
    // gets nothing.
    if (error && error_size > 0) std::snprintf(error, error_size, "%s", text);
}

// Runs `step`; 0, or 1 with the exception's text in `error`.
template <typename Step>
int guarded(Step&& step, char* error, std::size_t error_size) {
    try {
        step();
        return 0;
    } catch (const std::exception& e) {
        // An exception must not unwind into the C caller, so it ends here as text; the second
        // handler takes those not derived from std::exception.
        write_error(e.what(), error, error_size);
    } catch (...) {
        write_error("unknown error", error, error_size);
    }
    return 1;
}

void* create(const od_bridge_callbacks* callbacks, char* error, std::size_t error_size) {
    od_bridge* made = nullptr;
    // These three callbacks are called later without a null check, so an instance is never made
    // without them.
    if (!callbacks || !callbacks->update_room_note_fn || !callbacks->get_rooms_fn || !callbacks->free_text) {
        write_error("the host passed no callbacks", error, error_size);
        return nullptr;
    }
    // The result can be ignored because a throwing constructor leaves made null, and null is what
    // tells the host of the failure.
    guarded([&] { made = new od_bridge(*callbacks); }, error, error_size);
    return made;
}

int set_host_services(void* self, const od_bridge_host_services* services, char* error, std::size_t error_size) {
    // The instance keeps the pointer, not a copy, so the host's table must stay valid for as long
    // as the instance uses it.
    if (self_of(self).attach(services)) return 0;
    write_error("the server offers no settings, page and log services; update the server", error, error_size);
    return 1;
}

int load_from_cfg_file(void* self, const char* path, char* error, std::size_t error_size) {
    // A null path becomes an empty one, since building a path from a null pointer is undefined.
    return guarded([&] { self_of(self).load_from_cfg_file(path ? path : ""); }, error, error_size);
}

int set_event_loop(void* self, const od_bridge_event_loop* loop, char* error, std::size_t error_size) {
    return guarded([&] { self_of(self).set_event_loop(loop); }, error, error_size);
}

int start(void* self, char* error, std::size_t error_size) {
    return guarded([&] { self_of(self).start(); }, error, error_size);
}

int poll_once(void* self, char* error, std::size_t error_size) {
    std::optional<std::string> why;
    // A poll can fail in two ways: by throwing, in which case guarded() has already written the
    // text, or by returning a reason, which is written below.
    if (guarded([&] { why = self_of(self).poll_once(); }, error, error_size) != 0) return 1;
    if (!why) return 0;
    write_error(why->c_str(), error, error_size);
    return 1;
}

// There is no error buffer to report through, so an exception is dropped here.
void stop(void* self) {
    try {
        self_of(self).stop();
    } catch (...) {
    }
}

void destroy(void* self) {
    try {
        // The destructor joins the polling threads, so this can block longer than stop(), until a
        // pending database read has ended.
        delete static_cast<od_bridge*>(self);
    } catch (...) {
    }
}

// The initialisers are positional, so their order must follow the fields of od_bridge_class.
const od_bridge_class bridge_class{OD_BRIDGE_API_VERSION, create, load_from_cfg_file, set_event_loop, start,
                                   poll_once, stop, destroy, set_host_services};

}  // namespace

// The table has static storage; the caller must not free it.
extern "C" OD_BRIDGE_EXPORT const od_bridge_class* ODBridge(void) { return &bridge_class; }
