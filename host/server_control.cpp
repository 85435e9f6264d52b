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
        if (m_current && !m_current->finished) return;
        previous = m_current;
    }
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
    std::this_thread::sleep_for(m_timings.restartPause);
    // A server with many connections may need longer than the pause to shut
    // down; starting only once it has ended keeps a restart from becoming a stop.
    if (!waitForEnd(m_timings.stopDeadline)) {
        bw::logging::get("host")->warn("Restart: the previous server did not stop within {} s; no new server started",
                                          m_timings.stopDeadline.count() / 1000);
        return;
    }
    startServer();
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
