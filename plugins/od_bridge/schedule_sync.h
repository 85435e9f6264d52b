#pragma once
// Turns readings of the schedule into note writes and "Patient Ready" pages,
// one reading at a time, remembering what it wrote.
#include "plugins/od_bridge/host_link.h"
#include "plugins/od_bridge/room_notes.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace od_bridge_plugin {

/// The button type raised when an appointment is seated.
inline constexpr const char* SEATED_PAGE_LABEL = "Patient Ready";

/// One poll's result: the day's appointments and the settings read with them.
struct schedule_reading {
    std::uint64_t number = 0;  // from schedule_sync::number_reading
    std::vector<scheduled_appointment> day;
    note_style style;
    bool auto_alert_on_seated = false;
    json op_map = json::object();
};

/// Shared by every poll of one plug-in instance; all members are safe to call
/// from any thread.
class schedule_sync {
public:
    explicit schedule_sync(const host_link& host) : host_(host) {}

    /// A number for a reading that has just been taken: a reading numbered
    /// later holds data at least as fresh.
    std::uint64_t number_reading() { return ++readings_; }

    /// Writes the notes that changed since the last write and pages the
    /// appointments seated since the last reading. A reading older than one
    /// already applied is dropped. `wanted` is asked before every write; when
    /// it answers false the rest of the reading is dropped. The first reading
    /// applied only learns which appointments are seated already.
    void apply(const schedule_reading& reading, const std::function<bool()>& wanted);

private:
    using rooms_by_name = std::map<std::string, std::int64_t>;

    /// The room of each appointment (only those whose room exists), by room id.
    std::map<std::int64_t, std::vector<scheduled_appointment>> by_room(const schedule_reading& reading,
                                                                       const rooms_by_name& rooms);
    bool write_notes(const schedule_reading& reading,
                     const std::map<std::int64_t, std::vector<scheduled_appointment>>& rooms,
                     const std::function<bool()>& wanted);
    void page_seated(const schedule_reading& reading, const rooms_by_name& rooms,
                     const std::function<bool()>& wanted);
    std::optional<std::int64_t> room_of(const scheduled_appointment& a, const json& op_map,
                                        const rooms_by_name& rooms);

    const host_link& host_;
    std::atomic<std::uint64_t> readings_{0};

    std::mutex mutex_;  // guards everything below; held for a whole apply
    std::uint64_t applied_ = 0;
    bool learned_seated_ = false;
    std::map<std::int64_t, std::string> written_;  // room id -> note last written
    std::set<long long> seen_seated_;              // AptNum
    std::set<std::string> missing_rooms_logged_;
};

}  // namespace od_bridge_plugin
