/*
 * Builds a server application on its own temp folder and port, with a capture sink attached to the
 * logging so tests can search what was written. Logging is set up before the application is
 * constructed, so lines from its construction can be captured too. The health probe needs no
 * fixture, just a port.
 */
#include "tests/console/support/host_fixture.h"

#include "server/config/logging.h"
#include "server/config/server_config.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_env.h"
#include "tests/support/test_server.h"

#include <random>

namespace console::test {

namespace {

std::filesystem::path makeTempDir() {
    std::random_device rd;
    for (;;) {
        auto dir = std::filesystem::temp_directory_path() / ("bellwick-host-test-" + std::to_string(rd()));
        // create_directory returns false when the name is already taken, so the loop draws another
        // number; other failures throw and end it.
        if (std::filesystem::create_directory(dir)) return dir;
    }
}

}  // namespace

HostFixture::HostFixture(std::uint16_t port)
    : m_dataDir(makeTempDir()), m_port(port ? port : bw::test::loopback_port_pair()),
      m_log(std::make_shared<bw::test::log_capture>()) {
    bw::logging::setup(m_dataDir);
    bw::logging::add_capture_sink(m_log);
    bw::config::environment env{{"BELLWICK_DB", (m_dataDir / "bellwick.db").string()},
                                {"BELLWICK_PORT", std::to_string(m_port)}};
    auto cfg = bw::config::resolve_server_config(env, {}, m_dataDir, BELLWICK_TEST_BINARY_DIR "/bin",
                                                 BELLWICK_TEST_SOURCE_DIR);
    bw::application_options options;
    options.worker_threads = 4;
    options.advertise = false;
    options.load_plugins = false;
    m_app = std::make_unique<bw::application>(cfg, bw::system_clock_instance(), options);
}

HostFixture::~HostFixture() {
    // The application goes first, while the sink is still attached and its data folder still
    // exists.
    m_app.reset();
    bw::logging::remove_capture_sink(m_log);
    // With an error_code, a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_dataDir, ec);
}

QString HostFixture::resourceDir() { return QStringLiteral(BELLWICK_TEST_SOURCE_DIR); }

std::vector<std::string> HostFixture::logLines() const { return m_log->lines(); }

// Counts lines, not occurrences: a line holding the text twice adds one.
std::size_t HostFixture::logCount(const std::string& text) const {
    std::size_t count = 0;
    for (const auto& line : m_log->lines())
        if (line.find(text) != std::string::npos) ++count;
    return count;
}

int HostFixture::health(std::uint16_t port) {
    try {
        return bw::test::http_request(port, "GET", "/health").status;
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace console::test
