#pragma once
// Time source and the server's timestamp forms.
#include <atomic>
#include <chrono>
#include <ctime>
#include <string>

namespace bw {

using time_point = std::chrono::system_clock::time_point;
/// A reading of the monotonic clock: only differences between readings mean anything.
using steady_point = std::chrono::steady_clock::time_point;

/// Source of the current time; injected so tests can move time by hand. The
/// wall reading is what people see and what is stored; every duration
/// (silence, lockouts, rates) is measured on the steady reading, which a
/// change of the system's date and time does not move.
class clock {
public:
    virtual ~clock() = default;
    /// The current UTC time (`_utcnow`).
    virtual time_point now() const = 0;
    /// The monotonic reading.
    virtual steady_point steady() const = 0;
};

/// The operating system's wall clock and its monotonic clock.
class system_clock_source final : public clock {
public:
    time_point now() const override { return std::chrono::system_clock::now(); }
    steady_point steady() const override { return std::chrono::steady_clock::now(); }
};

/// A clock that stands still until told to move; thread-safe.
class manual_clock final : public clock {
public:
    explicit manual_clock(time_point start) : now_(start.time_since_epoch().count()) {}
    time_point now() const override { return time_point(time_point::duration(now_.load())); }
    steady_point steady() const override { return steady_point(steady_point::duration(steady_.load())); }
    /// Sets the wall reading alone, as a correction of the system time would.
    void set(time_point t) { now_ = t.time_since_epoch().count(); }
    /// Steps the wall reading alone by `d` (either way).
    void step_wall(std::chrono::microseconds d) {
        now_ += std::chrono::duration_cast<time_point::duration>(d).count();
    }
    /// Lets `d` pass: both readings move.
    void advance(std::chrono::microseconds d) {
        step_wall(d);
        steady_ += std::chrono::duration_cast<steady_point::duration>(d).count();
    }

private:
    std::atomic<time_point::duration::rep> now_;
    std::atomic<steady_point::duration::rep> steady_{0};
};

/// The process's wall clock, shared by default-constructed services.
const clock& system_clock_instance();

/// YYYY-MM-DDTHH:MM:SS.ffffff+00:00, the fraction left out when it is zero.
std::string format_timestamp(time_point t);
/// YYYY-MM-DDTHH:MM:SS+00:00 (device records and statistics).
std::string format_timestamp_seconds(time_point t);
/// The calendar fields of `t` in the server's local time zone, and in UTC.
std::tm local_fields(std::time_t t);
std::tm utc_fields(std::time_t t);
/// Adds minutes to `t`; false when the result cannot be represented.
bool add_minutes_checked(time_point t, long long minutes, time_point& out);

}  // namespace bw
