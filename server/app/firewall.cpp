// The startup sequence's firewall step.
#include "server/app/app.h"

#include "server/config/logging.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace bw {

namespace {

#ifdef _WIN32
// Runs netsh with a 5-second limit; the exit status is not examined.
std::optional<std::string> run_netsh(const std::string& arguments) {
    std::string command = "netsh " + arguments;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
        return "netsh could not be started (error " + std::to_string(GetLastError()) + ")";
    const DWORD waited = WaitForSingleObject(pi.hProcess, 5000);
    if (waited == WAIT_TIMEOUT) TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    if (waited == WAIT_TIMEOUT) return std::string("netsh timed out after 5 seconds");
    return std::nullopt;
}
#endif

}  // namespace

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
    (void)port;
    log->warn("Could not add firewall rule (non-fatal): {}", "netsh is not available on this platform");
#endif
}

}  // namespace bw
