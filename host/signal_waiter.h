#pragma once
// Takes SIGINT and SIGTERM on a thread of its own and runs an action for the first one.
#include <functional>

namespace host {

class SignalWaiter {
public:
    /// Blocks both signals in the calling thread (call before other threads start).
    static void blockSignals();

    /// Waits on a detached thread; `onSignal` runs there.
    explicit SignalWaiter(std::function<void()> onSignal);
};

}  // namespace host
