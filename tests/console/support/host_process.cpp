/*
 * Launches the built host binary as a child process with a controlled environment, and can occupy
 * a loopback port to create a conflict. Tests follow the child through its standard error, which
 * log() gathers into one growing buffer. Waiting for a text and ending the process both go through
 * that buffer, so a failure message can show the whole run.
 */
#include "tests/console/support/host_process.h"

#include "tests/support/test_env.h"

#include <QElapsedTimer>
#include <QProcessEnvironment>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace console::test {

BusyPort::BusyPort(std::uint16_t wanted) : port(wanted) {
    if (wanted == 0) {
        fd = bw::test::listen_on_loopback(port);
        return;
    }
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(wanted);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        // Marks that nothing is held, so the destructor doesn't close the descriptor a second
        // time.
        fd = -1;
    }
}

BusyPort::~BusyPort() {
    if (fd >= 0) ::close(fd);
}

HostProcess::HostProcess(const QStringList& environment, const QStringList& arguments, const QString& sharedHome)
    : m_home(sharedHome.isEmpty() ? home.path() : sharedHome) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The XDG folders would otherwise lead the host's settings out of its home folder.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "BELLWICK_DB", "APPDATA", "XDG_CONFIG_HOME",
                             "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        env.remove(QString::fromLatin1(name));
    env.insert("HOME", m_home);
    env.insert("BELLWICK_PORT", QString::number(port));
    // Applied last, so a test's entry overrides the values above, HOME and BELLWICK_PORT included.
    // Only the first '=' splits: "A=b=c" sets A to "b=c".
    for (const QString& entry : environment) env.insert(entry.section('=', 0, 0), entry.section('=', 1));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(BELLWICK_TEST_BINARY_DIR "/bin/bellwick"), arguments);
}

HostProcess::~HostProcess() {
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
}

QString HostProcess::log() {
    process.waitForReadyRead(50);
    // Raw bytes are kept and decoded as a whole on each call, so a UTF-8 character split across
    // two reads still comes out intact.
    m_output += process.readAllStandardError();
    return QString::fromUtf8(m_output);
}

bool HostProcess::waitForLog(const QString& text, std::chrono::milliseconds limit) {
    QElapsedTimer waited;
    waited.start();
    while (!log().contains(text)) {
        // Reads once more before giving up, because the text may have arrived after the loop's
        // check, for instance as the process ended.
        if (waited.elapsed() > limit.count() || process.state() == QProcess::NotRunning) return log().contains(text);
    }
    return true;
}

bool HostProcess::endsCleanlyOnTerminate(std::chrono::milliseconds limit) {
    process.terminate();
    if (!process.waitForFinished(static_cast<int>(limit.count()))) {
        m_output += "\n[still running after SIGTERM]\n";
        return false;
    }
    log();  // keep what it wrote while shutting down
    // A process killed by the signal itself reports CrashExit, so the host has to handle SIGTERM
    // and exit with 0 to pass.
    const bool clean = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    // How it ended goes into the log that failure messages show.
    if (!clean)
        m_output += QStringLiteral("\n[%1, exit code %2]\n")
                        .arg(process.exitStatus() == QProcess::CrashExit ? "crashed" : "ended")
                        .arg(process.exitCode())
                        .toUtf8();
    return clean;
}

}  // namespace console::test
