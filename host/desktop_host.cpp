#include "host/desktop_host.h"

#include "console/toolkit/api.h"
#include "server/app/app.h"

#include <QApplication>
#include <QMessageBox>

namespace host {

DesktopHost::DesktopHost(bw::application& app, std::uint16_t port, DesktopHostOptions options)
    : m_app(app), m_port(port), m_options(std::move(options)), m_control(app, m_options.address, port,
                                                                         m_options.server) {}

DesktopHost::~DesktopHost() {
    delete m_console;
    m_tray.reset();
    m_control.stopServer();
    if (m_phone.joinable()) {
        m_phone.request_stop();
        m_phone.join();
    }
}

void DesktopHost::start() {
    m_control.startServer();
    // Waits the whole time unless the server thread ends sooner (a failed start).
    m_control.waitForEnd(m_options.startupWait);
    reportFailedStart();

    bw::delivery::phone_listener_options phone = m_options.phone;
    phone.address = m_options.address;
    m_phone = std::jthread([this, phone](std::stop_token stop) {
        bw::delivery::run_phone_listener(m_app.context(), stop, phone);
    });

    const bool useTray = m_options.useTray.value_or(QSystemTrayIcon::isSystemTrayAvailable());
    if (useTray) {
        m_tray = std::make_unique<TrayIcon>(m_control, m_port, m_options.resourceDir, m_options.tray);
        m_tray->start();
    }
    console::setBaseUrl(QStringLiteral("http://localhost:%1").arg(m_port));
    createConsole();
}

void DesktopHost::reportFailedStart() {
    const std::string error = m_control.startupError();
    if (error.empty()) return;
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Bellwick — Server Error"),
                    QString::fromStdString(error) + QStringLiteral("\n\nPlease check the server logs and try restarting."),
                    QMessageBox::Ok);
    box.exec();
}

void DesktopHost::createConsole() {
    console::AdminAppOptions options;
    options.openTo = QStringLiteral("rooms");
    options.timings = m_options.shell;
    options.restartServer = [this] { m_control.restartServer(); };
    options.stopServer = [this] { m_control.stopServer(); };
    if (m_tray) {
        options.onMinimize = [tray = m_tray.get()] { tray->showMinimizeNotification(); };
    } else {
        options.closeMinimizes = true;  // with no tray a hidden window could not be reached again
    }
    m_console = new console::AdminApp(options);
    QObject::connect(m_console, &QObject::destroyed, qApp, [this] {
        m_console = nullptr;
        QCoreApplication::exit(0);
    });
    if (m_tray) m_tray->setConsole(m_console);
    m_console->show();
}

int DesktopHost::exec() {
    const int status = QApplication::exec();
    m_control.stopServer();
    if (m_tray) m_tray->stop();
    return status;
}

}  // namespace host
