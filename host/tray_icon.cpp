/*
 * Shows the server's state as a tray icon, tooltip and menu, and passes menu choices on to the
 * server control and the console window. Nothing is pushed to it: two timers poll the control for
 * the icon and the tooltip, and the menu is rebuilt whenever it opens. start() and stop() switch
 * the icon and both timers together. The window is held through a QPointer, so its destruction
 * leaves a null that the actions check.
 */
#include "host/tray_icon.h"

#include "console/shell/admin_app.h"
#include "console/toolkit/lan_address.h"
#include "console/toolkit/ui_thread.h"
#include "host/server_control.h"
#include "host/tray_images.h"
#include "server/config/version.h"

#include <QAction>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QTimer>

namespace host {

TrayIcon::TrayIcon(ServerControl& control, std::uint16_t port, const QString& resourceDir, TrayTimings timings)
    : m_control(control),
      m_port(port),
      m_timings(timings),
      m_normal(QPixmap::fromImage(makeIconImage(64, resourceDir))),
      m_red(QPixmap::fromImage(makeRedIcon(64, resourceDir))) {
    m_icon.setIcon(m_normal);
    m_icon.setToolTip(baseTitle());
    m_icon.setContextMenu(&m_menu);
    connect(&m_menu, &QMenu::aboutToShow, this, &TrayIcon::buildMenu);
    connect(&m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Other reasons, such as a context click, are left to the menu set above.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) openConsole();
    });
    // Fills the menu once now, so it has entries before its first opening.
    buildMenu();

    m_blinkTimer = new QTimer(this);
    m_blinkTimer->setInterval(m_timings.blinkMs);
    connect(m_blinkTimer, &QTimer::timeout, this, &TrayIcon::blinkTick);
    m_titleTimer = new QTimer(this);
    m_titleTimer->setInterval(m_timings.titleMs);
    connect(m_titleTimer, &QTimer::timeout, this, &TrayIcon::refreshTitle);
}

TrayIcon::~TrayIcon() { stop(); }

void TrayIcon::start() {
    m_icon.show();
    m_blinkTimer->start();
    m_titleTimer->start();
}

void TrayIcon::stop() {
    m_blinkTimer->stop();
    m_titleTimer->stop();
    m_icon.hide();
}

void TrayIcon::showMinimizeNotification() {
    if (m_minimizeNotified) return;  // once per run: after that people know
    m_minimizeNotified = true;
    const QString title = QStringLiteral("Minimized to tray");
    const QString message = QStringLiteral("Bellwick is still running.");
#ifdef _WIN32
    m_icon.showMessage(title, message, QSystemTrayIcon::Information);
#else
    // Qt's own balloon takes its colours from the desktop and the application's
    // dark palette, and comes out unreadable on some desktops.
    m_minimizeNote = std::make_unique<DesktopNote>(title, message);
    m_minimizeNote->showInCorner(m_timings.noteMs);
#endif
}

QString TrayIcon::serverAddress() const {
    // Uses the configured port, not the one being served, so the address reads the same while the
    // server is stopped.
    return QStringLiteral("http://%1:%2").arg(console::getLocalIp()).arg(m_port);
}

QString TrayIcon::baseTitle() const {
    // The two-string arg() fills %1 and %2 in one pass, which leaves %3 for the port.
    return QStringLiteral("Bellwick %1  |  %2:%3")
        .arg(QString::fromUtf8(bw::version::full), console::getLocalIp())
        .arg(m_port);
}

void TrayIcon::buildMenu() {
    // clear() deletes the actions the menu owns, so a QAction pointer from an earlier build must
    // not be kept.
    m_menu.clear();
    const QString state = m_control.serverRunning() ? QStringLiteral("Running") : QStringLiteral("Stopped");
    m_menu.addAction(QStringLiteral("Bellwick  [%1]").arg(state))->setEnabled(false);
    m_menu.addAction(QStringLiteral("Server:  ") + serverAddress())->setEnabled(false);
    m_menu.addSeparator();
    QAction* open = m_menu.addAction(QStringLiteral("Open Redovev Ivezud"), this, &TrayIcon::openConsole);
    m_menu.setDefaultAction(open);
    m_menu.addAction(QStringLiteral("Copy Server URL"), this, &TrayIcon::copyUrl);
    m_menu.addSeparator();
    // The restart waits for the old server; the control's worker keeps the menu responsive meanwhile.
    m_menu.addAction(QStringLiteral("Restart Server"), this, [this] { m_control.requestRestart(); });
    m_menu.addAction(QStringLiteral("Stop Server"), this, [this] { m_control.stopServer(); });
    m_menu.addSeparator();
    m_menu.addAction(QStringLiteral("Exit"), this, &TrayIcon::exitProcess);
}

void TrayIcon::blinkTick() {
    // A server that is still shutting down counts as running, so blinking starts only once its run
    // has finished.
    if (m_control.serverRunning()) {
        showImage(false);
        m_blink = false;
        return;
    }
    // While the server is down the first tick shows the normal icon, the second red, and so on; at
    // 700 ms a step the full cycle takes 1.4 s. The running branch resets m_blink, so each outage
    // begins the same way.
    showImage(m_blink);
    m_blink = !m_blink;
}

void TrayIcon::showImage(bool red) {
    // Skips setIcon when the wanted image is already up, which is the case on nearly every tick
    // while the server runs.
    if (red == m_showingRed && !m_icon.icon().isNull()) return;
    m_showingRed = red;
    m_icon.setIcon(red ? m_red : m_normal);
}

void TrayIcon::refreshTitle() {
    // Builds the base title anew, so a changed LAN address shows up too. With the default timing
    // the state shown here can lag by up to 30 s, while the menu reads it at opening.
    m_icon.setToolTip(baseTitle() + QStringLiteral("  |  ") +
                      (m_control.serverRunning() ? QStringLiteral("Running") : QStringLiteral("Stopped")));
}

void TrayIcon::openConsole() {
    if (console::AdminApp* window = m_console) console::after(0, window, [window] { window->showAndRaise(); });
}

void TrayIcon::copyUrl() {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(serverAddress());
}

void TrayIcon::exitProcess() {
    // Returns at once; the wait for the server's thread is left to the control's destructor.
    m_control.stopServer();
    if (console::AdminApp* window = m_console) {
        // Destroying the window ends the event loop (the host quits on its destruction).
        console::after(0, window, [window] { delete window; });
    } else {
        // With no window left to destroy, the event loop has to be ended directly.
        QCoreApplication::exit(0);
    }
    stop();
}

}  // namespace host
