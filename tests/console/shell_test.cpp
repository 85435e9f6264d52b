// The administration window's shell: sidebar, page switching, server state
// display and the Restart / Stop buttons, against a real server in the process.
#include "console/panels/users_panel.h"
#include "console/shell/admin_app.h"
#include "console/shell/nav_button.h"
#include "console/shell/window_fit.h"
#include "console/toolkit/api.h"
#include "console/toolkit/confirm_action.h"
#include "console/toolkit/focus_ring.h"
#include "console/toolkit/page.h"
#include "console/toolkit/palette.h"
#include "console/toolkit/theme.h"
#include "tests/console/support/console_server.h"
#include "tests/console/support/offscreen_screen.h"
#include "tests/console/support/settings_sandbox.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <atomic>
#include <thread>

using namespace console;

namespace {

/// A page that counts how often the shell refreshed it.
class CountingPage : public Page {
public:
    CountingPage(QWidget* contentArea, const QString& key) : Page(contentArea, key) {}
    void refresh() override { ++refreshes; }
    // Public so that tests can compare it directly; showing a page and a timed cycle both raise
    // it.
    int refreshes = 0;
};

/// Answers every request with 200 and counts them: shows how many status checks ran.
class HealthCounter : public QObject {
public:
    HealthCounter() {
        // Port 0 lets the system pick a free port, which url() reads back afterwards.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting connections, so the queue is
            // emptied each time.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray request = socket->readAll();
                    if (!request.contains("\r\n\r\n")) return;
                    if (request.startsWith("GET /health ")) ++hits;  // pages load their own data too
                    // The length of 2 covers the body {}. Closing after each reply means that
                    // every check arrives on a new connection.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
                    socket->disconnectFromHost();
                });
                // The server owns its sockets until it is destroyed; deleting each one on
                // disconnect keeps them from piling up during the polling.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    int hits = 0;

private:
    QTcpServer m_server;
};

// The status texts begin with two spaces, and the tests compare them in full, spaces included.
QString statusText(AdminApp& window) { return window.findChild<QLabel*>("statusLabel")->text(); }

/// Presses Stop and answers its confirmation with `answer` (a key, or a click on "Stop Server").
void pressStop(AdminApp& window, std::optional<Qt::Key> answer) {
    QTest::mouseClick(window.findChild<QPushButton*>("stopButton"), Qt::LeftButton);
    // The click returns while the question is still open, so the box can be fetched and answered
    // from here. A blocking dialog would never reach this line.
    QMessageBox* box = window.stopConfirmation();
    QVERIFY(box);
    QTRY_VERIFY(box->isVisible());
    if (answer) {
        QTest::keyClick(box, *answer);
    } else {
        QTest::mouseClick(box->findChild<QPushButton*>("confirmStop"), Qt::LeftButton);
    }
    // stopConfirmation() turns null once the box is answered and gone, so callers can press Stop
    // again.
    QTRY_VERIFY(!window.stopConfirmation());
}

/// Where `widget` sits inside `window`, in the window's coordinates.
QRect placeIn(const QWidget* widget, const QWidget* window) {
    // A widget's own position is relative to its parent. The sidebar's controls are nested, so
    // their origin has to be mapped up to the window.
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
}

/// The screen's name in screenshot file names: 1920x1080, 1366x768, or 1920x1080-scale1.5.
QString screenTag() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Qt reports the size in logical pixels. At a ratio of 1.5 a screen of 1280x720 becomes
    // 1920x1080 again, and the tag reads 1920x1080-scale1.5.
    const QSize pixels = screen->size() * screen->devicePixelRatio();
    QString tag = QStringLiteral("%1x%2").arg(pixels.width()).arg(pixels.height());
    if (screen->devicePixelRatio() != 1.0) tag += QStringLiteral("-scale%1").arg(screen->devicePixelRatio());
    return tag;
}
// The dot carries its state only as a colour, so the tests look for the palette's colour inside
// its style sheet.
QString dotStyle(AdminApp& window) { return window.findChild<QLabel*>("statusDot")->styleSheet(); }

// The factory keeps a reference to `pages`, so the map must be declared before the window that
// uses these options. The pointers in it do not own the pages and end with the window.
AdminAppOptions countingPages(std::map<QString, CountingPage*>& pages) {
    AdminAppOptions options;
    options.makePage = [&pages](const QString& key, QWidget* contentArea) -> Page* {
        auto* page = new CountingPage(contentArea, key);
        pages[key] = page;
        return page;
    };
    return options;
}

}  // namespace

// All tests share one real server. A test that stops it has to start it again, and each test
// builds its own window.
class ShellTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        applyTheme(*qApp);
        m_server = std::make_unique<test::ConsoleServer>();
    }
    void cleanupTestCase() { m_server.reset(); }
    // Some tests point the console at a closed port or at a counting server, so the address is set
    // back before every test.
    void init() { setBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server->port())); }

    void windowTitleSizesAndSidebar() {
        // The sizes below hold for a full 1920 x 1080 screen. In a run with another
        // BW_TEST_SCREEN, or with scaling, the window may have to be smaller.
        if (QGuiApplication::primaryScreen()->availableGeometry().size() != QSize(1920, 1080))
            QSKIP("the usual size is checked on a 1920 x 1080 screen");
        AdminApp window;
        QCOMPARE(window.windowTitle(), QStringLiteral("Bellwick – Redovev Ivezud  7.5.0 (build 18)"));
        QCOMPARE(window.size(), QSize(1180, 760));
        QCOMPARE(window.minimumSize(), QSize(960, 620));
        QCOMPARE(window.findChild<QWidget*>("sidebar")->width(), 220);
        QVERIFY(!window.windowIcon().isNull());
        QCOMPARE(window.findChild<QLabel*>("versionLine")->text(), QStringLiteral("v7.5.0  •  build 18"));
        QVERIFY(window.findChild<QLabel*>("logo"));

        const QStringList labels = {"⊞   Room Grid", "🔔  Alert Types", "💻  Devices", "👥  Staff Users",
                                    "🌐  Web Access", "🦷  OpenDental", "🛠  Server", "💾  Backup & Restore"};
        QStringList shown;
        // Collecting the labels in pageKeys() order checks the order of the sidebar along with its
        // wording.
        for (const QString& key : AdminApp::pageKeys()) shown << window.navButton(key)->label();
        QCOMPARE(shown, labels);
        QCOMPARE(window.activePage(), QStringLiteral("rooms"));
        QVERIFY(window.navButton("rooms")->isActive());
        QCOMPARE(window.findChild<QPushButton*>("restartButton")->text(), QStringLiteral("⟳ Restart"));
        QCOMPARE(window.findChild<QPushButton*>("stopButton")->text(), QStringLiteral("■ Stop"));
    }

    void statusGoesFromConnectingToRunningToOfflineAfterStop() {
        std::atomic<int> stops{0};
        std::thread stopping;
        AdminAppOptions options;
        // Long enough to see that the status has not changed right after Stop, and short enough
        // for the change to Offline to fall within the 4 seconds allowed below.
        options.timings.afterActionMs = 600;
        options.stopServer = [&] {
            ++stops;
            // Stopping on another thread lets the callback return at once, so the window's event
            // loop keeps running while the server shuts down.
            stopping = std::thread([this] { m_server->server().stop(); });
        };
        AdminApp window(options);
        QCOMPARE(statusText(window), QStringLiteral("  Connecting…"));
        // The dot already has the success colour while connecting, so only the text tells this
        // state from a running server.
        QVERIFY(dotStyle(window).contains(C::success));
        QTRY_COMPARE_WITH_TIMEOUT(statusText(window), QStringLiteral("  Server Running"), 8000);
        QVERIFY(dotStyle(window).contains(C::success));

        pressStop(window, std::nullopt);
        QCOMPARE(stops.load(), 1);
        QCOMPARE(statusText(window), QStringLiteral("  Server Running"));  // not before the wait
        QTRY_COMPARE_WITH_TIMEOUT(statusText(window), QStringLiteral("  Server Offline"), 4000);
        QVERIFY(dotStyle(window).contains(C::danger));
        // The stop must be complete before the server starts again. A std::thread that is still
        // joinable when destroyed would also end the process.
        stopping.join();
        m_server->server().start();
    }

    void offlineWhenNothingAnswers() {
        // Nothing listens on this port, so the first status check fails without the server having
        // to be stopped.
        setBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(bw::test::closed_loopback_port()));
        AdminApp window;
        QTRY_COMPARE_WITH_TIMEOUT(statusText(window), QStringLiteral("  Server Offline"), 8000);
        QVERIFY(dotStyle(window).contains(C::danger));
    }

    void restartPressedThreeTimesKeepsOneStatusCycle() {
        HealthCounter counter;
        setBaseUrl(counter.url());
        std::atomic<int> restarts{0};
        AdminAppOptions options;
        options.timings.statusPollMs = 1000;
        // A poll of 1000 ms beside an after-action wait of 200 ms makes the extra checks finish
        // early, so they can be counted apart from the regular cycle.
        options.timings.afterActionMs = 200;
        options.restartServer = [&] { ++restarts; };
        AdminApp window(options);
        QTRY_COMPARE_WITH_TIMEOUT(counter.hits, 1, 4000);  // the check at construction

        auto* restart = window.findChild<QPushButton*>("restartButton");
        for (int i = 0; i < 3; ++i) QTest::mouseClick(restart, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(restarts.load(), 3, 4000);
        // One check at construction and one for each of the three presses make 4; a regular check
        // may add to that, hence "at least".
        QTRY_VERIFY_WITH_TIMEOUT(counter.hits >= 4, 4000);  // one extra check per press

        // Taken once the extra checks have arrived, so the difference below holds only what the
        // regular cycle adds.
        const int before = counter.hits;
        QTest::qWait(3500);
        // One 1-second cycle gives three or four checks here; a cycle per press would give twelve.
        const int regular = counter.hits - before;
        // The range of 2 to 5 leaves room for timer delays on a busy machine and still lies far
        // below twelve.
        QVERIFY2(regular >= 2 && regular <= 5, qPrintable(QString::number(regular)));
    }

    void stopAsksFirstAndOnlyTheNamedButtonStops_data() {
        QTest::addColumn<int>("key");  // 0: a click on "Stop Server"
        QTest::addColumn<int>("stops");
        QTest::newRow("Return keeps the server") << int(Qt::Key_Return) << 0;
        QTest::newRow("Enter keeps the server") << int(Qt::Key_Enter) << 0;
        // Space presses whichever button has the focus, so this row depends on Cancel having it,
        // not only on Cancel being the default button.
        QTest::newRow("Space on the default button keeps the server") << int(Qt::Key_Space) << 0;
        QTest::newRow("Escape keeps the server") << int(Qt::Key_Escape) << 0;
        QTest::newRow("Stop Server stops") << 0 << 1;
    }
    void stopAsksFirstAndOnlyTheNamedButtonStops() {
        QFETCH(int, key);
        QFETCH(int, stops);
        int stopped = 0;
        AdminAppOptions options;
        options.stopServer = [&] { ++stopped; };
        AdminApp window(options);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QTest::mouseClick(window.findChild<QPushButton*>("stopButton"), Qt::LeftButton);
        QMessageBox* box = window.stopConfirmation();
        QVERIFY(box);
        QTRY_VERIFY(box->isVisible());
        QCOMPARE(box->windowTitle(), QStringLiteral("Stop Server"));
        QCOMPARE(box->informativeText(), QStringLiteral("Tablets stop receiving pages until you press Restart."));
        const auto* confirm = box->findChild<QPushButton*>("confirmStop");
        QVERIFY(confirm);
        QCOMPARE(confirm->text(), QStringLiteral("Stop Server"));
        // With Cancel as the default, Return and Enter cannot stop the server by accident.
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::Cancel));
        QCOMPARE(stopped, 0);  // nothing before the answer
        // One row is enough for the picture, since the box looks the same in each of them.
        if (key == Qt::Key_Return) QVERIFY(!test::saveShot(box, QStringLiteral("shell-stop-confirmation")).isEmpty());

        box->activateWindow();  // the offscreen platform leaves activation to the program
        QTRY_COMPARE(QApplication::activeWindow(), box);
        // The key is sent to the focused widget, so this check makes sure that the rows for Space
        // and Return really test Cancel.
        QCOMPARE(QApplication::focusWidget(), box->button(QMessageBox::Cancel));
        if (key)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        else
            QTest::mouseClick(box->findChild<QPushButton*>("confirmStop"), Qt::LeftButton);
        // The count is read only after the box has gone, when the answer has been dealt with.
        QTRY_VERIFY(!window.stopConfirmation());
        QCOMPARE(stopped, stops);
    }

    void restartWithoutAHostSaysSoInTheStatusLine() {
        // Default options carry neither restartServer nor stopServer, so the window has nothing to
        // call and both buttons can only report that.
        AdminApp window;
        QTRY_COMPARE_WITH_TIMEOUT(statusText(window), QStringLiteral("  Server Running"), 8000);
        QTest::mouseClick(window.findChild<QPushButton*>("restartButton"), Qt::LeftButton);
        QCOMPARE(statusText(window), QStringLiteral("  Server not controlled here"));
        QTest::mouseClick(window.findChild<QPushButton*>("stopButton"), Qt::LeftButton);
        QCOMPARE(statusText(window), QStringLiteral("  Server not controlled here"));
    }

    void hostActionsThatFailAreLoggedAsWarnings() {
        AdminAppOptions options;
        // Kept short so that the 300 ms wait at the end covers any status check that might follow
        // the failed actions.
        options.timings.afterActionMs = 100;
        options.restartServer = [] { throw std::runtime_error("restart refused"); };
        options.stopServer = [] { throw std::runtime_error("stop refused"); };
        AdminApp window(options);
        QTRY_COMPARE_WITH_TIMEOUT(statusText(window), QStringLiteral("  Server Running"), 8000);
        QTest::mouseClick(window.findChild<QPushButton*>("restartButton"), Qt::LeftButton);
        pressStop(window, std::nullopt);
        // The server runs in this process, and its log also receives the console's warnings, so
        // both messages can be looked up there.
        auto& server = m_server->server();
        QTRY_VERIFY_WITH_TIMEOUT(server.log_contains("WARNING:console:Restart failed: restart refused"), 3000);
        QVERIFY(server.log_contains("WARNING:console:Stop failed: stop refused"));
        // An unchanged status cannot be waited for, so the test gives a change three times the 100
        // ms delay in which to show up.
        QTest::qWait(300);
        QCOMPARE(statusText(window), QStringLiteral("  Server Running"));  // nothing else changes
    }

    void everyShowingRefreshesThePage() {
        std::map<QString, CountingPage*> pages;
        AdminAppOptions options = countingPages(pages);
        options.openTo = QStringLiteral("users");
        AdminApp window(options);
        // All eight pages are built with the window, but only the one in openTo is refreshed at
        // the start.
        QCOMPARE(pages.size(), std::size_t(8));
        QCOMPARE(pages["users"]->refreshes, 1);  // the first page at start
        QCOMPARE(pages["rooms"]->refreshes, 0);

        QTest::mouseClick(window.navButton("alerts"), Qt::LeftButton);
        QCOMPARE(window.activePage(), QStringLiteral("alerts"));
        QCOMPARE(pages["alerts"]->refreshes, 1);
        QVERIFY(window.navButton("alerts")->isActive());
        QVERIFY(!window.navButton("users")->isActive());
        // This window is never shown, so isVisible() would be false for both pages. isVisibleTo()
        // tells which one would appear with the window.
        QVERIFY(!pages["users"]->isVisibleTo(&window));
        QVERIFY(pages["alerts"]->isVisibleTo(&window));

        QTest::mouseClick(window.navButton("alerts"), Qt::LeftButton);  // the page already shown
        // Pressing the entry of the page already shown refreshes it again, so the count goes from
        // 1 to 2.
        QCOMPARE(pages["alerts"]->refreshes, 2);
        QTest::mouseClick(window.navButton("users"), Qt::LeftButton);
        QCOMPARE(pages["users"]->refreshes, 2);
    }

    void devicesPageRefreshesOnItsCycleOnlyWhileActive() {
        std::map<QString, CountingPage*> pages;
        AdminAppOptions options = countingPages(pages);
        options.timings.devicesRefreshMs = 100;
        AdminApp window(options);
        // Time for about three cycles of 100 ms. The count must stay 0, because the devices page
        // is not the active one.
        QTest::qWait(350);
        QCOMPARE(pages["devices"]->refreshes, 0);

        QTest::mouseClick(window.navButton("devices"), Qt::LeftButton);
        QCOMPARE(pages["devices"]->refreshes, 1);
        window.hide();  // the cycle runs while the window is hidden too
        // Opening the page gave the first refresh, so 3 means that the cycle has added at least
        // two while the window was hidden.
        QTRY_VERIFY_WITH_TIMEOUT(pages["devices"]->refreshes >= 3, 4000);

        window.showPage(QStringLiteral("rooms"));
        // Read after leaving the page. A cycle that was still running would raise the count during
        // the wait below.
        const int stopped = pages["devices"]->refreshes;
        QTest::qWait(350);
        QCOMPARE(pages["devices"]->refreshes, stopped);
    }

    void closeHidesAndCallsOnMinimize() {
        int minimized = 0;
        AdminAppOptions options;
        options.onMinimize = [&] { ++minimized; };
        AdminApp window(options);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.close();
        QVERIFY(!window.isVisible());
        QCOMPARE(minimized, 1);
        // Showing the window again must leave closing as it was: the second close hides it once
        // more and brings the count to 2.
        window.showAndRaise();
        QVERIFY(window.isVisible());
        window.close();
        QCOMPARE(minimized, 2);
    }

    void closeWithoutOnMinimizeOnlyHides() {
        AdminApp window;
        window.show();
        window.close();
        QVERIFY(!window.isVisible());
        window.showAndRaise();
        QVERIFY(window.isVisible());
    }

    void closeMinimizesWhereNoTrayExists() {
        AdminAppOptions options;
        options.closeMinimizes = true;
        AdminApp window(options);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.close();
        // Qt counts a minimized window as visible, so this together with isMinimized() tells
        // minimizing from hiding.
        QVERIFY(window.isVisible());
        QVERIFY(window.isMinimized());
        window.showAndRaise();
        QVERIFY(!window.isMinimized());
    }

    void theSidebarFitsTheSmallestWindow() {
        AdminApp window;
        window.resize(window.minimumSize());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Edges are measured in window coordinates, because the compared widgets need not share a
        // parent.
        const auto top = [&](const QWidget* w) { return w->mapTo(&window, QPoint(0, 0)).y(); };
        const auto bottom = [&](const QWidget* w) { return top(w) + w->height(); };
        const QWidget* lastNav = window.navButton(AdminApp::pageKeys().constLast());
        const auto* restart = window.findChild<QPushButton*>(QStringLiteral("restartButton"));
        const auto* status = window.findChild<QLabel*>(QStringLiteral("statusLabel"));
        QVERIFY(lastNav && restart && status);
        // Exact heights show that the layout did not squeeze the buttons to make them fit.
        QCOMPARE(lastNav->height(), 42);
        QCOMPARE(restart->height(), 34);
        QVERIFY2(bottom(lastNav) < top(restart), qPrintable(QStringLiteral("%1 / %2").arg(bottom(lastNav)).arg(top(restart))));
        QVERIFY2(bottom(status) <= window.height(), qPrintable(QString::number(bottom(status))));
        // A label narrower than its size hint would cut off the status text.
        QVERIFY(status->width() >= status->sizeHint().width());
        QVERIFY(!test::saveShot(&window, QStringLiteral("shell-smallest")).isEmpty());
    }

    void ctrlNumberOpensThePages() {
        AdminApp window;
        window.show();
        // Shortcuts and focus depend on an active window, so being exposed is not enough here.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        int number = 1;
        for (const QString& key : AdminApp::pageKeys()) {
            // The number runs from 1 with the page order: Ctrl+1 opens the first key and Ctrl+8
            // the last of the eight.
            QTest::keyClick(&window, static_cast<Qt::Key>(Qt::Key_0 + number), Qt::ControlModifier);
            QCOMPARE(window.activePage(), key);
            QVERIFY(window.navButton(key)->isActive());
            // The keyboard stays on the page just opened.
            QWidget* focused = QApplication::focusWidget();
            QVERIFY2(focused && (focused == window.page(key) || window.page(key)->isAncestorOf(focused)),
                     qPrintable(QStringLiteral("Ctrl+%1: %2").arg(number).arg(focused ? focused->objectName() : "none")));
            ++number;
        }
    }

    void tabReachesTheSidebarAndShowsAFocusRing() {
        AdminApp window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QSet<QString> reached;
        // Looks for eight navigation buttons plus Restart and Stop, ten in all. The pages' own
        // controls use up steps too, and the limit of 80 ends the loop if some button is never
        // reached.
        for (int step = 0; step < 80 && reached.size() < AdminApp::pageKeys().size() + 2; ++step) {
            // Without a focused widget the Tab goes to the window, which then hands the focus to
            // its first control.
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key_Tab);
            QWidget* focused = QApplication::focusWidget();
            if (!focused) continue;
            if (focused->objectName().startsWith("nav_") || focused->objectName() == "restartButton" ||
                focused->objectName() == "stopButton") {
                reached.insert(focused->objectName());
                FocusRing* ring = FocusRing::instance();
                QVERIFY(ring);
                // The ring is a single shared object that follows the focus, so its target is
                // checked at every stop along the way.
                QCOMPARE(ring->target(), focused);
                QVERIFY(ring->outline() && ring->outline()->isVisible());
                QCOMPARE(ring->outline()->geometry(), focused->geometry());
                if (focused->objectName() == "nav_users")
                    QVERIFY(!test::saveShot(focused->parentWidget(), QStringLiteral("shell-focus-ring")).isEmpty());
            }
        }
        // The loop may also end at its step limit, so each button is checked by name, and a
        // missing one appears in the failure message.
        for (const QString& key : AdminApp::pageKeys()) QVERIFY2(reached.contains("nav_" + key), qPrintable(key));
        QVERIFY(reached.contains("restartButton"));
        QVERIFY(reached.contains("stopButton"));
        QVERIFY(!window.navButton("rooms")->accessibleName().isEmpty());
        QCOMPARE(window.findChild<QPushButton*>("stopButton")->accessibleName(), QStringLiteral("Stop server"));
        QCOMPARE(window.findChild<QPushButton*>("restartButton")->accessibleName(), QStringLiteral("Restart server"));
    }

    void aClickDoesNotLeaveTheFocusOnRestartOrStop() {
        AdminApp window;  // no host: the buttons only say so
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // Whatever holds the focus once the window is active. The last check makes sure that this
        // was not already Restart, which would make the comparison meaningless.
        QWidget* before = QApplication::focusWidget();
        QTest::mouseClick(window.findChild<QPushButton*>("restartButton"), Qt::LeftButton);
        QCOMPARE(QApplication::focusWidget(), before);
        QVERIFY(before != window.findChild<QPushButton*>("restartButton"));
    }

    void afterAUserIsDeletedTheFocusIsOnThePageNotOnRestartOrStop() {
        const QString key = m_server->adminKey();
        // Two users are created so that the list still has a row after one has been deleted.
        for (const char* name : {"ABC", "DEF"}) {
            const auto created = bw::test::http_request(
                m_server->port(), "POST", "/users",
                nlohmann::ordered_json{{"username", name}, {"pin", "123456"}, {"display_name", name}}.dump(),
                {{"X-BW-Key", key.toStdString()}});
            QVERIFY2(created.status == 200 || created.status == 201, created.body.c_str());
        }
        int restarts = 0, stops = 0;
        AdminAppOptions options;
        options.openTo = QStringLiteral("users");
        options.restartServer = [&] { ++restarts; };
        options.stopServer = [&] { ++stops; };
        AdminApp window(options);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        auto* users = qobject_cast<UsersPanel*>(window.page("users"));
        QVERIFY(users);
        QTRY_VERIFY_WITH_TIMEOUT(users->users().size() >= 2, 8000);
        // Users from elsewhere may be in the list too, so the test remembers the actual number and
        // expects one less.
        const int listed = int(users->users().size());

        auto* remove = users->findChild<QPushButton*>("deleteButton");
        QVERIFY(remove);
        remove->setFocus(Qt::TabFocusReason);  // as a keyboard user would reach it
        QTest::keyClick(remove, Qt::Key_Space);
        QMessageBox* box = nullptr;
        // The search is repeated on every poll, so `box` is set as soon as the confirmation
        // exists, and the test goes on only once it is visible.
        QTRY_VERIFY((box = users->findChild<QMessageBox*>("confirmAction")) && box->isVisible());
        QTest::mouseClick(ConfirmAction::actionButton(*box), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(int(users->users().size()), listed - 1, 8000);
        QTest::qWait(100);  // the rows' old widgets go on the next pass

        // QWidget::focusWidget() gives the control the window remembers even while another window
        // is active, so it can be checked before the window is activated again.
        QCOMPARE(window.focusWidget(), users->primaryControl());  // where the focus goes back to
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QCOMPARE(QApplication::focusWidget(), users->primaryControl());
        // Space now acts on the page ("+ Add User"), never on the server.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(restarts, 0);
        QCOMPARE(stops, 0);
        QVERIFY(!window.stopConfirmation());
        QDialog* added = nullptr;
        // The dialog that opens proves that Space reached the page's own button.
        QTRY_VERIFY((added = users->findChild<QDialog*>()) && added->isVisible());
        // Rejected so that no user is added and the dialog does not outlive the test's checks.
        added->reject();
    }

    void aRebuildHandsTheFocusToThePagesPrimaryControl_data() {
        QTest::addColumn<QString>("page");
        // The object name of a button inside a row, which gets the focus before the rows are
        // rebuilt.
        QTest::addColumn<QString>("rowControl");
        QTest::addColumn<bool>("deviceLeaves");  // the devices page keeps a row while its device stays
        QTest::newRow("room grid") << "rooms" << "roomEdit" << false;
        QTest::newRow("devices") << "devices" << "pingButton" << true;
        QTest::newRow("staff users") << "users" << "editButton" << false;
    }
    void aRebuildHandsTheFocusToThePagesPrimaryControl() {
        QFETCH(QString, page);
        QFETCH(QString, rowControl);
        QFETCH(bool, deviceLeaves);
        // A row on every page: the factory rooms, a registered screen, a user.
        auto screen = m_server->server().connect_ws("/ws");
        // The greeting is taken off the socket first, so the screen registers only once its
        // connection is established.
        screen->next_event("INIT");
        screen->send_json({{"event", "REGISTER"}, {"device_id", "focus-tab"}, {"device_name", "Focus Tablet"}, {"room_name", "Op 1"}});
        // The reply is not checked: the same username is posted again for every data row, and the
        // test needs only that the user exists.
        bw::test::http_request(m_server->port(), "POST", "/users",
                               nlohmann::ordered_json{{"username", "FOC"}, {"pin", "123456"}}.dump(),
                               {{"X-BW-Key", m_server->adminKey().toStdString()}});
        AdminAppOptions options;
        options.openTo = page;
        // Fails the test if a misplaced focus or key ever triggers a restart.
        options.restartServer = [] { QFAIL("restarted"); };
        AdminApp window(options);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        Page* shown = window.page(page);
        // QPointer turns null when the button is destroyed. That both shows that the row was
        // rebuilt and avoids touching a deleted widget.
        QPointer<QPushButton> inRow;
        QTRY_VERIFY_WITH_TIMEOUT((inRow = shown->findChild<QPushButton*>(rowControl)) != nullptr, 8000);
        inRow->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), inRow.data());

        // A devices row survives a refresh while its screen is connected, so the socket is closed
        // to make the row go away.
        if (deviceLeaves) screen->close();
        shown->refresh();  // the rows are built anew; the focused control goes with them
        // The new rows arrive after a request to the server, so the old button disappears some
        // time after refresh() has returned.
        QTRY_VERIFY_WITH_TIMEOUT(inRow.isNull(), 8000);
        QVERIFY(shown->primaryControl());
        QCOMPARE(QApplication::focusWidget(), shown->primaryControl());
        QVERIFY(QApplication::focusWidget() != window.findChild<QPushButton*>("restartButton"));
        QVERIFY(QApplication::focusWidget() != window.findChild<QPushButton*>("stopButton"));
    }

    // The Devices page updates its rows in place: a refresh leaves the focus where it was.
    void aDevicesRefreshKeepsTheFocusInItsRow() {
        auto screen = m_server->server().connect_ws("/ws");
        screen->next_event("INIT");
        screen->send_json({{"event", "REGISTER"}, {"device_id", "focus-tab"}, {"device_name", "Focus Tablet"}, {"room_name", "Op 1"}});
        AdminAppOptions options;
        options.openTo = QStringLiteral("devices");
        AdminApp window(options);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        Page* shown = window.page(QStringLiteral("devices"));
        QPointer<QPushButton> ping;
        QTRY_VERIFY_WITH_TIMEOUT((ping = shown->findChild<QPushButton*>("pingButton")) != nullptr, 8000);
        ping->setFocus(Qt::TabFocusReason);
        shown->refresh();
        // The focus is expected not to move, which cannot be polled for, so the refresh gets a
        // fixed time to finish.
        QTest::qWait(300);
        // The same button object must still exist; a rebuilt row would have destroyed it and
        // cleared the pointer.
        QVERIFY(!ping.isNull());
        QCOMPARE(QApplication::focusWidget(), ping.data());
    }

    void windowFitsTheScreen_data() {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("minimum");
        QTest::newRow("1920 x 1080") << QRect(0, 0, 1920, 1040) << QSize(1180, 760) << QSize(960, 620);
        // The frame takes 8 pixels on the left, right and bottom and 32 on top. Of 768 pixels 728
        // remain, less than the usual 760, while the width of 1180 fits within 1350.
        QTest::newRow("1366 x 768") << QRect(0, 0, 1366, 768) << QSize(1180, 728) << QSize(960, 620);
        QTest::newRow("1366 x 768 with a panel") << QRect(0, 0, 1366, 728) << QSize(1180, 688) << QSize(960, 620);
        QTest::newRow("1920 x 1080 at 150 %") << QRect(0, 0, 1280, 720) << QSize(1180, 680) << QSize(960, 620);
        // Leaves 1024 - 16 = 1008 by 600 - 40 = 560. The usual minimum height of 620 no longer
        // fits, so the minimum drops to 560 too.
        QTest::newRow("1024 x 600 netbook") << QRect(0, 0, 1024, 600) << QSize(1008, 560) << QSize(960, 560);
        QTest::newRow("800 x 600") << QRect(0, 0, 800, 600) << QSize(784, 560) << QSize(784, 560);
        // The screen starts at x = 1920. The sizes equal those of the first laptop row, but the
        // window must be placed on this screen and not at the origin.
        QTest::newRow("second screen") << QRect(1920, 0, 1366, 768) << QSize(1180, 728) << QSize(960, 620);
    }
    void windowFitsTheScreen() {
        QFETCH(QRect, available);
        QFETCH(QSize, size);
        QFETCH(QSize, minimum);
        const QRect placed = WindowFit::initialFor(available);
        QCOMPARE(placed.size(), size);
        QCOMPARE(WindowFit::minimumFor(available), minimum);
        // With its frame the window stays on the screen.
        const QRect framed = placed.adjusted(-8, -32, 8, 8);
        QVERIFY2(available.contains(framed), qPrintable(QStringLiteral("%1,%2 %3x%4").arg(framed.x()).arg(framed.y())
                                                             .arg(framed.width()).arg(framed.height())));
    }

    void aRememberedPlaceIsKeptOnTheScreen_data() {
        QTest::addColumn<QRect>("saved");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("want");
        const QRect laptop(0, 0, 1366, 768);
        QTest::newRow("fits: unchanged") << QRect(100, 80, 1000, 650) << laptop << QRect(100, 80, 1000, 650);
        // Within the frame margins the laptop leaves 1350 x 728 from (8, 32). Both sides are
        // larger than that, so the window fills this area exactly.
        QTest::newRow("from a bigger screen: shrunk") << QRect(200, 100, 1800, 1000) << laptop << QRect(8, 32, 1350, 728);
        // The usable area ends at x = 8 + 1350 = 1358, so a window 1000 wide can start at 358 at
        // most. Its y of 100 may stay.
        QTest::newRow("off the right edge: moved in") << QRect(1200, 100, 1000, 650) << laptop << QRect(358, 100, 1000, 650);
        // The y of -300 is raised to 32, which leaves room for the title bar above the content.
        // Size and x do not change.
        QTest::newRow("above the top: title bar reachable") << QRect(50, -300, 1000, 650) << laptop << QRect(50, 32, 1000, 650);
        QTest::newRow("smaller than the least: grown") << QRect(10, 40, 300, 200) << laptop << QRect(10, 40, 960, 620);
    }
    void aRememberedPlaceIsKeptOnTheScreen() {
        QFETCH(QRect, saved);
        QFETCH(QRect, available);
        QFETCH(QRect, want);
        QCOMPARE(WindowFit::clamped(saved, available), want);
    }

    void geometryIsRememberedAndClampedToTheScreen() {
        // Declared before the windows, so every geometry they save or read goes to the sandbox and
        // not to the settings shared by the other tests.
        test::SettingsSandbox sandbox;
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        AdminAppOptions options;
        options.rememberGeometry = true;
        // Above the minimum of 960 x 620 and clear of the frame margins, so on the usual screen it
        // has to come back unchanged.
        const QRect chosen(screen.left() + 40, screen.top() + 60, 1000, 640);
        {
            AdminApp window(options);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            window.setGeometry(chosen);
            window.close();  // hides and keeps the place
        }
        {
            AdminApp window(options);
            // The saved place is applied at construction, before the window is ever shown.
            QCOMPARE(window.geometry(), chosen);
        }
        // A place remembered on a bigger screen comes back inside this one.
        QSettings().setValue("window/geometry", QRect(screen.right() - 200, screen.bottom() - 100, 4000, 3000));
        AdminApp window(options);
        // The saved 4000 x 3000 exceeds the screen in both directions, so the window shrinks to
        // all the room the frame leaves.
        QCOMPARE(window.size(), WindowFit::room(screen));
        QVERIFY(screen.contains(window.geometry()));
        // Nothing outside the sandbox was written.
        QVERIFY(QSettings().fileName().startsWith(sandbox.path()));
    }

    void restartStopAndStatusStayInViewOnThisScreen() {
        AdminApp window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QRect screen = window.screen()->availableGeometry();
        QVERIFY2(screen.contains(window.geometry()), qPrintable(screenTag()));
        const QRect inside = window.rect();
        for (const char* name : {"restartButton", "stopButton", "statusLabel"}) {
            const auto* widget = window.findChild<QWidget*>(name);
            QVERIFY(widget && widget->isVisible());
            QVERIFY2(inside.contains(placeIn(widget, &window)), name);
        }
        const auto* status = window.findChild<QLabel*>("statusLabel");
        QVERIFY(status->width() >= status->sizeHint().width());
        // The smallest window on this screen too.
        window.resize(window.minimumSize());
        // Gives the layout a moment to settle at the new size before the positions are measured.
        QTest::qWait(50);
        for (const char* name : {"restartButton", "stopButton", "statusLabel"}) {
            const auto* widget = window.findChild<QWidget*>(name);
            QVERIFY2(window.rect().contains(placeIn(widget, &window)), name);
        }
        QVERIFY(!test::saveShot(&window, QStringLiteral("shell-%1-smallest").arg(screenTag())).isEmpty());
        // Shorter than the navigation (a screen of 400 pixels): the navigation scrolls, the rest stays.
        window.setMinimumSize(0, 0);
        // The minimum size was lifted first; otherwise Qt would hold the window at its minimum
        // height and the navigation would not need to scroll.
        window.resize(window.width(), 400);
        QTest::qWait(50);
        QCOMPARE(window.height(), 400);
        const auto* scroll = window.findChild<QScrollArea*>("sidebarScroll");
        // A maximum above 0 means that the navigation is taller than its visible part and can be
        // scrolled.
        QVERIFY(scroll && scroll->verticalScrollBar()->maximum() > 0);
        for (const char* name : {"restartButton", "stopButton", "statusLabel"}) {
            const auto* widget = window.findChild<QWidget*>(name);
            QVERIFY2(window.rect().contains(placeIn(widget, &window)), name);
        }
    }

    void everyPageOnThisScreen() {
        AdminApp window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE_WITH_TIMEOUT(statusText(window), QStringLiteral("  Server Running"), 8000);
        for (const QString& key : AdminApp::pageKeys()) {
            window.showPage(key);
            QTest::qWait(300);
            // The screen tag in the name keeps the shots of the different screen processes apart.
            QVERIFY(!test::saveShot(&window, QStringLiteral("shell-%1-%2").arg(screenTag(), key)).isEmpty());
        }
    }

    void theOtherScreensInAProcessOfTheirOwn_data() {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("scale");
        QTest::newRow("laptop 1366 x 768") << "1366x768" << "";
        QTest::newRow("1920 x 1080 at 150 %") << "1920x1080" << "1.5";
    }
    void theOtherScreensInAProcessOfTheirOwn() {
        // The child process inherits this variable, so there the test skips itself instead of
        // starting further children without end.
        if (!qEnvironmentVariableIsEmpty("BW_TEST_SCREEN")) QSKIP("already the process of one screen");
        QFETCH(QString, screen);
        QFETCH(QString, scale);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("BW_TEST_SCREEN", screen);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // The factor leaves the pixels alone and shrinks the logical size: 1920x1080 at 1.5 gives
        // the window 1280x720 to fit into.
        if (!scale.isEmpty()) env.insert("QT_SCALE_FACTOR", scale);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // Starts this same program again, because screen and scale are fixed once the application
        // object exists. The function names limit the child to the tests that depend on the
        // screen.
        child.start(QCoreApplication::applicationFilePath(),
                    {"restartStopAndStatusStayInViewOnThisScreen", "everyPageOnThisScreen", "tabReachesTheSidebarAndShowsAFocusRing"});
        // Two minutes, since the default limit of 30 seconds could be short for three tests that
        // take pictures of every page.
        QVERIFY(child.waitForFinished(120000));
        // Only the child's verdicts: its whole output is too long for a failure message.
        QByteArray verdicts;
        for (const QByteArray& line : child.readAll().split('\n'))
            if (line.startsWith("FAIL") || line.contains("Loc: [") || line.startsWith("   Actual") || line.startsWith("   Expected"))
                verdicts += line + '\n';
        // A crash shows in the exit status and failed tests in the exit code, so both must be
        // good.
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, verdicts.constData());
    }

    void screenshotWithTheServerRunning() {
        AdminApp window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE_WITH_TIMEOUT(statusText(window), QStringLiteral("  Server Running"), 8000);
        QTest::qWait(300);  // let the pages finish their first load
        QVERIFY(!test::saveShot(&window, QStringLiteral("shell")).isEmpty());
        // Each page inside the real window, for people to check the fit.
        for (const QString& key : AdminApp::pageKeys()) {
            // The default shot names carry no screen tag, unlike those of everyPageOnThisScreen,
            // so the two sets do not overwrite each other.
            window.showPage(key);
            QTest::qWait(300);
            QVERIFY(!test::saveShot(&window, QStringLiteral("shell-") + key).isEmpty());
        }
    }

private:
    std::unique_ptr<test::ConsoleServer> m_server;
};

// The offscreen screen is 1920 x 1080 unless BW_TEST_SCREEN names another
// ("1366x768"); QT_SCALE_FACTOR scales it as on a real desktop.
int main(int argc, char** argv) {
    // Must come before QApplication, which picks its platform and screen as it is constructed.
    console::test::useOffscreenScreen(console::test::screenSizeFrom(qEnvironmentVariable("BW_TEST_SCREEN"), QSize(1920, 1080)));
    QApplication app(argc, argv);
    console::test::SettingsSandbox settings;  // no test writes the real user's settings
    ShellTest test;
    // Returns the number of failed tests as the exit code, which the parent process reads in
    // theOtherScreensInAProcessOfTheirOwn.
    return QTest::qExec(&test, argc, argv);
}
#include "shell_test.moc"
