#include "console/toolkit/lan_address.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include <optional>

namespace console {

namespace {

#ifdef _WIN32
using socket_handle = SOCKET;
constexpr socket_handle noSocket = INVALID_SOCKET;
void closeSocket(socket_handle s) { closesocket(s); }
#else
using socket_handle = int;
constexpr socket_handle noSocket = -1;
void closeSocket(socket_handle s) { ::close(s); }
#endif

const QString loopback = QStringLiteral("127.0.0.1");

void setProbeTimeout(socket_handle s, int milliseconds) {
#ifdef _WIN32
    DWORD value = static_cast<DWORD>(milliseconds);
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&value), sizeof value);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&value), sizeof value);
#else
    timeval value{milliseconds / 1000, (milliseconds % 1000) * 1000};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
#endif
}

/// Connecting a datagram socket sends nothing: it only makes the system pick
/// the interface (and so the address) it would route Internet traffic through.
QString probeOwnAddress(std::optional<int> timeoutMs) {
    const socket_handle s = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (s == noSocket) return loopback;
    if (timeoutMs) setProbeTimeout(s, *timeoutMs);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(80);
    inet_pton(AF_INET, "8.8.8.8", &remote.sin_addr);
    QString result = loopback;
    if (::connect(s, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0) {
        sockaddr_in own{};
        socklen_t length = sizeof own;
        char text[INET_ADDRSTRLEN] = {};
        if (::getsockname(s, reinterpret_cast<sockaddr*>(&own), &length) == 0 &&
            inet_ntop(AF_INET, &own.sin_addr, text, sizeof text) && own.sin_addr.s_addr != 0)
            result = QString::fromLatin1(text);
    }
    closeSocket(s);
    return result;
}

}  // namespace

QString getLocalIp() { return probeOwnAddress(std::nullopt); }

QString lanIp() { return probeOwnAddress(400); }

}  // namespace console
