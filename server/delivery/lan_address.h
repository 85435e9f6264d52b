#pragma once
// The machine's LAN address, found without sending anything.
#include <string>
#include <vector>

namespace bw::delivery {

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

}  // namespace bw::delivery
