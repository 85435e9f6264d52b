/*
 * Keeps the list of connected clients and sends messages to them. Other threads enter through
 * broadcast or on_loop, which hand the work to the current loop; without a loop it is dropped. On
 * the loop, broadcast_now follows a cached plan that splits the links into groups, served by one
 * deliver call each, and singles. Every change to clients_ must reset that plan, or messages would
 * go to departed links and miss new ones.
 */
#include "server/hub/connection_manager.h"

#include "server/common/event_loop.h"
#include "server/config/logging.h"

#include <algorithm>

namespace bw::hub {

namespace {

const auto& log() {
    static const auto logger = logging::get("hub");
    return logger;
}

}  // namespace

connection_manager::connection_manager(const bw::clock& clock)
    : clock_(clock), devices_update_([this] { broadcast_now(serialise(devices_update(), replace_key::devices_update)); }) {}

void connection_manager::set_loop(std::shared_ptr<event_loop> loop) {
    // devices_update_ holds a bare pointer, so it is switched over before loop_ gives up its share
    // in the previous loop.
    devices_update_.set_loop(loop.get());
    loop_.store(std::move(loop));
}

std::shared_ptr<client_info> connection_manager::connect(std::shared_ptr<ws_link> ws, const std::string& ip) {
    auto entry = std::make_shared<client_info>();
    entry->ws = std::move(ws);
    entry->ip = ip.empty() ? "unknown" : ip;
    entry->seen(clock_);
    entry->connected_at = entry->last_seen;
    entry->client_id = next_id_++;
    clients_.push_back(entry);
    plan_.reset();
    log()->info("Client connected {}  total={}", entry->ip, clients_.size());
    return entry;
}

void connection_manager::disconnect(const ws_link* ws) {
    std::erase_if(clients_, [ws](const auto& c) { return c->ws.get() == ws; });
    plan_.reset();
    log()->info("Client disconnected  total={}", clients_.size());
}

std::shared_ptr<client_info> connection_manager::get_by_ws(const ws_link* ws) const {
    for (const auto& c : clients_)
        if (c->ws.get() == ws) return c;
    return nullptr;
}

void connection_manager::broadcast(payload message) {
    const auto loop = loop_.load();
    if (!loop) return;
    loop->dispatch([this, message = std::move(message)] { broadcast_now(message); });
}

std::function<void()> connection_manager::broadcast_after_commit(const json& event) {
    // The event is serialised now, so changes made to it before the callback runs are not sent.
    // The callback uses `this`, so the manager must outlive it.
    return [this, message = serialise(event)] { broadcast(message); };
}

const connection_manager::fanout_plan& connection_manager::plan() {
    // Rebuilt only after a reset. Links A1, B1, A2 and an ungrouped S give group A with A1 and A2,
    // group B with B1, and S as a single.
    if (plan_) return *plan_;
    std::vector<std::pair<link_group*, link_list>> grouped;
    fanout_plan fresh;
    for (const auto& c : clients_) {
        link_group* g = c->ws->group();
        if (!g) {
            fresh.singles.push_back(c->ws);
            continue;
        }
        auto it = std::find_if(grouped.begin(), grouped.end(), [g](const auto& e) { return e.first == g; });
        if (it == grouped.end()) it = grouped.insert(grouped.end(), {g, {}});
        it->second.push_back(c->ws);
    }
    for (auto& [g, links] : grouped) fresh.groups.emplace_back(g, std::make_shared<const link_list>(std::move(links)));
    plan_ = std::move(fresh);
    return *plan_;
}

std::size_t connection_manager::broadcast_now(const payload& message) {
    const fanout_plan& p = plan();
    for (const auto& [group, members] : p.groups) group->deliver(message, members);
    std::vector<const ws_link*> dead;
    for (const auto& link : p.singles)
        if (!link->send(message)) dead.push_back(link.get());
    if (!dead.empty()) {
        std::erase_if(clients_, [&](const auto& c) {
            return std::find(dead.begin(), dead.end(), c->ws.get()) != dead.end();
        });
        plan_.reset();
    }
    return clients_.size();
}

std::size_t connection_manager::send_where(const payload& message,
                                           const std::function<bool(const client_info&)>& pick) {
    // A copy, so that `pick` or a send that changes clients_ cannot upset the loop; the shared
    // pointers keep each entry alive until it ends.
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
        // Clients that have not registered a device_id are left out here, though device_list
        // includes them.
        if (c->device_id.empty()) continue;
        const std::string& name = c->shown_name();
        devices.push_back(json{{"device_id", c->device_id},
                               {"device_name", name},
                               {"user_name", c->user_name.empty() ? name : c->user_name}});
    }
    return json{{"event", "DEVICES_UPDATE"}, {"devices", devices}};
}

}  // namespace bw::hub
