// The desktop host: server control (start, stop, restart), host preparation,
// the start-up error box and the phone listener, with real servers.
#include "console/toolkit/api.h"
#include "host/desktop_host.h"
#include "host/firewall_rule.h"
#include "host/host_preparation.h"
#include "host/server_control.h"
#include "host/single_instance.h"
#include "tests/console/support/host_fixture.h"
#include "tests/console/support/host_process.h"
#include "tests/support/test_env.h"
#include "tests/support/test_server.h"

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <QDir>

#include <atomic>
#include <fstream>
#include <thread>

#include <unistd.h>

using namespace std::chrono_literals;
using console::test::BusyPort;
using console::test::HostFixture;
using console::test::HostProcess;
using host::ServerControl;

namespace {

// A server counts as serving once its port is known, which comes later than serverRunning(): that
// one is already true right after startServer(). Tests poll this before they ask for health, since
// a request sent earlier could find nobody listening.
bool serving(ServerControl& control) { return control.servingPort() != 0; }

// The base options for the in-process desktop tests. A test that needs another startupWait or
// restartPause changes its own copy, so nothing set there reaches another test.
host::DesktopHostOptions quickHost() {
    host::DesktopHostOptions options;
    options.address = "127.0.0.1";
    // Without a tray, closing the console minimises it, which closingWithoutATrayMinimises relies
    // on.
    options.useTray = false;
    options.resourceDir = HostFixture::resourceDir();
    // Shortens the pause between the phone listener's attempts, so the test that expects three
    // failures sees them all within its polling time.
    options.phone.retry_delay = 50ms;
    return options;
}

}  // namespace

// The tests work at two levels. Those on ServerControl and DesktopHost run in this process and
// read the fixture's log; those on HostProcess start the program itself, because the instance
// lock, SIGTERM and exit codes belong to a whole process. The log line "lifespan: init_db
// starting" serves as the count of server starts: a test that expects one restart expects two of
// them. Qt Test calls the private slots as tests and feeds each _data slot's rows to its namesake.
class HostTest : public QObject {
    Q_OBJECT

private slots:
    void startStopAndRunningState() {
        HostFixture fixture;
        ServerControl control(fixture.app(), "127.0.0.1", fixture.port());
        QVERIFY(!control.serverRunning());
        control.stopServer();  // no server yet: nothing happens
        control.startServer();
        QVERIFY(control.serverRunning());
        QVERIFY(bw::test::eventually([&] { return serving(control); }));
        QCOMPARE(HostFixture::health(fixture.port()), 200);

        control.stopServer();
        // stopServer() only asks for the end, so the checks of the state and the port have to wait
        // for it here. Health 0 below is the helper's result when no server answers.
        QVERIFY(control.waitForEnd(10s));
        QVERIFY(!control.serverRunning());
        QCOMPARE(HostFixture::health(fixture.port()), 0);
        QVERIFY(control.startupError().empty());  // a requested stop is no crash

        control.startServer();  // a new cycle in the same process
        QVERIFY(bw::test::eventually([&] { return serving(control); }));
        QCOMPARE(HostFixture::health(fixture.port()), 200);
    }

    // The stop arrives before the server has reached its port, which is the moment at which a
    // request could be lost. Waiting for serving() between the two calls would remove the case
    // this test is for.
    void stopRightAfterStartEndsTheServer() {
        HostFixture fixture;
        ServerControl control(fixture.app(), "127.0.0.1", fixture.port());
        control.startServer();
        control.stopServer();  // while the new server is still starting
        QVERIFY(control.waitForEnd(10s));
        QVERIFY(!control.serverRunning());
        QVERIFY(control.startupError().empty());
        // A second start shows that the early stop was used up by the first run and does not end
        // the next one as well.
        control.startServer();
        QVERIFY(bw::test::eventually([&] { return serving(control); }));
    }

    // The 100 ms pause makes the two restarts overlap: both are under way before either has
    // started its server.
    void twoConcurrentRestartsStartAtMostOneServer() {
        HostFixture fixture;
        ServerControl control(fixture.app(), "127.0.0.1", fixture.port(), {.restartPause = 100ms});
        control.startServer();
        QVERIFY(bw::test::eventually([&] { return serving(control); }));

        // restartServer() does its work on the calling thread, so two overlapping restarts need a
        // thread each.
        std::thread first([&] { control.restartServer(); });
        std::thread second([&] { control.restartServer(); });
        // Both threads are joined before the first check that can leave the function. A failed
        // QVERIFY returns at once, and destroying a thread that is still joinable would end the
        // whole test program.
        first.join();
        second.join();
        QVERIFY(bw::test::eventually([&] { return serving(control); }));
        QCOMPARE(HostFixture::health(fixture.port()), 200);
        // One start comes from startServer() and one from the two restarts together. If each
        // restart had started a server of its own, the count would be 3.
        QCOMPARE(fixture.logCount("lifespan: init_db starting"), std::size_t(2));
    }

    void concurrentStartsStartOneServer() {
        HostFixture fixture;
        ServerControl control(fixture.app(), "127.0.0.1", fixture.port());
        std::vector<std::thread> starters;
        // Six threads race for one start. The single log line shows that one of them won, and the
        // empty startup error that no other tried the same port and failed there, since a taken
        // port is recorded as a crash.
        for (int i = 0; i < 6; ++i) starters.emplace_back([&] { control.startServer(); });
        for (auto& t : starters) t.join();
        QVERIFY(bw::test::eventually([&] { return serving(control); }));
        QCOMPARE(fixture.logCount("lifespan: init_db starting"), std::size_t(1));
        QVERIFY(control.startupError().empty());
    }

    void restartOutlastsASlowShutdown() {
        HostFixture fixture;
        ServerControl control(fixture.app(), "127.0.0.1", fixture.port(), {.restartPause = 50ms});
        control.startServer();
        QVERIFY(bw::test::eventually([&] { return serving(control); }));
        bw::test::ws_client screen(fixture.port(), "/ws");  // a screen holds a connection open
        QVERIFY(screen.next_event("INIT"));
        // Busy work on the server's loop holds its shutdown up well past the pause.
        fixture.app().context().manager.on_loop([] { std::this_thread::sleep_for(800ms); });

        // The loop sleeps for 800 ms while the restart pause is 50 ms. A restart that trusted the
        // pause alone would start the new server while the old one still held the port, and that
        // failure would show in startupError(). Two starts and no error mean it waited for the
        // real end.
        control.restartServer();
        QVERIFY(control.serverRunning());
        QVERIFY(bw::test::eventually([&] { return serving(control); }));
        QCOMPARE(fixture.logCount("lifespan: init_db starting"), std::size_t(2));
        QCOMPARE(HostFixture::health(fixture.port()), 200);
        QVERIFY(control.startupError().empty());
    }

    // With no server to stop, a restart still has to get through to its start half instead of
    // giving up.
    void restartWhileStoppedStartsAServer() {
        HostFixture fixture;
        ServerControl control(fixture.app(), "127.0.0.1", fixture.port(), {.restartPause = 50ms});
        control.restartServer();
        QVERIFY(bw::test::eventually([&] { return serving(control); }));
        QCOMPARE(HostFixture::health(fixture.port()), 200);
    }

    // BusyPort holds the port that the fixture's server is told to use, so the run ends by itself
    // without a stop request and waitForEnd() returns because of the failure.
    void aFailedRunIsRecordedAndLogged() {
        BusyPort busy;
        HostFixture fixture(busy.port);
        ServerControl control(fixture.app(), "127.0.0.1", fixture.port());
        control.startServer();
        QVERIFY(control.waitForEnd(10s));
        QVERIFY(!control.serverRunning());
        const std::string error = control.startupError();
        // rfind with position 0 can match only at the start of the text, so this is a test for the
        // prefix. The reason after it comes from the system and is left open.
        QVERIFY2(error.rfind("Server crashed: ", 0) == 0, error.c_str());
        QCOMPARE(fixture.logCount("ERROR:server:" + error), std::size_t(1));
    }

    // start() does not return while the error box is open, so the test looks at the box from a
    // timer that fires inside the box's own event loop. What console() and startupNote() answer at
    // that moment is copied into locals, because both may differ once start() has gone on.
    void startupErrorBoxComesBeforeTheWindow() {
        BusyPort busy;
        HostFixture fixture(busy.port);
        host::DesktopHost desktop(fixture.app(), fixture.port(), quickHost());

        QString title, text;
        // Both flags begin with the value that fails the test, so a box that never appears cannot
        // pass for a correct order.
        bool consoleExistedAtBox = true;
        bool noteAtBox = true;
        QTimer dismiss;
        connect(&dismiss, &QTimer::timeout, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            title = box->windowTitle();
            text = box->text();
            consoleExistedAtBox = desktop.console() != nullptr;
            noteAtBox = desktop.startupNote() != nullptr;
            // Pressing OK is what lets start() continue. Without it the test would hang in the
            // modal box.
            box->button(QMessageBox::Ok)->click();
        });
        dismiss.start(20);
        desktop.start();
        dismiss.stop();

        QCOMPARE(title, QStringLiteral("Bellwick — Server Error"));
        QVERIFY2(text.startsWith(QStringLiteral("Server crashed: ")), qPrintable(text));
        QVERIFY(text.endsWith(QStringLiteral("\n\nPlease check the server logs and try restarting.")));
        QVERIFY(!consoleExistedAtBox);
        QVERIFY(!noteAtBox);
        // A failed server does not keep the window away: after the box is dismissed the console
        // opens, while the control reports no running server.
        QVERIFY(desktop.console());
        QVERIFY(desktop.console()->isVisible());
        QVERIFY(!desktop.control().serverRunning());
    }

    void noBoxWhenTheServerStarts() {
        HostFixture fixture;
        auto options = quickHost();
        // Long enough for the 20 ms timer to look about fifteen times while start() waits, so the
        // note is seen even if it appears a little late.
        options.startupWait = 300ms;
        host::DesktopHost desktop(fixture.app(), fixture.port(), options);
        bool boxShown = false;
        QString noteDuringTheWait;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                boxShown = true;
                // An unexpected box is closed so that the test can go on and fail at the check
                // below instead of hanging inside start().
                box->close();
            }
            // The title is kept from the last tick at which the note was visible, because the note
            // is gone by the time start() returns.
            if (host::DesktopNote* note = desktop.startupNote(); note && note->isVisible()) noteDuringTheWait = note->title();
        });
        watch.start(20);
        desktop.start();
        watch.stop();
        QVERIFY(!boxShown);
        QCOMPARE(noteDuringTheWait, QStringLiteral("Starting Bellwick…"));  // something shows while the server starts
        QVERIFY(!desktop.startupNote());  // the window replaced it
        QVERIFY(desktop.console()->isVisible());
        QVERIFY(desktop.control().serverRunning());
        QCOMPARE(console::baseUrl(), QStringLiteral("http://localhost:%1").arg(fixture.port()));
    }

    void phonePortTakenThreeAttemptsAndServerFine() {
        // A free base port whose next port is taken here.
        const std::uint16_t base = bw::test::loopback_port_pair();
        // The phone listener uses the port after the server's, so holding base + 1 blocks it and
        // leaves the server's own port free. The sum is an int and is narrowed back to the port
        // type.
        auto phone = std::make_unique<BusyPort>(static_cast<std::uint16_t>(base + 1));
        QVERIFY(phone->fd >= 0);

        HostFixture fixture(base);
        auto options = quickHost();
        options.startupWait = 200ms;
        host::DesktopHost desktop(fixture.app(), fixture.port(), options);
        desktop.start();
        const std::string port = std::to_string(phone->port);
        // The closing message is awaited first. It follows the last attempt, so the three attempt
        // lines can then be counted without any further waiting.
        QVERIFY(bw::test::eventually([&] { return fixture.logCount("could NOT start on port " + port) == 1; }));
        for (int attempt = 1; attempt <= 3; ++attempt) {
            // For phone port 8001 the first text is "ERROR:phone:Phone-port (8001) failed on
            // attempt 1/3: ". It stops after the colon because the system's reason follows there.
            const std::string line = "ERROR:phone:Phone-port (" + port + ") failed on attempt " +
                                     std::to_string(attempt) + "/3: ";
            QVERIFY2(fixture.logCount(line) == 1, line.c_str());
        }
        QVERIFY(bw::test::eventually([&] { return HostFixture::health(base) == 200; }));
    }

    void exitDestroysTheWindowAndEndsTheLoop() {
        HostFixture fixture;
        auto options = quickHost();
        options.startupWait = 100ms;
        host::DesktopHost desktop(fixture.app(), fixture.port(), options);
        desktop.start();
        QVERIFY(desktop.console());
        // The timer fires once exec() runs the loop and deletes the window from inside it, as
        // leaving the program does. Deleting it before exec() would not show that the loop ends
        // because of it.
        QTimer::singleShot(100, desktop.console(), [&desktop] { delete desktop.console(); });
        QCOMPARE(desktop.exec(), 0);
        QVERIFY(!desktop.console());
        // Nothing in this test calls stopServer(), so the server's end has to follow from the
        // window's.
        QVERIFY(desktop.control().waitForEnd(10s));
    }

    void exitDuringARestartsPauseStartsNothingAndEndsCleanly() {
        HostFixture fixture;
        auto options = quickHost();
        options.startupWait = 100ms;
        // The pause has to be long enough to close the window and destroy the host within it, and
        // shorter than the 1200 ms wait at the end, which leaves 500 ms for a stray start to show
        // itself.
        options.server.restartPause = 700ms;
        {
            host::DesktopHost desktop(fixture.app(), fixture.port(), options);
            desktop.start();
            QVERIFY(bw::test::eventually([&] { return desktop.control().servingPort() != 0; }));
            auto* restart = desktop.console()->findChild<QPushButton*>(QStringLiteral("restartButton"));
            QVERIFY(restart);
            QTest::mouseClick(restart, Qt::LeftButton);  // the restart's worker now waits out its pause
            // Once the old server is down, the restart is between its two halves. Leaving earlier
            // would test an exit during the stop instead.
            QVERIFY(bw::test::eventually([&] { return !desktop.control().serverRunning(); }));
            QTimer::singleShot(0, desktop.console(), [&desktop] { delete desktop.console(); });  // "Exit"
            QCOMPARE(desktop.exec(), 0);
        }  // the host and its server control are gone while the pause would still run
        QTest::qWait(1200);  // past the pause: a worker left behind would start a server now
        QCOMPARE(HostFixture::health(fixture.port()), 0);
        QCOMPARE(fixture.logCount("lifespan: init_db starting"), std::size_t(1));
    }

    void destroyingTheControlMidRestartJoinsItsWorkers() {
        HostFixture fixture;
        {
            // With a pause of 5 s the destructor at the end of this block meets both workers still
            // waiting. It has to wake them and join them, because they use the control that is
            // going away.
            ServerControl control(fixture.app(), "127.0.0.1", fixture.port(), {.restartPause = 5s});
            control.startServer();
            QVERIFY(bw::test::eventually([&] { return serving(control); }));
            control.requestRestart();
            control.requestRestart();  // two pending restarts, both cut short
            QVERIFY(bw::test::eventually([&] { return !control.serverRunning(); }));
        }  // returns once the pauses were cut short and the workers joined
        QCOMPARE(HostFixture::health(fixture.port()), 0);
        QCOMPARE(fixture.logCount("lifespan: init_db starting"), std::size_t(1));
        // Cutting a pause short must not be logged as a server that failed to stop.
        QCOMPARE(fixture.logCount("Restart: the previous server did not stop"), std::size_t(0));
    }

    void requestedRestartsRunOnTheControlsWorker() {
        HostFixture fixture;
        ServerControl control(fixture.app(), "127.0.0.1", fixture.port(), {.restartPause = 50ms});
        control.startServer();
        QVERIFY(bw::test::eventually([&] { return serving(control); }));
        // The count in the log is cumulative: startServer() made 1, so the first requested restart
        // brings it to 2 and the second to 3, which is why round starts at 2.
        for (int round = 2; round <= 3; ++round) {
            control.requestRestart();  // returns at once
            // The new start is awaited before serving(). Right after requestRestart() the old
            // server may still be serving, and checking that alone would pass too early.
            QVERIFY(bw::test::eventually([&] { return fixture.logCount("lifespan: init_db starting") == std::size_t(round); }));
            QVERIFY(bw::test::eventually([&] { return serving(control); }));
        }
        QCOMPARE(HostFixture::health(fixture.port()), 200);
    }

    void closingWithoutATrayMinimises() {
        HostFixture fixture;
        auto options = quickHost();
        options.startupWait = 100ms;
        host::DesktopHost desktop(fixture.app(), fixture.port(), options);
        desktop.start();
        desktop.console()->close();
        // Qt keeps a minimised window visible, so both checks are needed: hidden would mean the
        // window was closed, and visible but not minimised that the close did nothing.
        QVERIFY(desktop.console()->isVisible());
        QVERIFY(desktop.console()->isMinimized());
        QVERIFY(desktop.control().serverRunning());
    }

    // The two rows take different ways to the same headless mode: either no display is named in
    // the environment, or one is named that cannot be opened. Each has its own log line.
    void withoutADisplayServesHeadlessUntilSigterm_data() {
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QString>("line");
        QTest::newRow("no display named")
            << QStringList() << "INFO:host:No graphical display (DISPLAY and WAYLAND_DISPLAY are not set): running headless";
        QTest::newRow("display cannot be opened")
            << QStringList{"DISPLAY=:4321"} << "INFO:host:The graphical display could not be opened: running headless";
    }
    void withoutADisplayServesHeadlessUntilSigterm() {
        QFETCH(QStringList, environment);
        QFETCH(QString, line);
        HostProcess bellwick(environment);
        QVERIFY(bellwick.process.waitForStarted(10000));
        QVERIFY(bw::test::eventually([&] {
            bellwick.log();
            return HostFixture::health(bellwick.port) == 200;
        }, 30s));
        QVERIFY2(bw::test::eventually([&] {
            bellwick.log();
            try {
                // http_request throws while nobody listens yet. The exception is turned into false
                // so that eventually() tries again, here for the phone listener on the port after
                // the server's.
                return bw::test::http_request(bellwick.port + 1, "GET", "/").status == 200;
            } catch (const std::exception&) {
                return false;
            }
        }, 15s), qPrintable(bellwick.log()));
        QVERIFY2(bellwick.log().contains(line), qPrintable(bellwick.log()));
        QCOMPARE(bellwick.log().count(QStringLiteral("running headless")), 1);
        QVERIFY(QFile::exists(bellwick.home.filePath("Bellwick/bellwick.db")));

        QVERIFY2(bellwick.endsCleanlyOnTerminate(), qPrintable(bellwick.log()));
        // This line is looked for after the terminate signal because it is written during the
        // shutdown that the signal causes.
        QVERIFY(bellwick.log().contains("lifespan: shutdown starting"));
    }

    void aSecondLaunchShowsTheFirstWindowAndEnds() {
        const QStringList display = {"DISPLAY=:4321", "QT_QPA_PLATFORM=offscreen"};
        HostProcess first(display);
        QVERIFY2(bw::test::eventually([&] {
            first.log();
            return HostFixture::health(first.port) == 200;
        }, 30s), qPrintable(first.log()));

        // The second process gets the first one's home folder and so meets the same lock. Its port
        // is a different one, or the health check below would be answered by the first server.
        HostProcess second(display, {}, first.homePath());
        QVERIFY(second.process.waitForFinished(15000));
        QCOMPARE(second.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.process.exitCode(), 0);
        const QString secondLog = second.log();
        QVERIFY2(secondLog.contains("Bellwick is already running on this PC; its window was brought to the front"),
                 qPrintable(secondLog));
        QVERIFY2(!secondLog.contains("init_db") && !secondLog.contains("Server crashed"), qPrintable(secondLog));
        QCOMPARE(HostFixture::health(second.port), 0);  // no second server
        QVERIFY2(first.waitForLog("INFO:host:A later launch asked for the window: showing it", 10s), qPrintable(first.log()));
        QCOMPARE(HostFixture::health(first.port), 200);
        QVERIFY2(first.endsCleanlyOnTerminate(), qPrintable(first.log()));
    }

    void aLockLeftByACrashedHostIsTakenOver() {
        const QStringList display = {"DISPLAY=:4321", "QT_QPA_PLATFORM=offscreen"};
        HostProcess crashed(display);
        QVERIFY2(bw::test::eventually([&] {
            crashed.log();
            return HostFixture::health(crashed.port) == 200;
        }, 30s), qPrintable(crashed.log()));
        QVERIFY(QFile::exists(QDir(crashed.homePath()).filePath("Bellwick/bellwick.lock")));
        // kill() gives the process no chance to run its own exit code, unlike the terminate used
        // elsewhere. The check after it makes sure that a lock file really is left for the next
        // host to meet.
        crashed.process.kill();  // no clean-up: the lock file stays behind
        QVERIFY(crashed.process.waitForFinished(5000));
        QVERIFY(QFile::exists(QDir(crashed.homePath()).filePath("Bellwick/bellwick.lock")));

        HostProcess next(display, {}, crashed.homePath());
        QVERIFY2(bw::test::eventually([&] {
            next.log();
            return HostFixture::health(next.port) == 200;
        }, 30s), qPrintable(next.log()));
        QVERIFY(!next.log().contains("Bellwick is already running"));
        QVERIFY2(next.endsCleanlyOnTerminate(), qPrintable(next.log()));
    }

    // The dev start shares both the home folder and the port with a running host. It has to notice
    // the server on that port and open only its window, without being turned away by the lock and
    // without making the host show its window.
    void theDevStartNeitherTakesNorAsksTheLock() {
        const QStringList display = {"DISPLAY=:4321", "QT_QPA_PLATFORM=offscreen"};
        HostProcess host(display);
        QVERIFY(bw::test::eventually([&] {
            host.log();
            return HostFixture::health(host.port) == 200;
        }, 30s));
        HostProcess dev({"DISPLAY=:4321", "QT_QPA_PLATFORM=offscreen", QStringLiteral("BELLWICK_PORT=%1").arg(host.port)},
                        {"--dev"}, host.homePath());
        QVERIFY2(dev.waitForLog("opening admin GUI only", 20s), qPrintable(dev.log()));
        QVERIFY(!dev.log().contains("Bellwick is already running"));
        QVERIFY(!host.log().contains("A later launch asked"));
        QVERIFY2(dev.endsCleanlyOnTerminate(), qPrintable(dev.log()));
        QVERIFY2(host.endsCleanlyOnTerminate(), qPrintable(host.log()));
    }

    // Two launches meet only if they work out the same name, so a trailing slash must not change
    // it, while another data folder must give another name.
    void theSocketNameFollowsTheDataFolder() {
        QTemporaryDir one;
        QTemporaryDir two;
        const QString name = host::SingleInstance::socketName(one.path());
        QCOMPARE(host::SingleInstance::socketName(one.path() + "/"), name);
        QVERIFY(host::SingleInstance::socketName(two.path()) != name);
        QVERIFY(name.startsWith(QStringLiteral("bellwick-")));
    }

    void aHeldLockKeepsALaterInstanceOut() {
        QTemporaryDir folder;
        host::SingleInstance first(folder.path());
        QVERIFY(first.isFirst());
        int shown = 0;
        QVERIFY(first.listen([&] { ++shown; }));
        host::SingleInstance later(folder.path());
        QVERIFY(!later.isFirst());
        QVERIFY(!later.listen([] {}));
        // The answer needs this thread's event loop, so the question goes from a worker.
        std::atomic<int> answered{-1};
        std::thread asking([&] { answered = later.askFirstToShow(5s) ? 1 : 0; });
        // The QTRY macro runs this thread's event loop, in which the first instance answers. Its 8
        // s outlast the 5 s given to the question, so a question that goes unanswered has time to
        // come back as 0.
        QTRY_COMPARE_WITH_TIMEOUT(answered.load(), 1, 8000);
        asking.join();
        QCOMPARE(shown, 1);
    }

    void devStartWithThePortTakenOpensOnlyTheConsole() {
        BusyPort busy;
        HostProcess bellwick({"DISPLAY=:4321", "QT_QPA_PLATFORM=offscreen", QStringLiteral("BELLWICK_PORT=%1").arg(busy.port)},
                             {"--dev"});
        const QString line =
            QStringLiteral("INFO:server:Server already running on port %1 — opening admin GUI only.").arg(busy.port);
        QVERIFY2(bellwick.waitForLog(line, 20s), qPrintable(bellwick.log()));
        // The absence of a database start in the log shows that the dev start opened its window
        // without running a server of its own.
        QVERIFY(!bellwick.log().contains("lifespan: init_db starting"));
        QVERIFY2(bellwick.endsCleanlyOnTerminate(), qPrintable(bellwick.log()));
    }

    void devStartServesWhenThePortIsFree() {
        HostProcess bellwick({"DISPLAY=:4321", "QT_QPA_PLATFORM=offscreen"}, {"--dev"});
        QVERIFY(bw::test::eventually([&] {
            bellwick.log();
            return HostFixture::health(bellwick.port) == 200;
        }, 30s));
        QVERIFY(!bellwick.log().contains("running headless"));
        QCOMPARE(HostFixture::health(bellwick.port + 1), 0);  // no phone listener in this mode
        QVERIFY2(bellwick.endsCleanlyOnTerminate(), qPrintable(bellwick.log()));
        QVERIFY(bellwick.log().contains("lifespan: shutdown starting"));
    }

    // A port that is no number ends the program with exit code 2 and a message that names the
    // variable, instead of falling back to a default.
    void unusablePortStopsWithAMessage() {
        HostProcess bellwick({"BELLWICK_PORT=eighty"});
        QVERIFY(bellwick.process.waitForFinished(15000));
        QCOMPARE(bellwick.process.exitCode(), 2);
        QVERIFY2(bellwick.log().contains("BELLWICK_PORT"), qPrintable(bellwick.log()));
    }

    // The list holds the server's port and the next one for phones. Text that is not entirely a
    // number gives the default pair: "9000x" must not be read as 9000, which a parser that stops
    // at the first letter would do.
    void firewallPortList_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("list");
        QTest::newRow("default") << "8000" << "8000,8001";
        QTest::newRow("custom") << "9000" << "9000,9001";
        QTest::newRow("not a number") << "eighty" << "8000,8001";
        QTest::newRow("trailing text") << "9000x" << "8000,8001";
        QTest::newRow("empty") << "" << "8000,8001";
    }
    void firewallPortList() {
        QFETCH(QString, port);
        QFETCH(QString, list);
        QCOMPARE(QString::fromStdString(host::firewallPortList(port.toStdString())), list);
    }

    // An empty cell means that the file or the variable is absent. The rows fix the order for the
    // port: the environment beats the file, the file beats 8000, and the last PORT line in the
    // file counts. For the database only the environment can replace the default.
    void hostPreparation_data() {
        QTest::addColumn<QString>("cfgText");
        QTest::addColumn<QString>("envPort");
        QTest::addColumn<QString>("envDb");
        QTest::addColumn<QString>("wantPort");
        QTest::addColumn<bool>("wantDefaultDb");
        QTest::newRow("no file, no environment") << "" << "" << "" << "8000" << true;
        QTest::newRow("file PORT") << "PORT=9100\n" << "" << "" << "9100" << true;
        QTest::newRow("lower-case key is not read") << "port=8001\n" << "" << "" << "8000" << true;
        QTest::newRow("blanks around key and value") << "  PORT = 9200 \n" << "" << "" << "9200" << true;
        QTest::newRow("later line wins") << "PORT=9300\nPORT=9301\n" << "" << "" << "9301" << true;
        QTest::newRow("environment beats file") << "PORT=9300\n" << "9400" << "" << "9400" << true;
        QTest::newRow("DB in the file has no effect") << "DB=/tmp/elsewhere.db\n" << "" << "" << "8000" << true;
        QTest::newRow("environment database kept") << "" << "" << "/tmp/chosen.db" << "8000" << false;
    }
    void hostPreparation() {
        QFETCH(QString, cfgText);
        QFETCH(QString, envPort);
        QFETCH(QString, envDb);
        QFETCH(QString, wantPort);
        QFETCH(bool, wantDefaultDb);
        QTemporaryDir install;
        QTemporaryDir data;
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before prepareHost reads it.
        if (!cfgText.isEmpty()) std::ofstream(install.filePath("bellwick.cfg").toStdString()) << cfgText.toStdString();
        auto opt = [](const QString& s) { return s.isEmpty() ? std::nullopt : std::optional(s.toStdString()); };
        // prepareHost writes both variables itself, as the checks below show. The scoped values
        // give each row a known start and keep its result from reaching the next row.
        bw::test::scoped_env port("BELLWICK_PORT", opt(envPort));
        bw::test::scoped_env db("BELLWICK_DB", opt(envDb));
        const std::filesystem::path dataDir = data.filePath("Bellwick").toStdString();

        const auto prepared = host::prepareHost(install.path().toStdString(), dataDir);
        QCOMPARE(QString::fromStdString(prepared.portText), wantPort);
        QCOMPARE(qEnvironmentVariable("BELLWICK_PORT"), wantPort);
        // The test made only the parent folder, so the data folder must come from prepareHost,
        // also in the row where the environment names another database.
        QVERIFY(std::filesystem::is_directory(dataDir));
        const QString wantDb = wantDefaultDb ? QString::fromStdString((dataDir / "bellwick.db").string()) : envDb;
        QCOMPARE(qEnvironmentVariable("BELLWICK_DB"), wantDb);
    }

    void uncreatableDataFolderFallsBackToTheInstallFolder() {
        QTemporaryDir install;
        QTemporaryDir data;
        // A plain file stands where a parent folder is needed, so creating the data folder fails
        // whatever rights the test runs with. Removing write permission would not stop a
        // privileged user.
        const QString blocker = data.filePath("file");
        std::ofstream(blocker.toStdString()) << "x";
        bw::test::scoped_env port("BELLWICK_PORT", std::nullopt);
        bw::test::scoped_env db("BELLWICK_DB", std::nullopt);
        const auto prepared = host::prepareHost(install.path().toStdString(), (blocker + "/Bellwick").toStdString());
        QCOMPARE(prepared.databaseFolder, std::filesystem::path(install.path().toStdString()));
        QCOMPARE(qEnvironmentVariable("BELLWICK_DB"), install.filePath("bellwick.db"));
    }
};

// QTEST_MAIN creates the QApplication that the windows and message boxes above need. The moc file
// is included after it because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_MAIN(HostTest)
#include "host_test.moc"
