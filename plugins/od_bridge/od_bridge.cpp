/*
 * Runs the polling thread and carries each poll from settings to schedule to room notes. A poll
 * reads the settings afresh, reads today's schedule, and hands the result to the schedule sync
 * unless its run was stopped meanwhile. Each start makes its own run object, so a thread left
 * behind by stop can end by itself while a new one works. The run's mutex guards stopping and
 * finishing; state_mutex_ guards what the threads share in the instance.
 */
#include "plugins/od_bridge/od_bridge.h"

#include "plugins/od_bridge/schedule_reader.h"
#include "server/integrations/local_date.h"

#include <thread>

#include <pthread.h>

namespace od_bridge_plugin {

namespace {

// Linux allows 15 characters in a thread name; this one has 14.
constexpr const char* THREAD_NAME = "od-bridge-poll";
// Used when a poll fails before the settings have supplied an interval.
constexpr std::chrono::seconds DEFAULT_INTERVAL{5};

}  // namespace

od_bridge::~od_bridge() {
    stop();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(state_mutex_);
        // The threads are taken out under the lock but joined without it: a poll still under way
        // locks state_mutex_ in cfg(), and joining while holding it would deadlock.
        threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
}

bool od_bridge::attach(const od_bridge_host_services* services) {
    host_.attach(services);
    return host_.has_services();
}

void od_bridge::load_from_cfg_file(const std::filesystem::path& path) {
    // The file is read before locking, so slow storage doesn't hold up a running poll.
    cfg_defaults read = cfg_defaults::read(path);
    std::lock_guard lock(state_mutex_);
    cfg_ = read;
}

cfg_defaults od_bridge::cfg() const {
    std::lock_guard lock(state_mutex_);
    return cfg_;
}

void od_bridge::start() {
    std::lock_guard lock(state_mutex_);
    if (current_) return;
    auto r = std::make_shared<run>();
    // The lambda holds its own reference to the run, which keeps mutex and flags alive after
    // stop() has dropped current_.
    threads_.emplace_back([this, r] {
        pthread_setname_np(pthread_self(), THREAD_NAME);
        poll_loop(r);
    });
    // Set only after the thread exists: if creating it throws, current_ stays empty and start()
    // can be called again.
    current_ = std::move(r);
}

void od_bridge::stop() {
    std::shared_ptr<run> r;
    {
        std::lock_guard lock(state_mutex_);
        // Taking the run out under the lock means that of two simultaneous stop() calls only one
        // waits; the other returns at once.
        r = std::move(current_);
    }
    if (!r) return;
    std::unique_lock lock(r->mutex);
    r->stopping = true;
    r->changed.notify_all();
    // Waiting releases the run's mutex, which the polling thread needs to see stopping and to set
    // finished.
    r->changed.wait_for(lock, STOP_WAIT, [&] { return r->finished; });
}

void od_bridge::poll_loop(const std::shared_ptr<run>& r) {
    for (;;) {
        std::chrono::milliseconds interval = DEFAULT_INTERVAL;
        poll(r.get(), interval);
        std::unique_lock lock(r->mutex);
        // The predicate is tested before waiting, so a stop that arrived during the poll ends the
        // loop without another interval. A time-out returns false and polls again.
        if (r->changed.wait_for(lock, interval, [&] { return r->stopping; })) break;
    }
    std::lock_guard lock(r->mutex);
    r->finished = true;
    r->changed.notify_all();
}

std::optional<std::string> od_bridge::poll_once() {
    // Without a run, the poll can't be cancelled by stop() and goes ahead even when auto-sync is
    // off.
    std::chrono::milliseconds unused{};
    return poll(nullptr, unused);
}

std::optional<std::string> od_bridge::poll(run* r, std::chrono::milliseconds& next_interval) {
    const auto wanted = [r] {
        if (!r) return true;
        std::lock_guard lock(r->mutex);
        return !r->stopping;
    };
    schedule_reading reading;
    bool quiet = false;
    if (auto why = read(r != nullptr, reading, next_interval, quiet)) {
        // A quiet reason still goes back to the caller but isn't logged as an outage.
        if (!quiet && wanted()) note_outage(*why);
        return why;
    }
    // The read may have outlasted stop(), so the run is checked again before anything is written.
    if (!wanted()) return std::nullopt;
    note_recovery();
    sync_.apply(reading, wanted);
    return std::nullopt;
}

std::optional<std::string> od_bridge::read(bool scheduled, schedule_reading& reading,
                                           std::chrono::milliseconds& next_interval, bool& quiet) {
    std::string error;
    const auto rows = host_.settings(error);
    quiet = false;  // a setting that cannot be read is a failure worth reporting
    if (!rows) return "settings unavailable: " + error;
    const bridge_settings settings(*rows, cfg());
    // Set before the early returns, so a loop with auto-sync off keeps rereading the settings at
    // the stored pace and notices when it is turned on.
    next_interval = settings.poll_interval();
    quiet = true;
    if (scheduled && !settings.auto_sync()) return std::string("auto-sync is off");
    if (!settings.configured()) return std::string("Open Dental is not configured (host and user needed)");
    quiet = false;
    try {
        reading.day = read_schedule(settings.connection(), bw::integrations::local_date_text(std::chrono::system_clock::now()));
    } catch (const schedule_error& e) {
        return std::string(e.what());
    }
    reading.number = sync_.number_reading();
    reading.style = {settings.full_names(), settings.show_provider(), settings.auto_clear_on_complete()};
    reading.auto_alert_on_seated = settings.auto_alert_on_seated();
    reading.op_map = settings.op_map();
    return std::nullopt;
}

// The flag changes under the lock and the message is sent after it, so a lasting outage is logged
// once, not at each poll.
void od_bridge::note_outage(const std::string& why) {
    {
        std::lock_guard lock(state_mutex_);
        if (outage_) return;
        outage_ = true;
    }
    host_.warn("od_bridge: cannot read the Open Dental schedule; notes stay as they are until it can: " + why);
}

void od_bridge::note_recovery() {
    {
        std::lock_guard lock(state_mutex_);
        if (!outage_) return;
        outage_ = false;
    }
    host_.info("od_bridge: the Open Dental schedule can be read again; notes follow it");
}

}  // namespace od_bridge_plugin
