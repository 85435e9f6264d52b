#pragma once
// The events that the paging and room-state operations broadcast, fields in wire order.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "server/store/button_types.h"

namespace bw::api::events {

using json = nlohmann::ordered_json;

/// CONFIG_UPDATE "room": the whole room row after the change.
json room_config(const json& room_row);
/// CONFIG_UPDATE "room_deleted".
json room_deleted(std::int64_t room_id);
/// CONFIG_UPDATE "button_types_full": every button type row after the change.
json button_types_full(const json& button_types);

/// What a page shows: the button type's label and looks.
using page_look = store::page_look;

/// The page event object: the PAGE event and the answer to a single page.
json page(std::int64_t page_id, const std::string& room_name, const page_look& look, const std::string& timestamp);
/// ACK, with who answered (empty when unknown).
json ack(std::int64_t page_id, const std::string& timestamp, const std::string& answered_by);
json on_my_way(std::int64_t page_id, const std::string& by, const std::string& timestamp);
/// ESCALATED: a page left unanswered past its type's escalation time.
json escalated(std::int64_t page_id, const std::string& room_name, const std::string& type_label,
               const std::string& timestamp);
/// BROADCAST_ALL around the page event objects of every room paged.
json broadcast_all(const page_look& look, const std::string& timestamp, json pages);

json room_status(std::int64_t room_id, const std::string& status, const std::string& status_since,
                 const std::string& sticky_note);
json sticky_note(std::int64_t room_id, const std::string& note);
json snooze(std::int64_t room_id, const std::string& snooze_until);
json snooze_clear(std::int64_t room_id);

}  // namespace bw::api::events
