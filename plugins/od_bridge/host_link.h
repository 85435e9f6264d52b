#pragma once
// The host's callbacks and services as C++ calls that never throw into C.
#include "server/integrations/od_bridge_api.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace od_bridge_plugin {

using json = nlohmann::ordered_json;

/// An active room as the host lists it.
struct room_entry {
    std::int64_t id = 0;
    std::string name;
};

/// What the host offers; callable from any thread.
class host_link {
public:
    explicit host_link(const od_bridge_callbacks& callbacks) : callbacks_(callbacks) {}

    /// Keeps the services table of a version 2 host.
    void attach(const od_bridge_host_services* services) { services_ = services; }
    bool has_services() const;

    void update_note(std::int64_t room_id, const std::string& note) const;
    /// The active rooms; empty when the host cannot read them.
    std::vector<room_entry> rooms() const;
    /// The od_ and odbridge_ settings with the password opened, or the
    /// host's reason (`error`) why they cannot be read.
    std::optional<json> settings(std::string& error) const;
    /// Absent when the page was raised, else why not.
    std::optional<std::string> raise_page(std::int64_t room_id, const std::string& label) const;
    void info(const std::string& message) const { log(OD_BRIDGE_LOG_INFO, message); }
    void warn(const std::string& message) const { log(OD_BRIDGE_LOG_WARNING, message); }

private:
    void log(int level, const std::string& message) const;

    od_bridge_callbacks callbacks_;
    const od_bridge_host_services* services_ = nullptr;
};

}  // namespace od_bridge_plugin
