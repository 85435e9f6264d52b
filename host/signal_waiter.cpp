/*
 * Runs an action when SIGINT or SIGTERM arrives: from a signal handler on Windows, elsewhere from
 * a detached thread in sigwait.
 */
#include "host/signal_waiter.h"

#include <csignal>
#include <thread>

namespace host {

#ifdef _WIN32
void SignalWaiter::blockSignals() {}

SignalWaiter::SignalWaiter(std::function<void()> onSignal) {
    // A plain handler cannot capture, so the action is static; a later SignalWaiter replaces it.
    static std::function<void()> action;
    action = std::move(onSignal);
    auto handler = [](int) {
        if (action) action();
    };
    std::signal(SIGINT, handler);
    std::signal(SIGTERM, handler);
}
#else
namespace {

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

void SignalWaiter::blockSignals() {
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalWaiter::SignalWaiter(std::function<void()> onSignal) {
    std::thread([onSignal = std::move(onSignal)] {
        const sigset_t set = stopSignals();
        int signal = 0;
        // Needs both signals blocked in every thread, or their default action may end the process
        // first.
        if (sigwait(&set, &signal) == 0 && onSignal) onSignal();
    }).detach();
}
#endif

}  // namespace host
