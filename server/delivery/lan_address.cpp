/*
 * Finds the addresses and names by which other machines on the network can reach this one. The
 * route lookup asks the system which local address it would use towards a given IP, and falls back
 * to loopback on failure. Interface listing works apart from it on POSIX systems, while on Windows
 * system_interfaces reuses the route's answer. lan_address_among chooses from such a list without
 * touching the system, and own_host_names joins the route's address, the interface addresses and
 * the host names into one list.
 */
#include "server/delivery/lan_address.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/host_name.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#ifndef _WIN32
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#endif

namespace bw::delivery {

namespace {

namespace net = boost::asio;

constexpr const char* LOOPBACK = "127.0.0.1";
// TEST-NET-1 (RFC 5737): routed like any public address, owned by nobody.
constexpr const char* PROBE_IP = "192.0.2.1";
constexpr unsigned short PROBE_PORT = 80;

std::string as_host(const net::ip::address& address) {
    if (address.is_v6()) {
        net::ip::address_v6 v6 = address.to_v6();
        v6.scope_id(0);  // browsers send no zone
        return "[" + v6.to_string() + "]";
    }
    return address.to_string();
}

#ifdef _WIN32
// The addresses the host name resolves to: the system's own list on Windows.
void add_interface_addresses(std::vector<std::string>& names, const std::string& host) {
    net::io_context io;
    net::ip::tcp::resolver resolver(io);
    boost::system::error_code ec;
    const auto results = resolver.resolve(host, "", ec);
    // A name that does not resolve adds nothing; the caller keeps the names it already has.
    if (ec) return;
    for (const auto& entry : results) names.push_back(as_host(entry.endpoint().address()));
}
#else
void add_interface_addresses(std::vector<std::string>& names, const std::string&) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        // getifaddrs may list an interface without an address, with a null pointer here.
        if (!i->ifa_addr) continue;
        if (i->ifa_addr->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
            // address_v4 takes its integer in host byte order, whereas the socket structure holds
            // network order. The IPv6 bytes below are copied as they stand, since bytes_type is in
            // network order too.
            names.push_back(as_host(net::ip::address_v4(ntohl(in->sin_addr.s_addr))));
        } else if (i->ifa_addr->sa_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
            net::ip::address_v6::bytes_type bytes;
            std::copy(std::begin(in6->sin6_addr.s6_addr), std::end(in6->sin6_addr.s6_addr), bytes.begin());
            names.push_back(as_host(net::ip::address_v6(bytes)));
        }
    }
    ::freeifaddrs(list);
}
#endif

}  // namespace

std::string local_address_towards(const std::string& probe_ip) {
    boost::system::error_code ec;
    const auto remote = net::ip::make_address_v4(probe_ip, ec);
    if (ec) return LOOPBACK;
    net::io_context io;
    net::ip::udp::socket probe(io);
    probe.open(net::ip::udp::v4(), ec);
    // Connecting is skipped when opening failed, so the single check below covers both steps.
    if (!ec) probe.connect(net::ip::udp::endpoint(remote, PROBE_PORT), ec);
    if (ec) return LOOPBACK;
    const auto local = probe.local_endpoint(ec);
    if (ec || local.address().is_unspecified()) return LOOPBACK;
    return local.address().to_string();
}

std::string get_lan_ip() { return local_address_towards(PROBE_IP); }

std::vector<interface_address> system_interfaces() {
    std::vector<interface_address> found;
#ifndef _WIN32
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return found;
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
        found.push_back({a->ifa_name ? a->ifa_name : "", text, (a->ifa_flags & IFF_UP) != 0,
                         (a->ifa_flags & IFF_LOOPBACK) != 0});
    }
    ::freeifaddrs(list);
#else
    // The route's choice stands in for the adapter list.
    const std::string routed = get_lan_ip();
    // Loopback is get_lan_ip's sign of failure, so it leaves the list empty rather than posing as
    // an adapter.
    if (routed != LOOPBACK) found.push_back({"", routed, true, false});
#endif
    return found;
}

std::optional<std::string> lan_address_among(const std::vector<interface_address>& interfaces,
                                             const std::string& preferred) {
    const auto reachable = [](const interface_address& a) {
        boost::system::error_code ec;
        const auto ip = net::ip::make_address_v4(a.address, ec);
        // Text that is not dotted IPv4 sets ec and is passed over, as if the interface were down.
        return !ec && a.up && !a.loopback && !ip.is_loopback() && !ip.is_unspecified();
    };
    const auto link_local = [](const interface_address& a) { return a.address.rfind("169.254.", 0) == 0; };
    for (const auto& a : interfaces)
        if (reachable(a) && a.address == preferred) return a.address;
    for (const auto& a : interfaces)
        if (reachable(a) && !link_local(a)) return a.address;
    return std::nullopt;
}

// The route's address comes first and may turn up again among the interface addresses, as
// duplicates are not removed.
std::vector<std::string> own_host_names() {
    std::vector<std::string> names{get_lan_ip()};
    boost::system::error_code ec;
    const std::string host = net::ip::host_name(ec);
    add_interface_addresses(names, ec ? std::string() : host);
    if (!ec && !host.empty()) {
        names.push_back(host);
        // "desk.example.com" is cut at index 4 and gives "desk.local"; without a dot find returns
        // npos and the whole name is kept.
        names.push_back(host.substr(0, host.find('.')) + ".local");  // the responder publishes the short name
    }
    return names;
}

}  // namespace bw::delivery
