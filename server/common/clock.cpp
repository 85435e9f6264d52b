/*
 * Formats UTC timestamps, adds minutes within representable bounds and splits times into calendar
 * fields. Both public formatters share format(), which works in whole seconds plus a non-negative
 * fraction.
 */
#include "server/common/clock.h"

#include <cstdio>
#include <ctime>

namespace bw {

namespace {

std::string format(time_point t, bool with_fraction) {
    using namespace std::chrono;
    const auto since_epoch = duration_cast<microseconds>(t.time_since_epoch());
    auto secs = duration_cast<seconds>(since_epoch);
    auto micros = since_epoch - secs;
    // duration_cast truncates toward zero, so times before 1970 can leave a negative fraction:
    // -0.25 s gives 0 s and -250000 us, corrected here to -1 s and 750000 us.
    if (micros.count() < 0) {
        secs -= seconds(1);
        micros += seconds(1);
    }
    const sys_days day = floor<days>(sys_seconds(secs));
    const year_month_day ymd(day);
    const hh_mm_ss hms(sys_seconds(secs) - day);
    char buf[48];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02ld:%02ld:%02ld", int(ymd.year()),
                          unsigned(ymd.month()), unsigned(ymd.day()), long(hms.hours().count()),
                          long(hms.minutes().count()), long(hms.seconds().count()));
    if (with_fraction && micros.count() != 0)
        n += std::snprintf(buf + n, sizeof buf - n, ".%06lld", static_cast<long long>(micros.count()));
    std::snprintf(buf + n, sizeof buf - n, "+00:00");
    return buf;
}

}  // namespace

const clock& system_clock_instance() {
    // Initialised once at the first call, even when several threads make it together.
    static const system_clock_source instance;
    return instance;
}

std::string format_timestamp(time_point t) { return format(t, true); }

std::string format_timestamp_seconds(time_point t) { return format(t, false); }

bool add_minutes_checked(time_point t, long long minutes, time_point& out) {
    using namespace std::chrono;
    // Years 1..9999 as seconds since the epoch, the range a timestamp can be written in.
    constexpr long long min_s = -62135596800LL;
    constexpr long long max_s = 253402300799LL;
    // Bounding `minutes` first, to the width of the whole range plus one, keeps the multiplication
    // by 60 below from overflowing.
    constexpr long long limit_minutes = (max_s - min_s) / 60 + 1;
    if (minutes > limit_minutes || minutes < -limit_minutes) return false;
    const long long base_s = duration_cast<seconds>(t.time_since_epoch()).count();
    const long long result_s = base_s + minutes * 60;
    if (result_s < min_s || result_s > max_s) return false;
    // The clock's own range (nanoseconds: years 1678..2262) is narrower still.
    const long long now_m = duration_cast<std::chrono::minutes>(t.time_since_epoch()).count();
    // One minute is held back because the casts to minutes drop the seconds.
    const long long last_m = duration_cast<std::chrono::minutes>(time_point::max().time_since_epoch()).count() - 1;
    // Compares against the room left instead of adding first, so the test itself cannot overflow.
    // `out` is untouched on failure.
    if (minutes > last_m - now_m || minutes < -last_m - now_m) return false;
    out = t + std::chrono::minutes(minutes);
    return true;
}

std::tm local_fields(std::time_t t) {
    std::tm out{};
#ifdef _WIN32
    // The _s and _r variants fill the caller's struct, not a shared static buffer, so concurrent
    // calls do not overwrite each other.
    localtime_s(&out, &t);
#else
    localtime_r(&t, &out);
#endif
    return out;
}

std::tm utc_fields(std::time_t t) {
    std::tm out{};
#ifdef _WIN32
    gmtime_s(&out, &t);
#else
    gmtime_r(&t, &out);
#endif
    return out;
}

}  // namespace bw
