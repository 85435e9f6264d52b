#pragma once
// Takes SIGINT and SIGTERM on a thread of its own and runs a stop action for the first one.
#include <atomic>
#include <functional>
#include <thread>

namespace bw {

/// The action runs on the watch's thread (POSIX: sigwait), never in a signal
/// handler's context there. The destructor ends the thread without running
/// the action and joins it, so whatever the action touches must outlive the
/// watch: declare the watch after it.
class stop_signal_watch {
public:
    /// Blocks both signals in the calling thread and every thread it starts
    /// later: call first in main, before other threads exist.
    static void block_signals();

    explicit stop_signal_watch(std::function<void()> on_signal);
    ~stop_signal_watch();
    stop_signal_watch(const stop_signal_watch&) = delete;
    stop_signal_watch& operator=(const stop_signal_watch&) = delete;

private:
    std::function<void()> on_signal_;
#ifndef _WIN32
    std::atomic<bool> exiting_{false};
    std::thread thread_;
#endif
};

}  // namespace bw
