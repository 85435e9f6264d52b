#pragma once
// The host's inbound firewall rule "Bellwick Server" for the base and phone ports.
#include <string>

namespace host {

/// "8000,8001" for "8000": the base port and the next one; the base is 8000
/// when `port` is not a whole number.
std::string firewallPortList(const std::string& port);

/// Replaces the rule (Windows only; elsewhere nothing to do). Each netsh run
/// is bounded by 10 seconds; failures are silent and start-up goes on.
void openFirewall(const std::string& port);

}  // namespace host
