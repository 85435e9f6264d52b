#pragma once
// The startup sequence's firewall step: the Windows rule, elsewhere a hint.
#include <filesystem>
#include <optional>
#include <string>

namespace bw {

/// Windows: adds the inbound rule with netsh (5-second limit). Elsewhere:
/// one INFO line naming the command that opens the base and phone ports,
/// only where ufw or firewalld is active.
void ensure_firewall_rule(int port);

/// The hint for a Linux firewall found active under `root` ("/" on the
/// machine): ufw by /etc/ufw/ufw.conf, firewalld by its PID file and a
/// live process. Reads files only: nothing that needs root or may hang.
std::optional<std::string> local_firewall_hint(const std::filesystem::path& root, int port);

}  // namespace bw
