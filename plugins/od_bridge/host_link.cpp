/*
 * Wraps the host's C function tables in C++ calls that take and return strings, vectors and JSON.
 * Text received from the host is parsed into values of our own and then given back through the
 * free_text of the table it came from. Malformed JSON is reported as an empty list or an error
 * text, since parsing runs with exceptions off. The services table must be attached before
 * settings or pages are used.
 */
#include "plugins/od_bridge/host_link.h"

#include <cstdio>

namespace od_bridge_plugin {

namespace {

constexpr std::size_t ERROR_SIZE = 512;

}  // namespace

// settings() and raise_page() use services_ without a null check, so they may be called only after
// this has returned true.
bool host_link::has_services() const {
    return OD_BRIDGE_HAS(services_, get_settings_fn) && OD_BRIDGE_HAS(services_, raise_page_fn) &&
           OD_BRIDGE_HAS(services_, log_fn) && OD_BRIDGE_HAS(services_, free_text);
}

void host_link::update_note(std::int64_t room_id, const std::string& note) const {
    callbacks_.update_room_note_fn(callbacks_.context, room_id, note.c_str());
}

std::vector<room_entry> host_link::rooms() const {
    char* text = callbacks_.get_rooms_fn(callbacks_.context);
    if (!text) return {};
    std::vector<room_entry> rooms;
    const json parsed = json::parse(text, nullptr, false);
    // Released before the shape is checked, so that the early return below doesn't leak the text;
    // the parsed value keeps no pointer into it.
    callbacks_.free_text(callbacks_.context, text);
    if (!parsed.is_array()) return rooms;
    for (const auto& r : parsed) {
        // One bad entry is skipped without losing the others; an id sent as the text "3" counts as
        // bad.
        if (!r.is_object() || !r.contains("id") || !r["id"].is_number_integer() || !r.contains("name") ||
            !r["name"].is_string())
            continue;
        rooms.push_back({r["id"].get<std::int64_t>(), r["name"].get<std::string>()});
    }
    return rooms;
}

std::optional<json> host_link::settings(std::string& error) const {
    char buffer[ERROR_SIZE] = {};
    char* text = services_->get_settings_fn(services_->context, buffer, ERROR_SIZE);
    if (!text) {
        // The last byte is forced to zero, so a message that fills the whole buffer still ends
        // inside it.
        buffer[ERROR_SIZE - 1] = '\0';
        error = buffer[0] ? buffer : "the server could not read the settings";
        return std::nullopt;
    }
    json parsed = json::parse(text, nullptr, false);
    services_->free_text(services_->context, text);
    if (!parsed.is_object()) {
        error = "the server sent settings that are not a JSON object";
        return std::nullopt;
    }
    return parsed;
}

std::optional<std::string> host_link::raise_page(std::int64_t room_id, const std::string& label) const {
    char buffer[ERROR_SIZE] = {};
    // Zero means the page was raised; the buffer is read only for other results.
    if (services_->raise_page_fn(services_->context, room_id, label.c_str(), buffer, ERROR_SIZE) == 0)
        return std::nullopt;
    buffer[ERROR_SIZE - 1] = '\0';
    return std::string(buffer[0] ? buffer : "unknown error");
}

void host_link::log(int level, const std::string& message) const {
    // Before a services table is attached, messages are dropped silently.
    if (services_) services_->log_fn(services_->context, level, message.c_str());
}

}  // namespace od_bridge_plugin
