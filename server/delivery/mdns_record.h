#pragma once
// What the server advertises by mDNS/DNS-SD, and the banner it logs then.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace bw::delivery {

/// The service type, fully qualified.
inline constexpr const char* SERVICE_TYPE = "_bellwick._tcp.local.";

/// One DNS-SD service. The SRV target and its addresses are the responder's
/// own: the machine's host name + ".local." with the addresses it serves.
struct service_record {
    std::string instance;  // "Bellwick"
    std::string type;      // "_bellwick._tcp"
    std::string domain;    // "local"
    std::uint16_t port = 0;
    std::vector<std::pair<std::string, std::string>> txt;  // in this order on the wire
};

/// The Bellwick service on `port`: instance and type taken from SERVICE_NAME
/// and SERVICE_TYPE, TXT version=4.0 then path=/ws.
service_record bellwick_service(std::uint16_t port);

/// The box logged once the service is registered (starts with a line break).
std::string mdns_banner(const std::string& lan_ip, std::uint16_t port);

}  // namespace bw::delivery
