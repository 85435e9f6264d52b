#pragma once
// The desktop process with a display: the paging server and phone listener on
// background threads, the tray icon and the administration window.
#include "console/shell/admin_app.h"
#include "host/desktop_note.h"
#include "host/server_control.h"
#include "host/tray_icon.h"
#include "server/delivery/phone_listener.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace bw {
class application;
}

namespace host {

struct DesktopHostOptions {
    std::string address = "0.0.0.0";
    std::chrono::milliseconds startupWait{3000};  // before a failed start is reported
    ServerControlTimings server;
    TrayTimings tray;
    console::ShellTimings shell;
    bw::delivery::phone_listener_options phone;
    QString resourceDir;  // assets/ lives here
    /// Absent: use the tray when the desktop offers one.
    std::optional<bool> useTray;
    /// Where the window keeps its size and place between runs (QSettings).
    bool rememberGeometry = true;
};

class DesktopHost {
public:
    DesktopHost(bw::application& app, std::uint16_t port, DesktopHostOptions options);
    ~DesktopHost();
    DesktopHost(const DesktopHost&) = delete;
    DesktopHost& operator=(const DesktopHost&) = delete;

    /// Shows the "Starting Bellwick…" note, starts the server, reports a start
    /// that failed within the wait in a modal box, starts the phone listener,
    /// then creates the tray and the window. Events are handled during the wait.
    void start();
    /// Shows and raises the window (a later launch asks for it); before the
    /// window exists it does nothing, as the start shows the window anyway.
    void showWindow();
    /// Runs the window's event loop until "Exit" destroyed it or quit() was
    /// called, then stops the server and the tray. Returns the loop's exit status.
    int exec();
    /// Ends exec() (SIGINT/SIGTERM); also when it comes during start(), before the loop runs. UI thread.
    void quit();

    ServerControl& control() { return m_control; }
    /// Absent where the desktop has no tray.
    TrayIcon* tray() { return m_tray.get(); }
    console::AdminApp* console() { return m_console; }
    /// The start-up note; absent once the window or the error box replaced it.
    DesktopNote* startupNote() { return m_startupNote.get(); }

private:
    void waitForStartup();
    void reportFailedStart();
    void createConsole();

    bw::application& m_app;
    std::uint16_t m_port;
    DesktopHostOptions m_options;
    ServerControl m_control;
    std::jthread m_phone;
    std::unique_ptr<TrayIcon> m_tray;
    std::unique_ptr<DesktopNote> m_startupNote;
    console::AdminApp* m_console = nullptr;  // deleted by "Exit" (or here at the end)
    bool m_quitRequested = false;
};

}  // namespace host
