#pragma once
// This PC's LAN address as dotted IPv4 text, or "127.0.0.1".
#include <QString>

namespace console {

/// The address the system would use to reach the Internet (nothing is sent).
QString getLocalIp();
/// The same address, for the web access page.
QString lanIp();

}  // namespace console
