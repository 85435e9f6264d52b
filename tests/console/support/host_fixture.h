#pragma once
// A loaded paging server application for the desktop host's tests: temp data
// folder and database, a loopback port of its own, the log it writes, and
// settings kept in a sandbox (the host's window remembers its geometry).
#include "server/app/app.h"
#include "tests/console/support/settings_sandbox.h"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace bw::test {
class log_capture;
}

namespace console::test {

class HostFixture {
public:
    /// `port` 0: a free loopback port.
    explicit HostFixture(std::uint16_t port = 0);
    ~HostFixture();
    HostFixture(const HostFixture&) = delete;
    HostFixture& operator=(const HostFixture&) = delete;

    bw::application& app() { return *m_app; }
    std::uint16_t port() const { return m_port; }
    const std::filesystem::path& dataDir() const { return m_dataDir; }
    /// The source tree's resources (assets/, webclient/).
    static QString resourceDir();

    /// Every log line since the fixture was made, and how many contain `text`.
    std::vector<std::string> logLines() const;
    std::size_t logCount(const std::string& text) const;

    /// GET /health on 127.0.0.1:`port`; the status, 0 when nothing answered.
    static int health(std::uint16_t port);

private:
    SettingsSandbox m_settings;
    std::filesystem::path m_dataDir;
    std::uint16_t m_port;
    std::shared_ptr<bw::test::log_capture> m_log;
    std::unique_ptr<bw::application> m_app;
};

}  // namespace console::test
