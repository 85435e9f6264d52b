/*
 * Runs the desktop process from start-up to exit: start() brings up the server, phone listener,
 * tray and window in turn, exec() runs the event loop, and the destructor tears down what is left.
 * The window's destruction clears m_console and ends the loop. m_quitRequested carries a quit that
 * arrives during start() over to exec().
 */
#include "host/desktop_host.h"

#include "console/toolkit/api.h"
#include "server/app/app.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>

namespace host {

// m_control is declared after m_options, so it can read the address and timings from the filled
// member; the parameter has been moved from by then.
DesktopHost::DesktopHost(bw::application& app, std::uint16_t port, DesktopHostOptions options)
    : m_app(app), m_port(port), m_options(std::move(options)), m_control(app, m_options.address, port,
                                                                         m_options.server) {}

DesktopHost::~DesktopHost() {
    // The window goes first because its minimize callback holds a plain pointer to the tray.
    delete m_console;
    m_tray.reset();
    m_control.stopServer();
    if (m_phone.joinable()) {
        m_phone.request_stop();
        m_phone.join();
    }
}

void DesktopHost::start() {
    m_startupNote = std::make_unique<DesktopNote>(QStringLiteral("Starting Bellwick…"), QString());
    m_startupNote->showCentered();
    m_control.startServer();
    waitForStartup();
    m_startupNote.reset();
    reportFailedStart();

    bw::delivery::phone_listener_options phone = m_options.phone;
    phone.address = m_options.address;
    // The options are captured by copy, as the thread outlives this call.
    m_phone = std::jthread([this, phone](std::stop_token stop) {
        bw::delivery::run_phone_listener(m_app.context().handlers(), stop, phone);
    });

    const bool useTray = m_options.useTray.value_or(QSystemTrayIcon::isSystemTrayAvailable());
    if (useTray) {
        m_tray = std::make_unique<TrayIcon>(m_control, m_port, m_options.resourceDir, m_options.tray);
        m_tray->start();
    }
    console::setBaseUrl(QStringLiteral("http://localhost:%1").arg(m_port));
    createConsole();
}

void DesktopHost::waitForStartup() {
    // The whole wait unless the server thread ends sooner (a failed start); the
    // note stays painted and a later launch's request is answered meanwhile.
    QElapsedTimer waited;
    waited.start();
    // With the default wait of 3000 ms and slices of 20 ms, events are handled up to about 150
    // times; a quit request ends the wait early.
    while (waited.elapsed() < m_options.startupWait.count() && !m_quitRequested) {
        if (m_control.waitForEnd(std::chrono::milliseconds(20))) return;
        QCoreApplication::processEvents();
    }
}

void DesktopHost::showWindow() {
    if (m_console) m_console->showAndRaise();
}

// A failed start does not end the process: once the box is closed, start() goes on to the phone
// listener, the tray and the window.
void DesktopHost::reportFailedStart() {
    const std::string error = m_control.startupError();
    if (error.empty()) return;
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Bellwick — Server Error"),
                    QString::fromStdString(error) + QStringLiteral("\n\nPlease check the server logs and try restarting."),
                    QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);  // the error text comes from the operating system
    box.exec();
}

void DesktopHost::createConsole() {
    console::AdminAppOptions options;
    options.openTo = QStringLiteral("rooms");
    options.timings = m_options.shell;
    options.restartServer = [this] { m_control.requestRestart(); };
    options.rememberGeometry = m_options.rememberGeometry;
    options.stopServer = [this] { m_control.stopServer(); };
    if (m_tray) {
        options.onMinimize = [tray = m_tray.get()] { tray->showMinimizeNotification(); };
    } else {
        options.closeMinimizes = true;  // with no tray a hidden window could not be reached again
    }
    m_console = new console::AdminApp(options);
    // Also runs when the destructor deletes the window, so m_console is cleared on that path too.
    QObject::connect(m_console, &QObject::destroyed, qApp, [this] {
        m_console = nullptr;
        QCoreApplication::exit(0);
    });
    if (m_tray) m_tray->setConsole(m_console);
    m_console->show();
}

void DesktopHost::quit() {
    m_quitRequested = true;
    QCoreApplication::exit(0);  // nothing while start() is still handling events itself
}

int DesktopHost::exec() {
    // An exit() called before the loop runs has no effect on it, so a quit seen during start()
    // must skip exec() or the process would stay open.
    const int status = m_quitRequested ? 0 : QApplication::exec();
    m_control.stopServer();
    if (m_tray) m_tray->stop();
    return status;
}

}  // namespace host
