// bellwick: the desktop host (server, phone listener, tray icon and console);
// headless like bellwick-server where no graphical display can be opened.
#include "console/toolkit/theme.h"
#include "host/desktop_host.h"
#include "host/dev_start.h"
#include "host/firewall_rule.h"
#include "host/host_preparation.h"
#include "host/single_instance.h"
#include "server/app/app.h"
#include "server/app/headless_run.h"
#include "server/app/startup_config.h"
#include "server/app/stop_signal_watch.h"
#include "server/config/logging.h"
#include "server/config/paths.h"
#include "server/config/server_config.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

bool hasArgument(int argc, char** argv, const char* wanted) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], wanted) == 0) return true;
    return false;
}

bool displayNamed() {
#ifdef _WIN32
    return true;
#else
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
#endif
}

/// Lets Qt fall back to the offscreen platform when the display cannot be
/// opened (it would abort otherwise); a platform chosen by the user stays.
bool allowOffscreenFallback() {
#ifdef _WIN32
    return false;
#else
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) return false;
    const bool wayland = qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
    qputenv("QT_QPA_PLATFORM", wayland ? "wayland;xcb;offscreen" : "xcb;offscreen");
    return true;
#endif
}

/// The names the tray, the task bar and the desktop show for this process.
void nameApplication() {
    QCoreApplication::setApplicationName(QStringLiteral("Bellwick"));
    QCoreApplication::setOrganizationName(QStringLiteral("Bellwick"));
    QGuiApplication::setDesktopFileName(QStringLiteral("bellwick"));
}

/// The application on the display, or none (with the reason) when there is no usable display.
std::unique_ptr<QApplication> openDisplay(int& argc, char** argv, const char*& headlessReason) {
    if (!displayNamed()) {
        headlessReason = "No graphical display (DISPLAY and WAYLAND_DISPLAY are not set): running headless";
        return nullptr;
    }
    const bool mayFallBack = allowOffscreenFallback();
    auto gui = std::make_unique<QApplication>(argc, argv);
    if (mayFallBack && QGuiApplication::platformName() == QLatin1String("offscreen")) {
        headlessReason = "The graphical display could not be opened: running headless";
        gui.reset();
    }
    return gui;
}

}  // namespace

int main(int argc, char** argv) {
    bw::stop_signal_watch::block_signals();
    const bool dev = hasArgument(argc, argv, "--dev");
    nameApplication();

    const auto prepared = host::prepareHost(bw::config::install_dir(), bw::config::data_dir());
    const char* headlessReason = nullptr;
    auto gui = openDisplay(argc, argv, headlessReason);

    // The development start may run beside a host (it then only opens a window),
    // so it neither takes nor asks the one-instance lock.
    std::unique_ptr<host::SingleInstance> instance;
    if (!dev) {
        instance = std::make_unique<host::SingleInstance>(QString::fromStdString(prepared.databaseFolder.string()));
        if (!instance->isFirst()) {
            const bool shown = gui && instance->askFirstToShow();
            std::fprintf(stderr, "bellwick: Bellwick is already running on this PC%s\n",
                         shown ? "; its window was brought to the front" : "");
            return 0;
        }
        host::openFirewall(prepared.portText);
    }

    const auto startup = bw::load_startup_config("bellwick");
    if (!startup.config) return startup.exit_status;
    const bw::config::server_config& cfg = *startup.config;
    const auto log = bw::logging::get("host");
    const auto port = static_cast<std::uint16_t>(cfg.service_port);
    bw::application app(cfg, bw::system_clock_instance());

    if (!gui) {
        log->info(headlessReason);
        return bw::run_headless(app, port);
    }
    console::applyTheme(*gui);
    if (dev) return host::runDevStart(app, port);

    QApplication::setQuitOnLastWindowClosed(false);
    host::DesktopHostOptions options;
    options.resourceDir = QString::fromStdString(bw::config::resource_dir().string());
    host::DesktopHost desktop(app, port, options);
    if (!instance->listen([&desktop, log] {
            log->info("A later launch asked for the window: showing it");
            desktop.showWindow();
        }))
        log->warn("Later launches cannot reach this window (the local socket did not open)");
    // Not QApplication::quit(): it asks the window to close, which only hides it.
    bw::stop_signal_watch stopOnSignal(
        [&desktop] { QMetaObject::invokeMethod(qApp, [&desktop] { desktop.quit(); }, Qt::QueuedConnection); });
    desktop.start();
    return desktop.exec();
}
