/*
 * Turns the host's port setting into a two-port list and replaces the inbound firewall rule by
 * running netsh twice, a delete by name and then an add; outside Windows the rule step is empty.
 */
#include "host/firewall_rule.h"

#ifdef _WIN32
#include <QProcess>
#include <QStringList>
#endif

#include <charconv>

namespace host {

std::string firewallPortList(const std::string& port) {
    int base = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), base);
    // Text that is not wholly a number falls back: "80a0" stops at the a and gives "8000,8001",
    // while "8100" gives "8100,8101".
    if (ec != std::errc() || end != port.data() + port.size()) base = 8000;
    return std::to_string(base) + "," + std::to_string(base + 1);
}

#ifdef _WIN32
namespace {

/// True when netsh ran to its end within the limit (its exit code is not examined).
bool runNetsh(const QStringList& arguments) {
    QProcess netsh;
    netsh.setProcessChannelMode(QProcess::MergedChannels);
    netsh.start(QStringLiteral("netsh"), arguments);
    if (!netsh.waitForStarted(10000)) return false;
    if (!netsh.waitForFinished(10000)) {
        netsh.kill();
        netsh.waitForFinished(1000);
        return false;
    }
    netsh.readAll();
    return true;
}

}  // namespace

void openFirewall(const std::string& port) {
    const QString name = QStringLiteral("name=Bellwick Server");
    // Deleting first keeps repeated starts from piling up rules; a delete that finds no rule still
    // counts as run, so the add follows.
    if (!runNetsh({"advfirewall", "firewall", "delete", "rule", name})) return;
    runNetsh({"advfirewall", "firewall", "add", "rule", name, "dir=in", "action=allow", "protocol=TCP",
              QStringLiteral("localport=") + QString::fromStdString(firewallPortList(port)), "enable=yes",
              "profile=any"});
}
#else
void openFirewall(const std::string&) {}
#endif

}  // namespace host
