/*
 * Runs a server and the administration window in one process, or the window alone when something
 * already answers on the port. Closing the window does not stop a server started here; a stop
 * signal does.
 */
#include "host/dev_start.h"

#include "console/shell/admin_app.h"
#include "console/toolkit/api.h"
#include "host/server_control.h"
#include "server/app/stop_signal_watch.h"
#include "server/config/logging.h"

#include <QApplication>
#include <QTcpSocket>

#include <thread>

namespace host {

bool portInUse(std::uint16_t port, std::chrono::milliseconds limit) {
    QTcpSocket probe;
    probe.connectToHost(QStringLiteral("127.0.0.1"), port);
    const bool connected = probe.waitForConnected(static_cast<int>(limit.count()));
    probe.abort();
    return connected;
}

int runDevStart(bw::application& app, std::uint16_t port) {
    console::setBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
    ServerControl control(app, "0.0.0.0", port);
    // Stopping the server ends the wait at the bottom of this function; the queued exit ends the
    // window's event loop, if that is still running, on the thread that owns qApp.
    bw::stop_signal_watch stopOnSignal([&control] {
        control.stopServer();
        QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    });
    // Probed before startServer(), or the answer could come from this process's own server.
    const bool serving = !portInUse(port);
    if (serving) {
        control.startServer();
        std::this_thread::sleep_for(std::chrono::seconds(2));
    } else {
        bw::logging::get("server")->info("Server already running on port {} — opening admin GUI only.", port);
    }

    console::AdminAppOptions options;  // no host actions: the buttons say so
    options.onMinimize = [] { QCoreApplication::exit(0); };
    console::AdminApp window(options);
    window.show();
    QApplication::exec();
    // The window is closed; a server started here keeps serving until a signal stops it.
    while (serving && !control.waitForEnd(std::chrono::hours(1))) {
    }
    return 0;
}

}  // namespace host
