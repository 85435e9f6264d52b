/*
 * Loads an optional plug-in from a shared library and joins it to the server through tables of C
 * functions. load() checks the plug-in's class, then construct() creates and configures the
 * instance; start() lends it the event loop and stop() takes the loop back. The plug-in calls in
 * through the static on_ functions, which recover the host from their context pointer and pass
 * rooms, notes, pages and broadcasts to the server. loop_mutex_ guards the loop pointer, and
 * sync_mutex_ guards the manual sync counters and the last outcome. Failures while loading or
 * starting are logged, and the server runs on without the plug-in.
 */
#include "server/integrations/bridge_host.h"

#include "server/common/bounded_json.h"
#include "server/common/event_loop.h"
#include "server/config/logging.h"
#include "server/hub/connection_manager.h"
#include "server/integrations/room_callbacks.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <pthread.h>
#endif

namespace bw::integrations {

namespace {

constexpr const char* SYNC_THREAD_NAME = "od-bridge-manual-sync";
constexpr std::size_t ERROR_SIZE = 512;
constexpr std::chrono::seconds PLUGIN_BUDGET_WAIT{30};

const auto& log() {
    static const auto logger = logging::get("od_bridge");
    return logger;
}

// A plug-in's error text, terminated even when the plug-in forgot to.
struct error_buffer {
    // Zeroed, so a plug-in that fails without writing a reason yields "unknown error".
    char text[ERROR_SIZE] = {};
    const char* str() {
        text[ERROR_SIZE - 1] = '\0';
        return text[0] ? text : "unknown error";
    }
};

// Version 1 classes need the first seven entries; set_host_services is read and required only from
// version 2 on.
bool complete(const od_bridge_class& c) {
    const bool first = c.create && c.load_from_cfg_file && c.set_event_loop && c.start && c.poll_once && c.stop &&
                       c.destroy;
    return first && (c.api_version < 2 || c.set_host_services);
}

bool supported(std::uint32_t version) {
    return version >= OD_BRIDGE_API_VERSION_MIN && version <= OD_BRIDGE_API_VERSION;
}

// Copies `text` into a plug-in's error buffer, always terminated.
void write_error(const std::string& text, char* error, std::size_t error_size) {
    if (!error || error_size == 0) return;
    // One byte is kept for the terminator: a 600-byte text in a 512-byte buffer is cut to 511
    // bytes, and error[511] gets the zero.
    const std::size_t n = std::min(text.size(), error_size - 1);
    std::memcpy(error, text.data(), n);
    error[n] = '\0';
}

// Allocated with malloc because the plug-in hands the text back through on_free_text, which calls
// free. Returns null when memory runs out.
char* copy_for_plugin(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

void unavailable(const std::string& why) { log()->warn("od_bridge module unavailable (non-fatal): {}", why); }

// Linux keeps at most 15 bytes of a thread's name.
void name_this_thread(const char* name) {
#ifdef _WIN32
    (void)name;
#else
    // "od-bridge-manual-sync" has 21 characters and becomes "od-bridge-manua"; the longer name
    // would be refused, not shortened, by the call below.
    const std::string shortened = std::string(name).substr(0, 15);
    pthread_setname_np(pthread_self(), shortened.c_str());
#endif
}

// The platform's shared-library loader; the error text is the loader's own.
void* open_library(const std::filesystem::path& file, std::string& error) {
#ifdef _WIN32
    HMODULE library = LoadLibraryW(file.wstring().c_str());
    if (!library) error = file.string() + ": cannot be loaded (error " + std::to_string(GetLastError()) + ")";
    return reinterpret_cast<void*>(library);
#else
    // RTLD_NOW resolves the functions the plug-in needs here, so a missing one fails the load
    // instead of a later call. RTLD_LOCAL keeps its symbols from being used by libraries loaded
    // afterwards.
    void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) error = dlerror();
    return library;
#endif
}

void* library_symbol(void* library, const char* name) {
#ifdef _WIN32
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
#else
    dlerror();
    return dlsym(library, name);
#endif
}

void close_library(void* library) {
#ifdef _WIN32
    FreeLibrary(static_cast<HMODULE>(library));
#else
    dlclose(library);
#endif
}

// The plug-in's file name on this platform.
std::string plugin_file_name() {
#if defined(_WIN32)
    return "od_bridge.dll";
#elif defined(__APPLE__)
    return "od_bridge.dylib";
#else
    return "od_bridge.so";
#endif
}

}  // namespace

// A non-empty environment variable wins. Otherwise it is the parent of the install directory,
// worked out on the text alone: "/opt/app" gives "/opt/", without following symbolic links.
std::filesystem::path plugin_dir(const std::filesystem::path& install_dir) {
    if (const char* dir = std::getenv("BELLWICK_PLUGIN_DIR"); dir && *dir) return dir;
    return (install_dir / "..").lexically_normal();
}

// Returns null when the plug-in cannot be used, after logging why. The checks run from the entry
// point to the class, its version and its entries, each relying on the one before it.
std::unique_ptr<bridge_host> bridge_host::load(const paging_services& paging, const settings_services& settings,
                                               const std::filesystem::path& dir,
                                               const std::filesystem::path& cfg_file) {
    const std::filesystem::path file = dir / plugin_file_name();
    std::string error;
    void* library = open_library(file, error);
    if (!library) {
        unavailable(error);
        return nullptr;
    }
    const auto entry = reinterpret_cast<od_bridge_class_fn>(library_symbol(library, OD_BRIDGE_CLASS_SYMBOL));
    const od_bridge_class* cls = entry ? entry() : nullptr;
    std::string problem;
    if (!entry)
        problem = file.string() + ": no " + OD_BRIDGE_CLASS_SYMBOL + " entry point";
    else if (!cls)
        problem = file.string() + ": " + OD_BRIDGE_CLASS_SYMBOL + " returned no class";
    else if (!supported(cls->api_version))
        problem = file.string() + ": plug-in interface version " + std::to_string(cls->api_version) +
                  ", the server speaks versions " + std::to_string(OD_BRIDGE_API_VERSION_MIN) + " to " +
                  std::to_string(OD_BRIDGE_API_VERSION);
    else if (!complete(*cls))
        problem = file.string() + ": the plug-in class lacks entry points";
    if (!problem.empty()) {
        unavailable(problem);
        // No host owns the library yet, so it is closed by hand. The class lives inside the
        // library and must not be touched after this.
        close_library(library);
        return nullptr;
    }
    std::unique_ptr<bridge_host> host(new bridge_host(paging, settings, library, cls));
    // From here the host owns the library: when construct() fails, its destructor destroys the
    // instance, if there is one, and closes the library.
    if (!host->construct(cfg_file)) return nullptr;
    return host;
}

bridge_host::bridge_host(const paging_services& paging, const settings_services& settings, void* library,
                         const od_bridge_class* cls)
    : paging_(paging), settings_(settings), library_(library), cls_(cls) {
    // The plug-in is given the addresses of these member tables, so the host must stay at one
    // address for as long as the instance lives.
    callbacks_.context = this;
    callbacks_.broadcast_fn = &bridge_host::on_broadcast;
    callbacks_.update_room_note_fn = &bridge_host::on_update_room_note;
    callbacks_.get_rooms_fn = &bridge_host::on_get_rooms;
    callbacks_.free_text = &bridge_host::on_free_text;
    loop_handle_.context = this;
    loop_handle_.post = &bridge_host::on_post;
    services_.size = sizeof(services_);
    services_.context = this;
    services_.get_settings_fn = &bridge_host::on_get_settings;
    services_.raise_page_fn = &bridge_host::on_raise_page;
    services_.log_fn = &bridge_host::on_log;
    services_.free_text = &bridge_host::on_free_text;
}

// Waits, without a time limit, for the detached sync threads, which still use the instance and the
// library's code. The instance goes before the library because destroy() is itself code in that
// library.
bridge_host::~bridge_host() {
    {
        mutex_lock lock(sync_mutex_);
        while (syncs_running_ != 0) lock.wait(sync_done_);
    }
    if (instance_) cls_->destroy(instance_);
    close_library(library_);
}

bool bridge_host::construct(const std::filesystem::path& cfg_file) {
    error_buffer error;
    instance_ = cls_->create(&callbacks_, error.text, ERROR_SIZE);
    if (!instance_) {
        log()->warn("od_bridge constructor failed (non-fatal): {}", error.str());
        return false;
    }
    // A version 1 plug-in skips this step. On failure instance_ stays set, so the destructor still
    // destroys it.
    if (cls_->api_version >= 2 && cls_->set_host_services(instance_, &services_, error.text, ERROR_SIZE) != 0) {
        log()->warn("od_bridge constructor failed (non-fatal): {}", error.str());
        return false;
    }
    std::error_code ec;
    const std::string cfg_path = cfg_file.string();  // the plug-in takes a narrow path on every platform
    // A missing file is no failure: the plug-in just gets no configuration. With ec, an error
    // during the check counts as missing instead of throwing.
    if (std::filesystem::exists(cfg_file, ec) &&
        cls_->load_from_cfg_file(instance_, cfg_path.c_str(), error.text, ERROR_SIZE) != 0) {
        log()->warn("od_bridge load_from_cfg_file failed (non-fatal): {}", error.str());
        return false;
    }
    return true;
}

void bridge_host::start(event_loop& loop) {
    {
        mutex_lock lock(loop_mutex_);
        // Set before the plug-in starts, because its threads may post at once and on_post refuses
        // tasks while loop_ is null.
        loop_ = &loop;
    }
    error_buffer error;
    if (cls_->set_event_loop(instance_, &loop_handle_, error.text, ERROR_SIZE) != 0 ||
        cls_->start(instance_, error.text, ERROR_SIZE) != 0) {
        log()->warn("od_bridge start failed (non-fatal): {}", error.str());
        return;
    }
    log()->info("lifespan: OpenDental bridge started");
}

void bridge_host::stop() {
    // Called without loop_mutex_, since a plug-in thread that posts during the stop needs that
    // lock. Once loop_ is cleared, later posts are refused.
    cls_->stop(instance_);
    mutex_lock lock(loop_mutex_);
    loop_ = nullptr;
}

// Starts one poll on its own thread and returns its number at once, or nothing when
// MAX_MANUAL_SYNCS polls are already running. The outcome is read later through last_sync(), where
// an empty error means success.
std::optional<std::uint64_t> bridge_host::sync_now() {
    std::uint64_t number = 0;
    {
        mutex_lock lock(sync_mutex_);
        if (syncs_running_ >= MAX_MANUAL_SYNCS) return std::nullopt;
        // Counted before the thread exists, so the destructor waits even for a poll that has not
        // begun to run.
        ++syncs_running_;
        number = ++syncs_started_;
    }
    const auto finished = [this, number](std::string error) {
        mutex_lock lock(sync_mutex_);
        // Of two overlapping polls, the later one's outcome is the one kept.
        if (!last_sync_ || last_sync_->number < number) last_sync_ = sync_outcome{number, std::move(error)};
        --syncs_running_;
        // Notified under the lock, so the destructor cannot see zero and destroy sync_done_ while
        // it is still being used.
        sync_done_.notify_all();
    };
    try {
        std::thread([this, finished] {
            name_this_thread(SYNC_THREAD_NAME);
            error_buffer error;
            if (cls_->poll_once(instance_, error.text, ERROR_SIZE) != 0) {
                const std::string why = error.str();
                log()->warn("od_bridge manual sync failed: {}", why);
                finished(why);
                return;
            }
            finished({});
        }).detach();
    } catch (...) {
        // No thread runs, so the count is taken back here; otherwise the destructor would wait
        // forever.
        finished("the sync could not be started");
        throw;
    }
    return number;
}

std::optional<bridge_host::sync_outcome> bridge_host::last_sync() const {
    mutex_lock lock(sync_mutex_);
    return last_sync_;
}

void bridge_host::wait_for_budget() {
    // Plug-in threads slow down while screens are behind, as HTTP writers do,
    // and wait before the write lock so that nobody waits behind them.
    const auto loop = paging_.connections.loop();
    // The loop thread is exempt, since blocking it would hold up everything else posted there. The
    // caller carries on after the wait without checking whether room was found.
    if (loop && !loop->in_loop_thread()) paging_.connections.budget().wait_for_room(PLUGIN_BUDGET_WAIT);
}

// The plug-in's callback returns nothing, so a failure is only logged. The broadcast is prepared
// inside the write, and only when store_room_note returns an event.
void bridge_host::update_room_note_sync(std::int64_t room_id, const std::string& note) {
    try {
        wait_for_budget();
        paging_.room_writes.apply([&](store::room_writer::write& write) {
            const auto event = store_room_note(write.db(), room_id, note);
            if (event) write.keep(paging_.connections.broadcast_after_commit(*event));
        });
    } catch (const std::exception& e) {
        log()->warn("od_bridge: _update_room_note_sync error: {}", e.what());
    } catch (...) {
        log()->warn("od_bridge: _update_room_note_sync error: {}", "unknown error");
    }
}

// Returns nothing on success, otherwise the reason the page was not raised. store_plugin_page
// answers with either a text, the refusal, or the event to broadcast.
std::optional<std::string> bridge_host::raise_page(std::int64_t room_id, const std::string& label) {
    try {
        wait_for_budget();
        return paging_.room_writes.apply([&](store::room_writer::write& write) -> std::optional<std::string> {
            auto raised = store_plugin_page(write.db(), room_id, label, format_timestamp(paging_.clock.now()));
            if (auto* why = std::get_if<std::string>(&raised)) return std::move(*why);
            write.keep(paging_.connections.broadcast_after_commit(std::get<json>(raised)));
            return std::nullopt;
        });
    } catch (const std::exception& e) {
        log()->warn("od_bridge: raise_page error: {}", e.what());
        return std::string(e.what());
    } catch (...) {
        return std::string("unknown error");
    }
}

bool bridge_host::post_to_loop(std::function<void()> fn) {
    // Held across the post, so stop() cannot clear loop_ between the check and its use.
    mutex_lock lock(loop_mutex_);
    if (!loop_) return false;
    loop_->post(std::move(fn));
    return true;
}

// The callbacks below are entered from C: nothing may escape them.

void bridge_host::on_broadcast(void* context, const char* event_json) {
    try {
        json event;
        try {
            // Null text is parsed as an empty string. After a parse_error, event is still a JSON
            // null and fails the object check below.
            event = parse_bounded_json(event_json ? event_json : "");
        } catch (const json::parse_error&) {
            // not JSON at all: answered below like any other non-object
        }
        if (!event.is_object()) {
            log()->warn("od_bridge: broadcast_fn ignored a message that is not a JSON object");
            return;
        }
        auto* host = static_cast<bridge_host*>(context);
        host->wait_for_budget();
        host->paging_.connections.broadcast(event);
    } catch (const std::exception& e) {
        log()->warn("od_bridge: broadcast_fn error: {}", e.what());
    }
}

void bridge_host::on_update_room_note(void* context, std::int64_t room_id, const char* note) {
    static_cast<bridge_host*>(context)->update_room_note_sync(room_id, note ? note : "");
}

char* bridge_host::on_get_rooms(void* context) {
    // Stays "[]" when the rooms cannot be read, so the plug-in gets an empty list instead of an
    // error.
    std::string text = "[]";
    try {
        // The replace handler swaps invalid UTF-8 for a replacement character; by default dump()
        // would throw on it.
        text = get_all_rooms_sync(static_cast<bridge_host*>(context)->paging_.db)
                   .dump(-1, ' ', false, json::error_handler_t::replace);
    } catch (const std::exception& e) {
        log()->warn("od_bridge: get_rooms_fn error: {}", e.what());
    }
    return copy_for_plugin(text);
}

// Returns text the plug-in must give back through free_text, or null with the reason in its error
// buffer.
char* bridge_host::on_get_settings(void* context, char* error, std::size_t error_size) {
    try {
        const auto& settings = static_cast<bridge_host*>(context)->settings_;
        const std::string text =
            plugin_settings(settings.db, settings.secrets).dump(-1, ' ', false, json::error_handler_t::replace);
        char* copy = copy_for_plugin(text);
        if (!copy) write_error("out of memory", error, error_size);
        return copy;
    } catch (const std::exception& e) {
        write_error(e.what(), error, error_size);
    } catch (...) {
        write_error("unknown error", error, error_size);
    }
    return nullptr;
}

// Returns 0 when the page was raised, or 1 with the reason in the error buffer. A null label
// counts as empty.
int bridge_host::on_raise_page(void* context, std::int64_t room_id, const char* label, char* error,
                               std::size_t error_size) {
    try {
        const auto why = static_cast<bridge_host*>(context)->raise_page(room_id, label ? label : "");
        if (!why) return 0;
        write_error(*why, error, error_size);
    } catch (...) {
        write_error("unknown error", error, error_size);
    }
    return 1;
}

void bridge_host::on_log(void*, int level, const char* message) {
    try {
        std::string text = message ? message : "";
        // Keeps one message on one log line: "a\nb" is logged as "a b".
        std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
        switch (level) {
            case OD_BRIDGE_LOG_INFO:
                log()->info("{}", text);
                break;
            case OD_BRIDGE_LOG_ERROR:
                log()->error("{}", text);
                break;
            // A level other than info or error is logged as a warning, not dropped.
            default:
                log()->warn("{}", text);
        }
    } catch (...) {
    }
}

void bridge_host::on_free_text(void*, char* text) { std::free(text); }

// Returns 0 once the task is queued and 1 when it is not, as before start() or after stop(). Only
// the pointers are captured, so what arg points to must live until the task has run.
int bridge_host::on_post(void* context, od_bridge_task task, void* arg) {
    try {
        return static_cast<bridge_host*>(context)->post_to_loop([task, arg] { task(arg); }) ? 0 : 1;
    } catch (...) {
        return 1;
    }
}

}  // namespace bw::integrations
