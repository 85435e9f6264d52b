/*
 * Handles the local firewall at startup by one of two routes, chosen when the code is built. On
 * Windows ensure_firewall_rule runs netsh, and a process that cannot start or runs too long comes
 * back as text for a warning, not as an exception. Elsewhere nothing is changed: the file probes
 * under `root` decide which hint, if any, is logged.
 */
#include "server/app/firewall.h"

#include "server/common/text.h"
#include "server/config/logging.h"

#include <fstream>

#ifdef _WIN32
#include <windows.h>
#endif

namespace bw {

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
// Runs netsh with a 5-second limit; the exit status is not examined.
std::optional<std::string> run_netsh(const std::string& arguments) {
    // CreateProcessA takes the command line as a non-const pointer, hence a local string passed
    // through data().
    std::string command = "netsh " + arguments;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
        return "netsh could not be started (error " + std::to_string(GetLastError()) + ")";
    const DWORD waited = WaitForSingleObject(pi.hProcess, 5000);
    // Must precede the CloseHandle calls, since it needs the process handle.
    if (waited == WAIT_TIMEOUT) TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    if (waited == WAIT_TIMEOUT) return std::string("netsh timed out after 5 seconds");
    return std::nullopt;
}
#endif

// ufw keeps ENABLED=yes in its configuration while it is active.
bool ufw_active(const fs::path& root) {
    // A missing or unreadable file makes the first getline fail, which counts as inactive.
    std::ifstream conf(root / "etc/ufw/ufw.conf");
    std::string line;
    bool enabled = false;
    while (std::getline(conf, line)) {
        line = text::trim(line);
        if (line.rfind("ENABLED=", 0) != 0) continue;
        std::string value = text::to_lower(text::trim(line.substr(8)));
        // Drops the first and last characters of a quoted value: "yes" with its quotes has size 5,
        // and substr(1, 3) leaves yes.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) value = value.substr(1, value.size() - 2);
        // Assigned on every match, so the last ENABLED line decides.
        enabled = value == "yes";
    }
    return enabled;
}

// firewalld writes its PID file while it runs; a stale file names no live process.
bool firewalld_active(const fs::path& root) {
    for (const char* pid_file : {"run/firewalld.pid", "var/run/firewalld.pid"}) {
        std::ifstream in(root / pid_file);
        long pid = 0;
        // A missing file, text that is not a number, or a PID of zero or less moves on to the next
        // path.
        if (!(in >> pid) || pid <= 0) continue;
        std::error_code ec;
        if (fs::exists(root / "proc" / std::to_string(pid), ec)) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> local_firewall_hint(const fs::path& root, int port) {
    // Two adjacent ports: 8000 gives "8000-8001" here, while the ufw command below writes the
    // range with a colon.
    const std::string ports = std::to_string(port) + "-" + std::to_string(port + 1);
    if (ufw_active(root))
        return "The ufw firewall is active: tablets reach this PC once ports " + ports +
               " are open (sudo ufw allow " + std::to_string(port) + ":" + std::to_string(port + 1) + "/tcp)";
    if (firewalld_active(root))
        return "The firewalld firewall is active: tablets reach this PC once ports " + ports +
               " are open (sudo firewall-cmd --permanent --add-port=" + ports + "/tcp && sudo firewall-cmd --reload)";
    return std::nullopt;
}

void ensure_firewall_rule(int port) {
    static const auto log = logging::get("server");
#ifdef _WIN32
    const auto failure = run_netsh("advfirewall firewall add rule \"name=Bellwick Server\" dir=in action=allow "
                                   "protocol=TCP localport=" + std::to_string(port) + " remoteip=localsubnet");
    if (failure) {
        log->warn("Could not add firewall rule (non-fatal): {}", *failure);
        return;
    }
    log->info("Firewall rule ensured for port {}", port);
#else
    if (const auto hint = local_firewall_hint("/", port)) log->info("{}", *hint);
#endif
}

}  // namespace bw
