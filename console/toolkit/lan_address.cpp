#include "console/toolkit/lan_address.h"

#include "server/delivery/lan_address.h"

namespace console {

// Connecting a datagram socket only picks the route and sends nothing, so the
// probe never waits and the short bound of lanIp() has nothing to bound. Both
// use the server's probe, whose sockets (Asio) also start Winsock on Windows.
QString getLocalIp() { return QString::fromStdString(bw::delivery::get_lan_ip()); }

QString lanIp() { return getLocalIp(); }

}  // namespace console
