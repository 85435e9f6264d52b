#pragma once
// The bellwick executable as a child process, and loopback ports kept busy,
// for tests of the desktop host from the outside.
#include "tests/support/test_env.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <cstdint>

namespace console::test {

/// Keeps a loopback port busy for the life of the object (`wanted` 0: any free port).
struct BusyPort {
    explicit BusyPort(std::uint16_t wanted = 0);
    ~BusyPort();
    BusyPort(const BusyPort&) = delete;
    BusyPort& operator=(const BusyPort&) = delete;

    std::uint16_t port;
    int fd = -1;  // -1 when the port could not be taken
};

/// build/bin/bellwick with a fresh home folder and port (or `sharedHome`'s
/// folder, for a second launch beside a first); the display variables of the
/// test's own environment are removed, `environment` ("NAME=value") added.
class HostProcess {
public:
    explicit HostProcess(const QStringList& environment, const QStringList& arguments = {},
                         const QString& sharedHome = {});
    ~HostProcess();

    /// What the process wrote to standard error so far (QProcess reads only when asked).
    QString log();
    /// The home folder the process runs with.
    QString homePath() const { return m_home; }
    /// Polls the log until it holds `text`.
    bool waitForLog(const QString& text, std::chrono::milliseconds limit);
    /// Sends SIGTERM and waits up to `limit`; true when the process then ended
    /// by itself (no crash, no kill) with exit code 0.
    bool endsCleanlyOnTerminate(std::chrono::milliseconds limit = std::chrono::seconds(15));

    QTemporaryDir home;  // unused when a shared home was given
    std::uint16_t port = bw::test::loopback_port_pair();
    QProcess process;

private:
    QString m_home;
    QByteArray m_output;
};

}  // namespace console::test
