#pragma once
// Starts, stops and restarts the paging server on a background thread; the
// one server control of the desktop process, shared by tray, console and main.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace bw {
class application;
class paging_server;
}

namespace host {

struct ServerControlTimings {
    std::chrono::milliseconds restartPause{1500};   // after the stop, before the start
    std::chrono::milliseconds stopDeadline{10000};  // further wait for a slow old server
};

class ServerControl {
public:
    ServerControl(bw::application& app, std::string address, std::uint16_t port, ServerControlTimings timings = {});
    /// Ends pending restarts (their pause is cut short, nothing starts), then asks
    /// a running server to stop and waits for its thread (at most the stop deadline).
    ~ServerControl();
    ServerControl(const ServerControl&) = delete;
    ServerControl& operator=(const ServerControl&) = delete;

    /// Starts the server on a new thread unless a server thread is alive. Any thread.
    void startServer();
    /// Asks the running server to shut down; returns at once. Any thread.
    void stopServer();
    /// True while a server thread exists and has not finished (also while stopping).
    bool serverRunning() const;
    /// Stop, pause, wait for the old thread to end (bounded), start. Blocks its
    /// caller; returns early without a start once the control is being destroyed.
    void restartServer();
    /// restartServer() on a worker that this control owns and joins; returns at once. Any thread.
    void requestRestart();
    /// "Server crashed: <reason>" once a run failed; empty otherwise.
    std::string startupError() const;
    /// Waits until no server thread is alive; false when `limit` passed first.
    bool waitForEnd(std::chrono::milliseconds limit) const;
    /// The port the current server listens on, once it serves (0 before).
    std::uint16_t servingPort() const;

private:
    struct Run;
    struct RestartWorker {
        std::thread thread;
        bool done = false;  // under m_stateLock
    };
    void runServer(const std::shared_ptr<Run>& run);
    /// Waits until the current run ended or the control closes; false on the limit or on closing.
    bool waitForEndUnlessClosing(std::chrono::milliseconds limit);

    bw::application& m_app;
    std::string m_address;
    std::uint16_t m_port;
    ServerControlTimings m_timings;

    std::mutex m_startLock;          // held only inside startServer: check-and-create is one step
    mutable std::mutex m_stateLock;  // guards the fields below
    mutable std::condition_variable m_ended;  // also signalled when the control closes
    std::shared_ptr<Run> m_current;  // the latest run (the server handle is its server)
    std::string m_startupError;
    bool m_closing = false;              // set once by the destructor
    std::list<RestartWorker> m_restarts;  // requested restarts, joined when done or at the end
};

}  // namespace host
