/*
 * Builds the record that the responder publishes and the boxed banner that is logged once it is
 * registered. The record's parts are cut out of the fully qualified constants, so name and type
 * are defined in one place. The banner's lines are padded by code points, not bytes, because its
 * text and border hold multi-byte characters.
 */
#include "server/delivery/mdns_record.h"

#include "server/common/text.h"
#include "server/config/constants.h"

#include <string_view>

namespace bw::delivery {

namespace {

constexpr std::size_t BANNER_WIDTH = 50;

// Takes a string piece because "═" is several bytes in UTF-8 and does not fit a char.
std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

// Left-aligned in `width` code points, like a format field of that width.
std::string padded(const std::string& s, std::size_t width) {
    const auto length = text::code_points(s);
    // Text that is already too long is returned uncut and pushes the right border outwards.
    return length >= width ? s : s + std::string(width - length, ' ');
}

std::string inner_line(const std::string& content) { return "║  " + content + "║\n"; }

}  // namespace

service_record bellwick_service(std::uint16_t port) {
    const std::string_view full = SERVICE_NAME;
    const std::string_view type = SERVICE_TYPE;
    // SERVICE_NAME has to end in a dot and SERVICE_TYPE. "Bellwick._bellwick._tcp.local." has 30
    // characters and the type 21, so 30 - 21 - 1 leaves the 8 of "Bellwick".
    const std::string_view instance = full.substr(0, full.size() - type.size() - 1);
    const std::string_view bare_type = type.substr(0, type.rfind(".local."));
    return {std::string(instance), std::string(bare_type), "local", port, {{"version", "4.0"}, {"path", "/ws"}}};
}

std::string mdns_banner(const std::string& lan_ip, std::uint16_t port) {
    const std::size_t text_width = BANNER_WIDTH - 2;  // inside the two leading spaces
    std::string out = "\n╔" + repeat("═", BANNER_WIDTH) + "╗\n";
    out += inner_line(padded("Bellwick Server v4.0 — ONLINE", text_width));
    out += inner_line("LAN Address : http://" + padded(lan_ip, 26));
    out += inner_line("Port        : " + padded(std::to_string(port), 34));
    out += inner_line(padded("mDNS Name   : bellwick.local", text_width));
    out += inner_line(padded("All tablets on this Wi-Fi can auto-connect.", text_width));
    out += "╚" + repeat("═", BANNER_WIDTH) + "╝";
    return out;
}

}  // namespace bw::delivery
