#ifndef BELLWICK_OD_BRIDGE_API_H
#define BELLWICK_OD_BRIDGE_API_H
/* The C interface between the server and the optional bridge plug-in
 * `od_bridge` (a shared library named od_bridge.so / .dylib / .dll).
 *
 * The library exports one function, `ODBridge`, which returns its class: a
 * table of entry points. The server calls them in this order: `create` once,
 * `load_from_cfg_file` when bellwick.cfg exists, then at every server start
 * `set_event_loop` and `start`, at every shutdown `stop`, `poll_once` on
 * request from a thread of its own, and `destroy` when the server goes away.
 *
 * Entry points that can fail return 0 on success; on failure they return
 * non-zero and write a NUL-terminated description into `error` (at most
 * `error_size` bytes, the terminator included). Texts are UTF-8. */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OD_BRIDGE_API_VERSION 1u
#define OD_BRIDGE_CLASS_SYMBOL "ODBridge"

typedef void (*od_bridge_task)(void* arg);

/* The server's event loop, as handed to set_event_loop. */
typedef struct od_bridge_event_loop {
    void* context;
    /* Queues task(arg) on the loop thread; callable from any thread. Returns
     * 0 when queued; non-zero when the server is not running, in which case
     * the task never runs and `arg` stays the caller's. */
    int (*post)(void* context, od_bridge_task task, void* arg);
} od_bridge_event_loop;

/* The host's callbacks; they stay valid until destroy returns. */
typedef struct od_bridge_callbacks {
    void* context; /* passed back as the first argument of every callback */
    /* Sends one JSON object to every connected screen. Loop thread only. */
    void (*broadcast_fn)(void* context, const char* event_json);
    /* Stores `note` as the room's sticky note and tells every screen.
     * Any thread; never fails (failures are logged by the host). */
    void (*update_room_note_fn)(void* context, int64_t room_id, const char* note);
    /* The active rooms as a JSON array of {"id", "name", "description",
     * "color"} objects, empty when the database cannot be read. Any thread.
     * Release the text with free_text. */
    char* (*get_rooms_fn)(void* context);
    void (*free_text)(void* context, char* text);
} od_bridge_callbacks;

/* The plug-in class `ODBridge`. */
typedef struct od_bridge_class {
    uint32_t api_version; /* OD_BRIDGE_API_VERSION */
    /* Constructor; returns the instance, or NULL on failure. */
    void* (*create)(const od_bridge_callbacks* callbacks, char* error, size_t error_size);
    /* Reads the plug-in's own settings from bellwick.cfg at `path`. */
    int (*load_from_cfg_file)(void* self, const char* path, char* error, size_t error_size);
    /* Keeps `loop` (valid until destroy), replacing any earlier one; every
     * call of broadcast_fn must run on it. */
    int (*set_event_loop)(void* self, const od_bridge_event_loop* loop, char* error, size_t error_size);
    /* Starts polling on the plug-in's own threads and returns promptly; may
     * follow a stop on the same instance. */
    int (*start)(void* self, char* error, size_t error_size);
    /* One complete poll on the calling thread; safe beside the plug-in's own
     * polling and beside another poll_once. */
    int (*poll_once)(void* self, char* error, size_t error_size);
    /* Ends the plug-in's activity and returns promptly. */
    void (*stop)(void* self);
    void (*destroy)(void* self);
} od_bridge_class;

typedef const od_bridge_class* (*od_bridge_class_fn)(void);

#if defined(_WIN32)
#define OD_BRIDGE_EXPORT __declspec(dllexport)
#else
#define OD_BRIDGE_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
}
#endif

#endif /* BELLWICK_OD_BRIDGE_API_H */
