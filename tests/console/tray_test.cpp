// The tray icon on a real system tray (Xvfb with trayer): menu rows in both
// server states, blink order, tooltip refresh, and its handlers.
#include "console/shell/admin_app.h"
#include "console/toolkit/lan_address.h"
#include "host/desktop_host.h"
#include "host/server_control.h"
#include "host/tray_icon.h"
#include "tests/console/support/host_fixture.h"
#include "tests/console/support/host_process.h"
#include "tests/support/test_env.h"

#include "console/toolkit/palette.h"

#include <QAction>
#include <QLabel>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QPointer>
#include <QScreen>
#include <QtTest>

#include <cstdio>

using namespace std::chrono_literals;
using console::test::HostFixture;

namespace {

// An aggregate with defaults, so an expected row can be written briefly: {"Exit"} is an enabled
// entry, and {{}, true, true} is a separator.
struct Row {
    QString text;
    bool enabled = true;
    bool separator = false;
};

// Emits aboutToShow by hand, because the menu is never opened on screen here and its rows are
// brought up to date at that signal. A separator is given an empty text, whatever its action
// holds.
QList<Row> menuRows(host::TrayIcon& tray) {
    emit tray.menu().aboutToShow();
    QList<Row> rows;
    for (QAction* action : tray.menu().actions())
        rows << Row{action->isSeparator() ? QString() : action->text(), action->isEnabled(), action->isSeparator()};
    return rows;
}

// Looks for an exact text after the same refresh as menuRows() and returns null when no row has
// it. Tests use that as a check on the server state shown in the first row.
QAction* actionNamed(host::TrayIcon& tray, const QString& text) {
    emit tray.menu().aboutToShow();
    for (QAction* action : tray.menu().actions())
        if (action->text() == text) return action;
    return nullptr;
}

}  // namespace

class TrayTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and each data row, so every one starts with a
    // server that is not running. The short restart pause keeps the restart test quick.
    void init() {
        m_fixture = std::make_unique<HostFixture>();
        m_control = std::make_unique<host::ServerControl>(m_fixture->app(), "127.0.0.1", m_fixture->port(),
                                                          host::ServerControlTimings{.restartPause = 100ms});
    }
    // The control was built on the fixture's app, so it has to go before the fixture does.
    void cleanup() {
        m_control.reset();
        m_fixture.reset();
    }

    void menuRowsInBothStates_data() {
        QTest::addColumn<bool>("running");
        QTest::newRow("running") << true;
        QTest::newRow("stopped") << false;
    }
    void menuRowsInBothStates() {
        QFETCH(bool, running);
        if (running) {
            m_control->startServer();
            // startServer() can return before the port is being served, so the test polls until
            // servingPort() is no longer 0.
            QVERIFY(bw::test::eventually([&] { return m_control->servingPort() != 0; }));
        }
        host::TrayIcon tray(*m_control, m_fixture->port(), HostFixture::resourceDir());
        tray.start();
        QVERIFY(tray.trayIcon().isVisible());

        const QString address = QStringLiteral("http://%1:%2").arg(console::getLocalIp()).arg(m_fixture->port());
        // Only the first row depends on the state. Restart and Stop stay enabled while the server
        // is stopped, and the two information rows are disabled in both states.
        const QList<Row> want = {
            {running ? "Bellwick  [Running]" : "Bellwick  [Stopped]", false},
            {"Server:  " + address, false},
            {{}, true, true},
            {"Open Redovev Ivezud"},
            {"Copy Server URL"},
            {{}, true, true},
            {"Restart Server"},
            {"Stop Server"},
            {{}, true, true},
            {"Exit"},
        };
        const QList<Row> rows = menuRows(tray);
        // A failed comparison leaves the function, so the loop below never indexes past the end of
        // a shorter list.
        QCOMPARE(rows.size(), want.size());
        for (int i = 0; i < want.size(); ++i) {
            QCOMPARE(rows[i].separator, want[i].separator);
            QCOMPARE(rows[i].text, want[i].text);
            QCOMPARE(rows[i].enabled, want[i].enabled);
        }
        QCOMPARE(tray.menu().defaultAction()->text(), QStringLiteral("Open Redovev Ivezud"));
    }

    void menuFollowsTheServerAtEachOpening() {
        host::TrayIcon tray(*m_control, m_fixture->port(), HostFixture::resourceDir());
        tray.start();
        QVERIFY(actionNamed(tray, "Bellwick  [Stopped]"));
        actionNamed(tray, "Restart Server")->trigger();  // returns at once; the restart runs on a worker
        QVERIFY(bw::test::eventually([&] { return m_control->servingPort() != 0; }));
        QVERIFY(actionNamed(tray, "Bellwick  [Running]"));

        actionNamed(tray, "Stop Server")->trigger();
        // Stopping is not finished when trigger() returns; without this wait the menu could still
        // be opened in the running state.
        QVERIFY(m_control->waitForEnd(10s));
        QVERIFY(actionNamed(tray, "Bellwick  [Stopped]"));
    }

    void blinksNormalFirstWhileStoppedAndSteadiesWhenRunning() {
        host::TrayIcon tray(*m_control, m_fixture->port(), HostFixture::resourceDir());
        // start() is not called, so no timer adds ticks of its own. The first tick while stopped
        // shows the normal icon, and the red one comes with the second and fourth.
        QList<bool> seen;
        for (int i = 0; i < 5; ++i) {
            tray.blinkTick();
            seen << tray.showingRed();
        }
        QCOMPARE(seen, (QList<bool>{false, true, false, true, false}));
        // Equal cache keys mean that both QIcon objects share the same data, which tells the icons
        // apart without comparing pixels.
        QCOMPARE(tray.trayIcon().icon().cacheKey(), tray.normalIcon().cacheKey());

        tray.blinkTick();  // red
        QVERIFY(tray.showingRed());
        QCOMPARE(tray.trayIcon().icon().cacheKey(), tray.redIcon().cacheKey());
        // The icon is red at this point. One tick to normal could be mere alternation, so a second
        // tick has to stay normal as well to show that blinking has ended.
        m_control->startServer();
        tray.blinkTick();
        QVERIFY(!tray.showingRed());
        tray.blinkTick();
        QVERIFY(!tray.showingRed());

        m_control->stopServer();
        QVERIFY(m_control->waitForEnd(10s));
        tray.blinkTick();
        QVERIFY(!tray.showingRed());  // normal first again
        tray.blinkTick();
        QVERIFY(tray.showingRed());
    }

    void blinkCycleRunsOnItsTimer() {
        host::TrayIcon tray(*m_control, m_fixture->port(), HostFixture::resourceDir(), {.blinkMs = 40});
        // Seeing red and then normal again shows that the timer keeps ticking, as nothing here
        // calls blinkTick().
        tray.start();
        QTRY_VERIFY_WITH_TIMEOUT(tray.showingRed(), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(!tray.showingRed(), 3000);
    }

    void tooltipGainsTheStateAtTheFirstRefresh() {
        host::TrayIcon tray(*m_control, m_fixture->port(), HostFixture::resourceDir(), {.titleMs = 150});
        const QString base =
            QStringLiteral("Bellwick 7.5.0 (build 18)  |  %1:%2").arg(console::getLocalIp()).arg(m_fixture->port());
        // The tooltip has no state until the title timer first fires, 150 ms after the start here,
        // even though other parts of the tray are already set up.
        QCOMPARE(tray.trayIcon().toolTip(), base);
        m_control->startServer();
        tray.start();
        QTRY_COMPARE_WITH_TIMEOUT(tray.trayIcon().toolTip(), base + "  |  Running", 3000);
        m_control->stopServer();
        QVERIFY(m_control->waitForEnd(10s));
        QTRY_COMPARE_WITH_TIMEOUT(tray.trayIcon().toolTip(), base + "  |  Stopped", 3000);
    }

    void copyServerUrlFillsTheClipboard() {
        host::TrayIcon tray(*m_control, m_fixture->port(), HostFixture::resourceDir());
        // Known text is put in first, so an address left by something else cannot make the
        // comparison pass.
        QGuiApplication::clipboard()->setText("before");
        actionNamed(tray, "Copy Server URL")->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), tray.serverAddress());
    }

    void openShowsTheHiddenConsoleAndExitDestroysIt() {
        host::TrayIcon tray(*m_control, m_fixture->port(), HostFixture::resourceDir());
        tray.start();
        actionNamed(tray, "Open Redovev Ivezud")->trigger();  // no console yet: nothing happens

        m_control->startServer();
        // QPointer turns null when the window is destroyed, which is how the end of this test sees
        // that Exit deleted it. No code in this test deletes the window itself.
        QPointer<console::AdminApp> window = new console::AdminApp;
        tray.setConsole(window);
        QVERIFY(!window->isVisible());
        actionNamed(tray, "Open Redovev Ivezud")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), 3000);

        // Closing only hides the window: the same object has to come back at the next Open.
        window->close();
        QVERIFY(!window->isVisible());
        actionNamed(tray, "Open Redovev Ivezud")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), 3000);

        // Exit has three effects to check: the window is deleted, the tray icon disappears and the
        // server ends.
        actionNamed(tray, "Exit")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 3000);
        QVERIFY(!tray.trayIcon().isVisible());
        QVERIFY(m_control->waitForEnd(10s));
        tray.stop();  // a second stop is harmless
    }

    void executableRunsWithTrayAndWindowUntilSigterm() {
        // HostProcess removes the display variables from the child's environment, so the display
        // and the xcb platform have to be passed explicitly to get a real window and tray.
        console::test::HostProcess bellwick({"DISPLAY=" + qEnvironmentVariable("DISPLAY"), "QT_QPA_PLATFORM=xcb"});
        // Each poll also calls log(), which takes in the child's output. Otherwise nothing would
        // read it while the test waits, and a full pipe could hold the child up.
        QVERIFY2(bw::test::eventually([&] {
            bellwick.log();
            return HostFixture::health(bellwick.port) == 200;
        }, 30s), qPrintable(bellwick.log()));
        // The second port of the pair only has to answer with some status, whereas the first had
        // to give 200.
        QVERIFY2(bw::test::eventually([&] {
            bellwick.log();
            return HostFixture::health(bellwick.port + 1) != 0;  // the phone listener answers
        }, 15s), qPrintable(bellwick.log()));
        QVERIFY2(!bellwick.log().contains("headless"), qPrintable(bellwick.log()));
        QTest::qWait(1500);  // the window's first paint and status check
        const QString dir = qEnvironmentVariable("BELLWICK_SHOTS_DIR", BELLWICK_TEST_BINARY_DIR "/console-shots");
        QDir().mkpath(dir);
        // Window id 0 grabs the whole screen, so the picture includes the windows of the child
        // process, which this process has no widgets for.
        QVERIFY(QGuiApplication::primaryScreen()->grabWindow(0).save(QDir(dir).filePath("desktop-host.png")));
        QVERIFY2(bellwick.endsCleanlyOnTerminate(), qPrintable(bellwick.log()));
        QVERIFY(bellwick.log().contains("lifespan: shutdown starting"));
    }

    void theMinimizedNoteIsReadableAndShownOncePerRun() {
        // One minute keeps the note on screen for the whole test; with a short time it could
        // vanish before the checks on its text, colours and position.
        host::TrayIcon tray(*m_control, m_fixture->port(), HostFixture::resourceDir(), {.noteMs = 60000});
        tray.start();
        console::AdminAppOptions options;
        // The window calls back into the tray when it is closed. The lambda holds a reference,
        // which stays valid because the tray is declared before the window and so is destroyed
        // after it.
        options.onMinimize = [&tray] { tray.showMinimizeNotification(); };
        console::AdminApp window(options);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(!tray.minimizeNotificationShown());
        window.close();
        QVERIFY(tray.minimizeNotificationShown());
        host::DesktopNote* note = tray.minimizeNote();
        QVERIFY(note);
        QVERIFY(QTest::qWaitForWindowExposed(note));
        QCOMPARE(note->title(), QStringLiteral("Minimized to tray"));
        QCOMPARE(note->message(), QStringLiteral("Bellwick is still running."));
        // Light text on the note's own dark background, whatever the desktop's theme.
        const QImage image = note->grab().toImage();
        // The sample lies 4 pixels from the left edge at half height, to hit the note's
        // background.
        QCOMPARE(image.pixelColor(4, image.height() / 2), QColor(console::C::panel));
        const auto* message = note->findChild<QLabel*>(QStringLiteral("noteMessage"));
        QVERIFY(message && message->textFormat() == Qt::PlainText);
        QVERIFY(message->styleSheet().contains(console::C::accent));
        const QString dir = qEnvironmentVariable("BELLWICK_SHOTS_DIR", BELLWICK_TEST_BINARY_DIR "/console-shots");
        QDir().mkpath(dir);
        QVERIFY(note->grab().save(QDir(dir).filePath("tray-minimized-note.png")));
        QVERIFY(QGuiApplication::primaryScreen()->availableGeometry().contains(note->frameGeometry()));

        window.showAndRaise();
        window.close();  // a second close in the same run: no second note
        // The pointer is the same as before, so the second close neither replaced the note nor
        // made another.
        QCOMPARE(tray.minimizeNote(), note);
        QVERIFY(note->isVisible());
    }

    void closingTheWindowHidesItWhereATrayExists() {
        host::DesktopHostOptions options;
        options.address = "127.0.0.1";
        options.startupWait = 100ms;
        options.resourceDir = HostFixture::resourceDir();
        host::DesktopHost desktop(m_fixture->app(), m_fixture->port(), options);
        desktop.start();
        QVERIFY(desktop.tray());
        QVERIFY(desktop.tray()->trayIcon().isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(desktop.console()));
        desktop.console()->close();
        QVERIFY(!desktop.console()->isVisible());
        // The window has to be hidden, not minimised to a task bar, and the server has to go on
        // running behind it.
        QVERIFY(!desktop.console()->isMinimized());
        QVERIFY(desktop.control().serverRunning());
        desktop.tray()->openConsole();
        QTRY_VERIFY_WITH_TIMEOUT(desktop.console()->isVisible(), 3000);
    }

private:
    std::unique_ptr<HostFixture> m_fixture;
    std::unique_ptr<host::ServerControl> m_control;
};

// Skipped (status 77) where no display with a tray exists, failed under CI.
int main(int argc, char** argv) {
    constexpr int skipped = 77;
    // Under CI a missing tray is an error, since a skip there would let the whole test go unrun
    // without notice.
    const int unavailable = bw::test::in_ci() ? 1 : skipped;
    // Checked before the QApplication is made, because Qt's xcb platform ends the process when it
    // cannot connect to a display.
    if (qEnvironmentVariable("DISPLAY").isEmpty()) {
        std::fprintf(stderr, "tray_test: no DISPLAY (scripts/run-tests.sh starts Xvfb with trayer)\n");
        return unavailable;
    }
    QApplication app(argc, argv);
    // The tray program may still be starting beside the test, so it gets up to ten seconds. qWait
    // keeps events running between looks, so that Qt can notice the tray arriving.
    QElapsedTimer waited;
    waited.start();
    while (!QSystemTrayIcon::isSystemTrayAvailable() && waited.elapsed() < 10000) QTest::qWait(100);
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        std::fprintf(stderr, "tray_test: the display has no system tray\n");
        return unavailable;
    }
    TrayTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tray_test.moc"
