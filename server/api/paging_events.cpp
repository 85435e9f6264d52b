/*
 * Builds the JSON objects that tell clients about pages, rooms and button types. The functions
 * share no state: each copies its arguments into a new object under an "event" name. The json type
 * keeps insertion order, so the order of the pairs in each initialiser is the order on the wire.
 * Timestamps arrive as finished text and are passed through.
 */
#include "server/api/paging_events.h"

namespace bw::api::events {

// Three events share the name CONFIG_UPDATE, so a client has to read `type` to know whether the
// payload is under `data`, `room_id` or `button_types`.
json room_config(const json& room_row) {
    return json{{"event", "CONFIG_UPDATE"}, {"type", "room"}, {"data", room_row}};
}

json room_deleted(std::int64_t room_id) {
    return json{{"event", "CONFIG_UPDATE"}, {"type", "room_deleted"}, {"room_id", room_id}};
}

json button_types_full(const json& button_types) {
    return json{{"event", "CONFIG_UPDATE"}, {"type", "button_types_full"}, {"button_types", button_types}};
}

// `type` holds the button type's label here, not a kind of update as in CONFIG_UPDATE. The whole
// object, its own "event" included, is also what broadcast_all nests in `pages`.
json page(std::int64_t page_id, const std::string& room_name, const page_look& look, const std::string& timestamp) {
    return json{{"event", "PAGE"},
                {"page_id", page_id},
                {"room", room_name},
                {"type", look.label},
                {"color", look.color},
                {"flash_speed", look.flash_speed},
                {"sound_file", look.sound_file},
                {"timestamp", timestamp}};
}

json ack(std::int64_t page_id, const std::string& timestamp, const std::string& answered_by) {
    return json{{"event", "ACK"}, {"page_id", page_id}, {"timestamp", timestamp}, {"answered_by", answered_by}};
}

json on_my_way(std::int64_t page_id, const std::string& by, const std::string& timestamp) {
    return json{{"event", "ON_MY_WAY"}, {"page_id", page_id}, {"by", by}, {"timestamp", timestamp}};
}

json escalated(std::int64_t page_id, const std::string& room_name, const std::string& type_label,
               const std::string& timestamp) {
    return json{{"event", "ESCALATED"},
                {"page_id", page_id},
                {"room", room_name},
                {"type", type_label},
                {"timestamp", timestamp}};
}

// `pages` is taken by value and moved, so a caller can give up a long array without a copy.
json broadcast_all(const page_look& look, const std::string& timestamp, json pages) {
    return json{{"event", "BROADCAST_ALL"},
                {"type", look.label},
                {"color", look.color},
                {"flash_speed", look.flash_speed},
                {"sound_file", look.sound_file},
                {"timestamp", timestamp},
                {"pages", std::move(pages)}};
}

json room_status(std::int64_t room_id, const std::string& status, const std::string& status_since,
                 const std::string& sticky_note) {
    return json{{"event", "ROOM_STATUS"},
                {"room_id", room_id},
                {"status", status},
                {"status_since", status_since},
                {"sticky_note", sticky_note}};
}

// The text is under `note` here but under `sticky_note` in room_status.
json sticky_note(std::int64_t room_id, const std::string& note) {
    return json{{"event", "STICKY_NOTE"}, {"room_id", room_id}, {"note", note}};
}

json snooze(std::int64_t room_id, const std::string& snooze_until) {
    return json{{"event", "SNOOZE"}, {"room_id", room_id}, {"snooze_until", snooze_until}};
}

json snooze_clear(std::int64_t room_id) { return json{{"event", "SNOOZE_CLEAR"}, {"room_id", room_id}}; }

}  // namespace bw::api::events
