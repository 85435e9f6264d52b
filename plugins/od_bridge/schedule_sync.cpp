/*
 * Turns one schedule reading into host calls: first the changed room notes, then pages for newly
 * seated appointments. Both steps find a room by matching the operatory's name against the host's
 * room names. The mutex is held for a whole apply, so the remembered notes and seated appointments
 * always belong to one reading at a time. If the caller stops wanting the reading during the
 * notes, the paging step is not run.
 */
#include "plugins/od_bridge/schedule_sync.h"

namespace od_bridge_plugin {

namespace {

// JSON object keys are text, so the number is looked up as a string. With {"3": "Hygiene"},
// operatory 3 gives "Hygiene" and 4 gives "Op 4"; a value that is not a string also falls back to
// "Op" and the number.
std::string room_name_for(const json& op_map, long long operatory_num) {
    const std::string key = std::to_string(operatory_num);
    const auto it = op_map.find(key);
    if (it != op_map.end() && it->is_string()) return it->get<std::string>();
    return "Op " + key;
}

}  // namespace

void schedule_sync::apply(const schedule_reading& reading, const std::function<bool()>& wanted) {
    std::lock_guard lock(mutex_);
    if (reading.number < applied_) return;
    applied_ = reading.number;
    rooms_by_name rooms;
    // emplace keeps the first entry, so when two rooms share a name the one listed first receives
    // the notes and pages.
    for (const auto& r : host_.rooms()) rooms.emplace(r.name, r.id);
    if (!write_notes(reading, by_room(reading, rooms), wanted)) return;
    page_seated(reading, rooms, wanted);
}

std::optional<std::int64_t> schedule_sync::room_of(const scheduled_appointment& a, const json& op_map,
                                                   const rooms_by_name& rooms) {
    const std::string name = room_name_for(op_map, a.operatory_num);
    const auto it = rooms.find(name);
    if (it != rooms.end()) return it->second;
    // Both by_room and page_seated come through here, on every reading; the set limits the warning
    // to one per room name for the life of this object.
    if (missing_rooms_logged_.insert(name).second)
        host_.warn("od_bridge: operatory " + std::to_string(a.operatory_num) + " belongs to the room \"" + name +
                   "\", which is not an active room; its appointments are left off the notes");
    return std::nullopt;
}

std::map<std::int64_t, std::vector<scheduled_appointment>> schedule_sync::by_room(const schedule_reading& reading,
                                                                                  const rooms_by_name& rooms) {
    std::map<std::int64_t, std::vector<scheduled_appointment>> grouped;
    for (const auto& a : reading.day)
        if (const auto room = room_of(a, reading.op_map, rooms)) grouped[*room].push_back(a);
    return grouped;
}

bool schedule_sync::write_notes(const schedule_reading& reading,
                                const std::map<std::int64_t, std::vector<scheduled_appointment>>& rooms,
                                const std::function<bool()>& wanted) {
    std::map<std::int64_t, std::string> notes;
    for (const auto& [room, day] : rooms) notes[room] = room_note(day, reading.style);
    // try_emplace leaves today's notes alone and adds an empty one only for rooms written earlier
    // that now have no appointments, which clears their old text.
    for (const auto& [room, note] : written_) notes.try_emplace(room, std::string());  // its appointments left
    for (const auto& [room, note] : notes) {
        const auto before = written_.find(room);
        const bool changed = before == written_.end() ? !note.empty() : before->second != note;
        if (!changed) continue;
        if (!wanted()) return false;
        host_.update_note(room, note);
        // Recorded only after the host call returns, so a note whose update throws still counts as
        // changed at the next reading.
        written_[room] = note;
    }
    return true;
}

void schedule_sync::page_seated(const schedule_reading& reading, const rooms_by_name& rooms,
                                const std::function<bool()>& wanted) {
    std::set<long long> seated_now;
    for (const auto& a : reading.day) {
        if (!a.seated) continue;
        // Remembered before the filters below, so an appointment skipped as complete, without a
        // room or with alerts off is not paged by a later reading while it stays seated.
        seated_now.insert(a.apt_num);
        const bool new_seat = !seen_seated_.count(a.apt_num);
        if (!new_seat || !learned_seated_ || !reading.auto_alert_on_seated || a.apt_status == APT_COMPLETE) continue;
        const auto room = room_of(a, reading.op_map, rooms);
        if (!room) continue;
        if (!wanted()) return;
        if (const auto why = host_.raise_page(*room, SEATED_PAGE_LABEL))
            host_.warn(std::string("od_bridge: could not raise \"") + SEATED_PAGE_LABEL + "\" for room " +
                       std::to_string(*room) + ": " + *why);
    }
    // Replaced rather than merged: with 7 seen and 7 and 9 seated now, only 9 is new, and an
    // appointment that leaves the set and is seated again counts as new.
    seen_seated_ = std::move(seated_now);
    learned_seated_ = true;
}

}  // namespace od_bridge_plugin
