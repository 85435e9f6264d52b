#pragma once
// The machine's LAN address, found without sending anything.
#include <optional>
#include <string>
#include <vector>

namespace bw::delivery {

/// One IPv4 address of a network interface.
struct interface_address {
    std::string name;     // "eth0"
    std::string address;  // dotted IPv4
    bool up = true;
    bool loopback = false;
};

/// The local IPv4 address the system would use to reach `probe_ip` (a UDP
/// connect, which only picks a route and sends nothing), or "127.0.0.1" when
/// there is no such route or anything else fails.
std::string local_address_towards(const std::string& probe_ip);
/// The machine's LAN IPv4 address as dotted text, or "127.0.0.1".
std::string get_lan_ip();
/// The names browsers on the LAN may use for this machine: its LAN
/// address, the addresses of its interfaces (IPv6 in brackets), its host
/// name and its mDNS name (host name + ".local").
std::vector<std::string> own_host_names();

/// The IPv4 addresses of the machine's interfaces (empty where they cannot be listed).
std::vector<interface_address> system_interfaces();
/// The address tablets can reach among `interfaces`: `preferred` (the
/// route's choice) when an interface that is up and not loopback has it,
/// else the first such interface's address that is not link-local
/// (169.254/16); absent when there is none.
std::optional<std::string> lan_address_among(const std::vector<interface_address>& interfaces,
                                             const std::string& preferred);

}  // namespace bw::delivery
