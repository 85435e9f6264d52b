/*
 * Decides whether a WebSocket upgrade may proceed: first by the page's origin, then by the places
 * left on the server and for the client's address. An admitted request gets a hold that represents
 * its place; destroying the last copy gives the place back. The counts live in a shared block
 * under a mutex, because holds may be released on any thread.
 */
#include "server/hub/ws_admission.h"

#include "server/common/text.h"
#include "server/config/logging.h"

namespace bw::hub {

namespace {

const auto& log() {
    static const auto logger = logging::get("hub");
    return logger;
}

const char* ORIGIN_REFUSED = "WebSocket connections are accepted only from pages this server delivered.";

}  // namespace

ws_admission::ws_admission(std::shared_ptr<const http::server_names> names, ws_admission_limits limits)
    : names_(std::move(names)), limits_(limits) {}

// Clients that are not browsers send no Origin; a browser page must be one of ours.
std::optional<std::string> ws_admission::refuse_origin(const http::request& req) {
    const std::string* origin = req.header("origin");
    if (!origin || names_->origin_allowed(*origin)) return std::nullopt;
    return "Origin " + text::quote_for_log(*origin) + " is not this server";
}

std::shared_ptr<void> ws_admission::take_place(const std::string& ip, refusal& refused) {
    std::lock_guard lock(places_->mutex);
    // Checked before the address cap, so a full server refuses everyone under the one key "*"
    // instead of one key per address.
    if (places_->total >= limits_.max_connections) {
        refused = {"*", "Too many connections: this server takes at most " +
                            std::to_string(limits_.max_connections) + " screens at once.",
                   std::to_string(places_->total) + " connections are open, the most this server takes"};
        return nullptr;
    }
    // Creates a zero count for a new address. The reference is used only while the lock is held.
    std::size_t& mine = places_->by_ip[ip];
    if (mine >= limits_.max_per_address && !http::exempt_from_address_cap(ip, limits_.loopback_exempt)) {
        refused = {ip, "Too many connections from " + ip + ": at most " + std::to_string(limits_.max_per_address) +
                           " screens at once from one address.",
                   std::to_string(mine) + " connections are open from " + ip + ", the most one address may have"};
        return nullptr;
    }
    ++mine;
    ++places_->total;
    // The hold gives the place back when the socket's last owner lets go of it.
    return std::shared_ptr<void>(places_.get(), [places = places_, ip](void*) {
        // The captured `places` keeps the mutex and the counts alive for holds that outlast the
        // ws_admission object.
        std::lock_guard released(places->mutex);
        --places->total;
        const auto it = places->by_ip.find(ip);
        // Dropping an address at zero keeps the map down to addresses that still hold a place.
        if (it != places->by_ip.end() && --it->second == 0) places->by_ip.erase(it);
    });
}

http::upgrade_admission ws_admission::check(const http::request& req) {
    // The origin comes first, so a refused page never takes a place. The client gets a fixed text;
    // the origin it sent goes only to the log.
    if (const auto refused = refuse_origin(req)) {
        // The prefix keeps origin refusals apart from address-cap refusals, whose key is the bare
        // address.
        if (refusals_.first_of_spell("origin " + req.remote_ip))
            log()->warn("WebSocket refused for {}: {}", req.remote_ip, *refused);
        return {http::response::detail(403, ORIGIN_REFUSED), nullptr};
    }
    refusal refused;
    std::shared_ptr<void> hold = take_place(req.remote_ip, refused);
    if (!hold) {
        if (refusals_.first_of_spell(refused.spell_key)) log()->warn("WebSocket refused: {}", refused.log_text);
        return {http::response::detail(503, refused.detail), nullptr};
    }
    return {std::nullopt, std::move(hold)};
}

}  // namespace bw::hub
