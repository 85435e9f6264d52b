/*
 * Runs the paging server on a background thread, one run at a time, and lets other threads stop,
 * restart and watch it. Starting publishes a new run as the current one and then launches its
 * thread, which marks the run finished and signals m_ended when the server returns. Stopping only
 * asks; the waiting methods sleep on m_ended until the finished mark is set. Restarts go through
 * workers kept in a list, which later requests or the destructor join.
 */
#include "host/server_control.h"

#include "server/app/app.h"
#include "server/config/logging.h"

namespace host {

struct ServerControl::Run {
    std::shared_ptr<bw::paging_server> server;
    std::thread thread;
    bool finished = false;          // under m_stateLock
    std::uint16_t servingPort = 0;  // under m_stateLock
};

ServerControl::ServerControl(bw::application& app, std::string address, std::uint16_t port,
                             ServerControlTimings timings)
    : m_app(app), m_address(std::move(address)), m_port(port), m_timings(timings) {}

ServerControl::~ServerControl() {
    std::list<RestartWorker> restarts;
    {
        std::lock_guard lock(m_stateLock);
        m_closing = true;
        // The swap moves the workers out so they can be joined without m_stateLock, which each
        // needs to mark itself done. List iterators survive a swap, so a worker's own iterator
        // stays valid.
        restarts.swap(m_restarts);
    }
    m_ended.notify_all();
    for (RestartWorker& worker : restarts) worker.thread.join();

    // Comes after the joins: with m_closing set and the workers gone, no restart can put a new run
    // in place behind this stop.
    stopServer();
    std::shared_ptr<Run> run;
    {
        std::lock_guard lock(m_stateLock);
        run = m_current;
    }
    if (!run || !run->thread.joinable()) return;
    if (waitForEnd(m_timings.stopDeadline))
        run->thread.join();
    else
        run->thread.detach();  // the process is ending; a stuck server must not hold it
}

void ServerControl::startServer() {
    std::lock_guard start(m_startLock);
    std::shared_ptr<Run> previous;
    {
        std::lock_guard lock(m_stateLock);
        if (m_closing || (m_current && !m_current->finished)) return;
        previous = m_current;
    }
    // Joined outside m_stateLock but under m_startLock, so a second caller cannot join the same
    // thread or create a rival run.
    if (previous && previous->thread.joinable()) previous->thread.join();  // already finished

    auto run = std::make_shared<Run>();
    run->server = std::make_shared<bw::paging_server>(m_app, m_address, m_port);
    {
        std::lock_guard lock(m_stateLock);
        m_current = run;
    }
    run->thread = std::thread([this, run] { runServer(run); });
}

void ServerControl::runServer(const std::shared_ptr<Run>& run) {
    try {
        run->server->run([this, run](std::uint16_t port) {
            std::lock_guard lock(m_stateLock);
            run->servingPort = port;
        });
    } catch (const std::exception& e) {
        bw::logging::get("server")->error("Server crashed: {}", e.what());
        // This lock ends with the catch block; the mutex is not recursive, so it must be released
        // before the lock below is taken.
        std::lock_guard lock(m_stateLock);
        m_startupError = std::string("Server crashed: ") + e.what();
    }
    std::lock_guard lock(m_stateLock);
    run->finished = true;
    run->servingPort = 0;
    m_ended.notify_all();
}

void ServerControl::stopServer() {
    std::shared_ptr<bw::paging_server> server;
    {
        std::lock_guard lock(m_stateLock);
        if (!m_current || m_current->finished) return;
        // The copied handle keeps the server alive after the lock is released. stop() runs without
        // the lock because the run's thread needs it to record its port and its end.
        server = m_current->server;
    }
    // The server ends its run whether the stop comes before run(), during its
    // startup or while it serves.
    server->stop();
}

bool ServerControl::serverRunning() const {
    std::lock_guard lock(m_stateLock);
    return m_current && !m_current->finished;
}

void ServerControl::restartServer() {
    stopServer();
    {
        std::unique_lock lock(m_stateLock);
        // Only closing cuts the pause short; the old server ending early does not. With the
        // defaults a restart waits 1.5 s here and up to 10 s more below.
        if (m_ended.wait_for(lock, m_timings.restartPause, [this] { return m_closing; })) return;
    }
    // A server with many connections may need longer than the pause to shut
    // down; starting only once it has ended keeps a restart from becoming a stop.
    if (!waitForEndUnlessClosing(m_timings.stopDeadline)) {
        std::lock_guard lock(m_stateLock);
        if (!m_closing)
            bw::logging::get("host")->warn("Restart: the previous server did not stop within {} s; no new server started",
                                              m_timings.stopDeadline.count() / 1000);
        return;
    }
    startServer();
}

void ServerControl::requestRestart() {
    std::list<RestartWorker> finished;
    std::lock_guard lock(m_stateLock);
    if (m_closing) return;
    for (auto it = m_restarts.begin(); it != m_restarts.end();) {
        // The successor is taken before splice moves the node to the other list. Splicing keeps
        // the node itself, so iterators to it remain valid.
        auto next = std::next(it);
        if (it->done) finished.splice(finished.end(), m_restarts, it);
        it = next;
    }
    for (RestartWorker& worker : finished) worker.thread.join();  // each has only its return left
    auto worker = m_restarts.emplace(m_restarts.end());
    // The worker marks itself done under the lock this call still holds, so it
    // cannot finish before its thread is stored.
    worker->thread = std::thread([this, worker] {
        restartServer();
        std::lock_guard done(m_stateLock);
        worker->done = true;
    });
}

bool ServerControl::waitForEndUnlessClosing(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_stateLock);
    m_ended.wait_for(lock, limit, [this] { return m_closing || !m_current || m_current->finished; });
    // Checked again because closing also ends the wait; without this, a closing control would look
    // like an ended server.
    return !m_closing && (!m_current || m_current->finished);
}

std::string ServerControl::startupError() const {
    std::lock_guard lock(m_stateLock);
    return m_startupError;
}

bool ServerControl::waitForEnd(std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_stateLock);
    return m_ended.wait_for(lock, limit, [this] { return !m_current || m_current->finished; });
}

std::uint16_t ServerControl::servingPort() const {
    std::lock_guard lock(m_stateLock);
    return m_current ? m_current->servingPort : 0;
}

}  // namespace host
