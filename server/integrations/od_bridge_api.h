#ifndef BELLWICK_OD_BRIDGE_API_H
#define BELLWICK_OD_BRIDGE_API_H
/* The C interface between the server and the optional bridge plug-in
 * `od_bridge` (a shared library named od_bridge.so / .dylib / .dll).
 *
 * The library exports one function, `ODBridge`, which returns its class: a
 * table of entry points. The server calls them in this order: `create` once,
 * `set_host_services` (classes of version 2 and later), `load_from_cfg_file`
 * when bellwick.cfg exists, then at every server start `set_event_loop` and
 * `start`, at every shutdown `stop`, `poll_once` on request from a thread of
 * its own, and `destroy` when the server goes away.
 *
 * Version 2 only adds: the class member `set_host_services` and the table of
 * host services it receives. A server accepts classes of versions
 * OD_BRIDGE_API_VERSION_MIN to OD_BRIDGE_API_VERSION and reads a class's
 * members up to those of its version.
 *
 * Entry points that can fail return 0 on success; on failure they return
 * non-zero and write a NUL-terminated description into `error` (at most
 * `error_size` bytes, the terminator included). Texts are UTF-8. */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OD_BRIDGE_API_VERSION 2u
#define OD_BRIDGE_API_VERSION_MIN 1u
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

/* Levels of log_fn. */
#define OD_BRIDGE_LOG_INFO 0
#define OD_BRIDGE_LOG_WARNING 1
#define OD_BRIDGE_LOG_ERROR 2

/* Further host services (version 2), valid until destroy returns. The table
 * may grow at its end: read a member only when OD_BRIDGE_HAS says the host's
 * table holds it. */
typedef struct od_bridge_host_services {
    size_t size; /* sizeof(od_bridge_host_services) as the host was built */
    void* context; /* passed back as the first argument of every service */
    /* The settings rows whose keys begin with od_ or odbridge_, as one JSON
     * object of texts, with od_password opened (plain). NULL with `error`
     * filled when they cannot be read. Any thread. Release with free_text. */
    char* (*get_settings_fn)(void* context, char* error, size_t error_size);
    /* Raises a page of the button type labelled `button_label` for the
     * active room `room_id` and tells every screen, as a page raised by a
     * screen. 0 on success; non-zero with `error` filled when the room or the
     * button type does not exist or the database fails. Any thread. */
    int (*raise_page_fn)(void* context, int64_t room_id, const char* button_label, char* error,
                         size_t error_size);
    /* Writes `message` to the server's log at `level` (OD_BRIDGE_LOG_*) under
     * the plug-in's logger. Any thread. */
    void (*log_fn)(void* context, int level, const char* message);
    void (*free_text)(void* context, char* text);
} od_bridge_host_services;

/* True when the host's table `s` holds `member` and it is set. */
#define OD_BRIDGE_HAS(s, member)                                                                  \
    ((s) != NULL && (s)->size >= offsetof(od_bridge_host_services, member) + sizeof((s)->member) && \
     (s)->member != NULL)

/* The plug-in class `ODBridge`. */
typedef struct od_bridge_class {
    uint32_t api_version; /* the version the plug-in was built for */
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
    /* Version 2: keeps `services` (valid until destroy); called once, right
     * after create. */
    int (*set_host_services)(void* self, const od_bridge_host_services* services, char* error,
                             size_t error_size);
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
