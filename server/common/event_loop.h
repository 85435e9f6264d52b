#pragma once
// The server's one event loop and its worker pool, seen without Asio.
#include <chrono>
#include <functional>
#include <memory>

namespace bw {

/// A scheduled call that can be cancelled before it runs.
class timer_handle {
public:
    virtual ~timer_handle() = default;
    virtual void cancel() = 0;
};

/// The loop thread that owns the registry, the heartbeat and every broadcast.
class event_loop {
public:
    virtual ~event_loop() = default;
    /// Queues `fn` to run on the loop thread; callable from any thread.
    virtual void post(std::function<void()> fn) = 0;
    /// True on the loop thread itself.
    virtual bool in_loop_thread() const = 0;
    /// Runs `fn` on the loop after `delay`, unless cancelled first; the call is
    /// kept alive by the loop, so dropping the handle does not cancel it.
    virtual std::shared_ptr<timer_handle> schedule(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
    /// Runs `fn` at once when on the loop thread, else queues it.
    void dispatch(std::function<void()> fn) {
        if (in_loop_thread()) fn();
        else post(std::move(fn));
    }
};

/// Threads for blocking work (database waits, MySQL, outbound HTTP).
class worker_pool {
public:
    virtual ~worker_pool() = default;
    virtual void post(std::function<void()> fn) = 0;
};

}  // namespace bw
