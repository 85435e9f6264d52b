/*
 * Plays a WebSocket client by hand on a blocking socket, because a library client would keep
 * reading in the background and never stall the server.
 */
#include "tests/support/stalled_screen.h"

#include "tests/support/ws_client_frame.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bw::test {

stalled_screen::stalled_screen(std::uint16_t port, const std::string& device_id) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before connecting, since the TCP window is agreed while the connection is set up.
    const int small = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    // An early return leaves connected_ false; the destructor still closes the socket.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    const std::string upgrade = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                "Sec-WebSocket-Version: 13\r\n\r\n";
    const std::string hello = nlohmann::ordered_json{{"event", "REGISTER"}, {"device_id", device_id},
                                                     {"device_name", "Stalled"}, {"room_name", "Op 2"}}
                                  .dump();
    // The order matters: REGISTER goes out only after the server has answered the upgrade with
    // 101. 0x81 marks a final text frame.
    connected_ = write_all(upgrade) && upgraded() && write_all(masked_frame(0x81, hello));
}

stalled_screen::~stalled_screen() {
    if (fd_ >= 0) ::close(fd_);
}

// Reads the handshake's answer (a client sends nothing before it).
bool stalled_screen::upgraded() {
    // Reading byte by byte stops exactly at the blank line; 4096 bytes bound an answer that never
    // ends.
    std::string head;
    char c = 0;
    while (head.size() < 4096 && head.find("\r\n\r\n") == std::string::npos && ::recv(fd_, &c, 1, 0) == 1)
        head.push_back(c);
    return head.rfind("HTTP/1.1 101", 0) == 0;
}

bool stalled_screen::write_all(const std::string& bytes) {
    // A partial send counts as failure, and MSG_NOSIGNAL turns a closed peer into an error instead
    // of SIGPIPE.
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

}  // namespace bw::test
