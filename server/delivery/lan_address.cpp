#include "server/delivery/lan_address.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace bw::delivery {

namespace {

constexpr const char* LOOPBACK = "127.0.0.1";
// TEST-NET-1 (RFC 5737): routed like any public address, owned by nobody.
constexpr const char* PROBE_IP = "192.0.2.1";
constexpr unsigned short PROBE_PORT = 80;

#if defined(_WIN32)
using socket_handle = SOCKET;
constexpr socket_handle no_socket = INVALID_SOCKET;
void close_socket(socket_handle s) { closesocket(s); }
#else
using socket_handle = int;
constexpr socket_handle no_socket = -1;
void close_socket(socket_handle s) { ::close(s); }
#endif

}  // namespace

std::string local_address_towards(const std::string& probe_ip) {
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(PROBE_PORT);
    if (inet_pton(AF_INET, probe_ip.c_str(), &remote.sin_addr) != 1) return LOOPBACK;
    const socket_handle s = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (s == no_socket) return LOOPBACK;
    std::string address = LOOPBACK;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    char text[INET_ADDRSTRLEN] = {};
    if (::connect(s, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) == 0 && local.sin_addr.s_addr != 0 &&
        inet_ntop(AF_INET, &local.sin_addr, text, sizeof text))
        address = text;
    close_socket(s);
    return address;
}

std::string get_lan_ip() { return local_address_towards(PROBE_IP); }

}  // namespace bw::delivery
