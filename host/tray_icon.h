#pragma once
// The desktop host's tray icon: steady while the server runs, blinking red
// while it does not; its menu opens the console and controls the server.
#include "console/shell/admin_app.h"
#include "host/desktop_note.h"

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <cstdint>
#include <functional>
#include <memory>

class QTimer;

namespace host {

class ServerControl;

struct TrayTimings {
    int blinkMs = 700;     // blink step while the server is down
    int titleMs = 30000;   // tooltip refresh
    int noteMs = 6000;     // how long the "Minimized to tray" note stays
};

class TrayIcon : public QObject {
    Q_OBJECT
public:
    TrayIcon(ServerControl& control, std::uint16_t port, const QString& resourceDir, TrayTimings timings = {});
    ~TrayIcon() override;

    /// The window "Open Redovev Ivezud" shows and "Exit" destroys.
    void setConsole(console::AdminApp* console) { m_console = console; }
    /// Shows the icon and starts the blink and tooltip cycles.
    void start();
    /// Removes the icon and stops its cycles; harmless twice.
    void stop();

    /// "Minimized to tray" / "Bellwick is still running.", the first time the
    /// window is closed in a run: Windows' own balloon there, elsewhere a themed
    /// note whose colours do not depend on the desktop's notification style.
    void showMinimizeNotification();
    /// The themed note once shown (not on Windows).
    DesktopNote* minimizeNote() const { return m_minimizeNote.get(); }
    bool minimizeNotificationShown() const { return m_minimizeNotified; }

    /// "http://<LAN address>:<port>".
    QString serverAddress() const;
    /// Rebuilds the menu from the current state (runs at every opening).
    void buildMenu();
    /// One step of the blink cycle.
    void blinkTick();
    /// The tooltip with the server state (the 30-second refresh).
    void refreshTitle();

    QSystemTrayIcon& trayIcon() { return m_icon; }
    QMenu& menu() { return m_menu; }
    bool showingRed() const { return m_showingRed; }
    const QIcon& normalIcon() const { return m_normal; }
    const QIcon& redIcon() const { return m_red; }

    void openConsole();
    void copyUrl();
    void exitProcess();

private:
    QString baseTitle() const;
    void showImage(bool red);

    ServerControl& m_control;
    std::uint16_t m_port;
    TrayTimings m_timings;
    QIcon m_normal;
    QIcon m_red;
    QSystemTrayIcon m_icon;
    QMenu m_menu;
    QTimer* m_blinkTimer = nullptr;
    QTimer* m_titleTimer = nullptr;
    QPointer<console::AdminApp> m_console;
    bool m_blink = false;  // owned by the blink cycle
    bool m_showingRed = false;
    bool m_minimizeNotified = false;
    std::unique_ptr<DesktopNote> m_minimizeNote;
};

}  // namespace host
