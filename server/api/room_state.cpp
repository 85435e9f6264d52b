/*
 * Changes a room's live state over HTTP: its status, its sticky note and its snooze time. Each
 * handler reads its input, then makes the store change and prepares the matching event inside one
 * room_writes.apply callback, so a refusal in the callback returns before anything is broadcast.
 * Status and note updates reply with the stored row, the snooze operations with a small status
 * object.
 */
#include "server/api/room_state.h"

#include "server/api/paging_events.h"
#include "server/common/text.h"
#include "server/hub/connection_manager.h"
#include "server/store/rooms.h"

#include <algorithm>
#include <array>

namespace bw::api {

namespace {

using http::field_type;
using http::json;
using http::response;

// Applied as a cut, not a refusal: a note of 600 code points is stored as its first 500. Counting
// code points keeps the cut from splitting a UTF-8 sequence.
constexpr std::size_t NOTE_MAX_CHARS = 500;

// The order shows in the error message. Keep the count equal to the number of names: a larger
// count would leave empty entries, and is_room_status would then accept an empty status.
constexpr std::array<std::string_view, 6> ROOM_STATUSES{"checkout",       "available",       "doctor_exam",
                                                        "patient_seated", "patient_waiting", "ready_for_doctor"};

// An omitted sticky_note becomes null, so leaving it out and sending null take the same path.
const http::model ROOM_STATUS_UPDATE{"RoomStatusUpdate",
                                     {{"status", field_type::text, std::nullopt},
                                      {"sticky_note", field_type::text_or_null, json(nullptr)}}};
const http::model SNOOZE_REQUEST{"SnoozeRequest", {{"minutes", field_type::integer, json(5)}}};

bool is_room_status(const std::string& s) {
    return std::find(ROOM_STATUSES.begin(), ROOM_STATUSES.end(), s) != ROOM_STATUSES.end();
}

// Built from ROOM_STATUSES, so the text names exactly the values that is_room_status accepts.
std::string invalid_status_message() {
    std::string message = "Invalid status. Must be one of: ";
    for (std::size_t i = 0; i < ROOM_STATUSES.size(); ++i) {
        if (i) message += ", ";
        message += ROOM_STATUSES[i];
    }
    return message;
}

// Shapes the refusal like a body validation problem, pointing at body, minutes and echoing the
// value, although the range is only known once the clock has been read.
response snooze_out_of_range(std::int64_t minutes) {
    const http::problem p{"value_error", json::array({"body", "minutes"}),
                          "minutes puts the snooze time outside the representable date range", minutes};
    return response::json_body(422, http::problems_to_json({p}));
}

response room_not_found() { return response::detail(404, "Room not found"); }

response update_room_status(http::call& c) {
    const std::string status = c.body["status"].get<std::string>();
    // Checked before apply, so a bad status never starts a write.
    if (!is_room_status(status)) return response::detail(400, invalid_status_message());
    const std::int64_t id = c.path_int("room_id");
    const json& note = c.body["sticky_note"];
    return c.paging.room_writes.apply([&](store::room_writer::write& write) -> response {
        const std::string now = format_timestamp(c.paging.clock.now());
        // Null becomes nullopt, meaning no note was given; an empty string is still a value and is
        // passed on as an empty note.
        const auto row = store::set_room_status(
            write.db(), id, status, now,
            note.is_null() ? std::nullopt
                           : std::optional(text::first_code_points(note.get<std::string>(), NOTE_MAX_CHARS)));
        if (!row) return room_not_found();
        // Taken from the stored row and not from the request, so the event carries the room's
        // current note even when the request had none.
        const std::string stored_note = (*row)["sticky_note"].get<std::string>();
        write.keep(c.paging.connections.broadcast_after_commit(events::room_status(id, status, now, stored_note)));
        return response::success(*row);
    });
}

response update_room_note(http::call& c) {
    const std::int64_t id = c.path_int("room_id");
    // Cut before the write, so the store and the event get the same text.
    const std::string note = text::first_code_points(c.query.at("note").get<std::string>(), NOTE_MAX_CHARS);
    return c.paging.room_writes.apply([&](store::room_writer::write& write) -> response {
        const auto row = store::set_room_note(write.db(), id, note);
        if (!row) return room_not_found();
        write.keep(c.paging.connections.broadcast_after_commit(events::sticky_note(id, note)));
        return response::success(*row);
    });
}

response snooze_room(http::call& c) {
    const std::int64_t id = c.path_int("room_id");
    const std::int64_t minutes = c.body["minutes"].get<std::int64_t>();
    return c.paging.room_writes.apply([&](store::room_writer::write& write) -> response {
        time_point until;
        // `until` is used only after this succeeds. An overflowing value returns before the store
        // call, leaving the snooze as it was; with the default of 5, a clock at 10:00 gives 10:05.
        if (!add_minutes_checked(c.paging.clock.now(), minutes, until)) return snooze_out_of_range(minutes);
        // One text serves the row, the event and the reply, so clients can compare them exactly.
        const std::string until_text = format_timestamp(until);
        store::set_room_snooze(write.db(), id, until_text);
        write.keep(c.paging.connections.broadcast_after_commit(events::snooze(id, until_text)));
        return response::success(json{{"status", "snoozed"}, {"until", until_text}});
    });
}

response clear_snooze(http::call& c) {
    const std::int64_t id = c.path_int("room_id");
    c.paging.room_writes.apply([&](store::room_writer::write& write) {
        // nullopt stands for no snooze. Nothing here asks whether one was set, so clearing twice
        // gives the same reply and a second event.
        store::set_room_snooze(write.db(), id, std::nullopt);
        write.keep(c.paging.connections.broadcast_after_commit(events::snooze_clear(id)));
    });
    return response::success(json{{"status", "cleared"}});
}

}  // namespace

// Designated initialisers must follow the member order of the route struct, which is why
// `path_params` stands before `query` and after `body`.
void add_room_state_routes(http::route_table& table) {
    const std::vector<http::param> room_id{{"room_id", field_type::integer, std::nullopt}};
    const std::vector<http::param> note{{"note", field_type::text, std::nullopt}};
    table.add({.method = "PUT", .path = "/rooms/{room_id}/status", .body = &ROOM_STATUS_UPDATE,
               .path_params = room_id, .summary = "Set a room's status and, optionally, its note",
               .tag = "Room state", .handle = update_room_status});
    table.add({.method = "PUT", .path = "/rooms/{room_id}/note", .path_params = room_id, .query = note,
               .summary = "Set a room's sticky note", .tag = "Room state", .handle = update_room_note});
    table.add({.method = "POST", .path = "/rooms/{room_id}/snooze", .body = &SNOOZE_REQUEST, .path_params = room_id,
               .summary = "Snooze a room's alerts", .tag = "Room state", .handle = snooze_room});
    table.add({.method = "DELETE", .path = "/rooms/{room_id}/snooze", .path_params = room_id,
               .summary = "Clear a room's snooze", .tag = "Room state", .handle = clear_snooze});
}

}  // namespace bw::api
