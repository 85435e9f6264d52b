#include "server/hub/connection_manager.h"

#include "server/common/event_loop.h"
#include "server/config/logging.h"

#include <algorithm>
#include <cmath>

namespace bw::hub {

namespace {

const auto& log() {
    static const auto logger = logging::get("hub");
    return logger;
}

}  // namespace

json client_info::to_dict() const {
    json latency = nullptr;
    if (latency_ms && *latency_ms != 0.0) latency = std::round(*latency_ms * 10.0) / 10.0;
    return json{{"id", client_id},
                {"ip", ip},
                {"device_id", device_id},
                {"room_name", room_name},
                {"device_name", shown_name()},
                {"user_id", user_id},
                {"user_name", user_name},
                {"connected_at", format_timestamp_seconds(connected_at)},
                {"last_seen", format_timestamp_seconds(last_seen)},
                {"latency_ms", latency},
                {"status", status}};
}

payload serialise(const json& event) {
    return std::make_shared<const std::string>(event.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::shared_ptr<client_info> connection_manager::connect(std::shared_ptr<ws_link> ws, const std::string& ip) {
    auto entry = std::make_shared<client_info>();
    entry->ws = std::move(ws);
    entry->ip = ip.empty() ? "unknown" : ip;
    entry->connected_at = clock_.now();
    entry->last_seen = entry->connected_at;
    entry->client_id = next_id_++;
    clients_.push_back(entry);
    log()->info("Client connected {}  total={}", entry->ip, clients_.size());
    return entry;
}

void connection_manager::disconnect(const ws_link* ws) {
    std::erase_if(clients_, [ws](const auto& c) { return c->ws.get() == ws; });
    log()->info("Client disconnected  total={}", clients_.size());
}

std::shared_ptr<client_info> connection_manager::get_by_ws(const ws_link* ws) const {
    for (const auto& c : clients_)
        if (c->ws.get() == ws) return c;
    return nullptr;
}

void connection_manager::broadcast(const json& event) {
    auto message = serialise(event);
    on_loop([this, message] { broadcast_now(message); });
}

std::size_t connection_manager::broadcast_now(const payload& message) {
    const auto snapshot = clients_;
    std::vector<const ws_link*> dead;
    for (const auto& c : snapshot)
        if (!c->ws->send(message)) dead.push_back(c->ws.get());
    if (!dead.empty())
        std::erase_if(clients_, [&](const auto& c) {
            return std::find(dead.begin(), dead.end(), c->ws.get()) != dead.end();
        });
    return clients_.size();
}

std::size_t connection_manager::send_where(const payload& message,
                                           const std::function<bool(const client_info&)>& pick) {
    const auto snapshot = clients_;
    std::size_t delivered = 0;
    for (const auto& c : snapshot)
        if (pick(*c) && c->ws->send(message)) ++delivered;
    return delivered;
}

void connection_manager::on_loop(std::function<void()> fn) {
    if (auto loop = loop_.load()) loop->dispatch(std::move(fn));
}

json connection_manager::device_list() const {
    json list = json::array();
    for (const auto& c : clients_) list.push_back(c->to_dict());
    return list;
}

json connection_manager::devices_update() const {
    json devices = json::array();
    for (const auto& c : clients_) {
        if (c->device_id.empty()) continue;
        const std::string& name = c->shown_name();
        devices.push_back(json{{"device_id", c->device_id},
                               {"device_name", name},
                               {"user_name", c->user_name.empty() ? name : c->user_name}});
    }
    return json{{"event", "DEVICES_UPDATE"}, {"devices", devices}};
}

}  // namespace bw::hub
