#include "server/delivery/lan_address.h"

#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

namespace bw::delivery {

namespace {

namespace net = boost::asio;

constexpr const char* LOOPBACK = "127.0.0.1";
// TEST-NET-1 (RFC 5737): routed like any public address, owned by nobody.
constexpr const char* PROBE_IP = "192.0.2.1";
constexpr unsigned short PROBE_PORT = 80;

}  // namespace

std::string local_address_towards(const std::string& probe_ip) {
    boost::system::error_code ec;
    const auto remote = net::ip::make_address_v4(probe_ip, ec);
    if (ec) return LOOPBACK;
    net::io_context io;
    net::ip::udp::socket probe(io);
    probe.open(net::ip::udp::v4(), ec);
    if (!ec) probe.connect(net::ip::udp::endpoint(remote, PROBE_PORT), ec);
    if (ec) return LOOPBACK;
    const auto local = probe.local_endpoint(ec);
    if (ec || local.address().is_unspecified()) return LOOPBACK;
    return local.address().to_string();
}

std::string get_lan_ip() { return local_address_towards(PROBE_IP); }

}  // namespace bw::delivery
