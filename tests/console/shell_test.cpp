// The administration window's shell: sidebar, page switching, server state
// display and the Restart / Stop buttons, against a real server in the process.
#include "console/shell/admin_app.h"
#include "console/shell/nav_button.h"
#include "console/toolkit/api.h"
#include "console/toolkit/page.h"
#include "console/toolkit/palette.h"
#include "console/toolkit/theme.h"
#include "tests/console/support/console_server.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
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
    int refreshes = 0;
};

/// Answers every request with 200 and counts them: shows how many status checks ran.
class HealthCounter : public QObject {
public:
    HealthCounter() {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray request = socket->readAll();
                    if (!request.contains("\r\n\r\n")) return;
                    if (request.startsWith("GET /health ")) ++hits;  // pages load their own data too
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    int hits = 0;

private:
    QTcpServer m_server;
};

QString statusText(AdminApp& window) { return window.findChild<QLabel*>("statusLabel")->text(); }
QString dotStyle(AdminApp& window) { return window.findChild<QLabel*>("statusDot")->styleSheet(); }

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

class ShellTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        applyTheme(*qApp);
        m_server = std::make_unique<test::ConsoleServer>();
    }
    void cleanupTestCase() { m_server.reset(); }
    void init() { setBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server->port())); }

    void windowTitleSizesAndSidebar() {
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
        options.timings.afterActionMs = 600;
        options.stopServer = [&] {
            ++stops;
            stopping = std::thread([this] { m_server->server().stop(); });
        };
        AdminApp window(options);
        QCOMPARE(statusText(window), QStringLiteral("  Connecting…"));
        QVERIFY(dotStyle(window).contains(C::success));
        QTRY_COMPARE_WITH_TIMEOUT(statusText(window), QStringLiteral("  Server Running"), 8000);
        QVERIFY(dotStyle(window).contains(C::success));

        QTest::mouseClick(window.findChild<QPushButton*>("stopButton"), Qt::LeftButton);
        QCOMPARE(stops.load(), 1);
        QCOMPARE(statusText(window), QStringLiteral("  Server Running"));  // not before the wait
        QTRY_COMPARE_WITH_TIMEOUT(statusText(window), QStringLiteral("  Server Offline"), 4000);
        QVERIFY(dotStyle(window).contains(C::danger));
        stopping.join();
        m_server->server().start();
    }

    void offlineWhenNothingAnswers() {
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
        options.timings.afterActionMs = 200;
        options.restartServer = [&] { ++restarts; };
        AdminApp window(options);
        QTRY_COMPARE_WITH_TIMEOUT(counter.hits, 1, 4000);  // the check at construction

        auto* restart = window.findChild<QPushButton*>("restartButton");
        for (int i = 0; i < 3; ++i) QTest::mouseClick(restart, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(restarts.load(), 3, 4000);
        QTRY_VERIFY_WITH_TIMEOUT(counter.hits >= 4, 4000);  // one extra check per press

        const int before = counter.hits;
        QTest::qWait(3500);
        // One 1-second cycle gives three or four checks here; a cycle per press would give twelve.
        const int regular = counter.hits - before;
        QVERIFY2(regular >= 2 && regular <= 5, qPrintable(QString::number(regular)));
    }

    void restartWithoutAHostSaysSoInTheStatusLine() {
        AdminApp window;
        QTRY_COMPARE_WITH_TIMEOUT(statusText(window), QStringLiteral("  Server Running"), 8000);
        QTest::mouseClick(window.findChild<QPushButton*>("restartButton"), Qt::LeftButton);
        QCOMPARE(statusText(window), QStringLiteral("  Server not controlled here"));
        QTest::mouseClick(window.findChild<QPushButton*>("stopButton"), Qt::LeftButton);
        QCOMPARE(statusText(window), QStringLiteral("  Server not controlled here"));
    }

    void hostActionsThatFailAreLoggedAsWarnings() {
        AdminAppOptions options;
        options.timings.afterActionMs = 100;
        options.restartServer = [] { throw std::runtime_error("restart refused"); };
        options.stopServer = [] { throw std::runtime_error("stop refused"); };
        AdminApp window(options);
        QTRY_COMPARE_WITH_TIMEOUT(statusText(window), QStringLiteral("  Server Running"), 8000);
        QTest::mouseClick(window.findChild<QPushButton*>("restartButton"), Qt::LeftButton);
        QTest::mouseClick(window.findChild<QPushButton*>("stopButton"), Qt::LeftButton);
        auto& server = m_server->server();
        QTRY_VERIFY_WITH_TIMEOUT(server.log_contains("WARNING:console:Restart failed: restart refused"), 3000);
        QVERIFY(server.log_contains("WARNING:console:Stop failed: stop refused"));
        QTest::qWait(300);
        QCOMPARE(statusText(window), QStringLiteral("  Server Running"));  // nothing else changes
    }

    void everyShowingRefreshesThePage() {
        std::map<QString, CountingPage*> pages;
        AdminAppOptions options = countingPages(pages);
        options.openTo = QStringLiteral("users");
        AdminApp window(options);
        QCOMPARE(pages.size(), std::size_t(8));
        QCOMPARE(pages["users"]->refreshes, 1);  // the first page at start
        QCOMPARE(pages["rooms"]->refreshes, 0);

        QTest::mouseClick(window.navButton("alerts"), Qt::LeftButton);
        QCOMPARE(window.activePage(), QStringLiteral("alerts"));
        QCOMPARE(pages["alerts"]->refreshes, 1);
        QVERIFY(window.navButton("alerts")->isActive());
        QVERIFY(!window.navButton("users")->isActive());
        QVERIFY(!pages["users"]->isVisibleTo(&window));
        QVERIFY(pages["alerts"]->isVisibleTo(&window));

        QTest::mouseClick(window.navButton("alerts"), Qt::LeftButton);  // the page already shown
        QCOMPARE(pages["alerts"]->refreshes, 2);
        QTest::mouseClick(window.navButton("users"), Qt::LeftButton);
        QCOMPARE(pages["users"]->refreshes, 2);
    }

    void devicesPageRefreshesOnItsCycleOnlyWhileActive() {
        std::map<QString, CountingPage*> pages;
        AdminAppOptions options = countingPages(pages);
        options.timings.devicesRefreshMs = 100;
        AdminApp window(options);
        QTest::qWait(350);
        QCOMPARE(pages["devices"]->refreshes, 0);

        QTest::mouseClick(window.navButton("devices"), Qt::LeftButton);
        QCOMPARE(pages["devices"]->refreshes, 1);
        window.hide();  // the cycle runs while the window is hidden too
        QTRY_VERIFY_WITH_TIMEOUT(pages["devices"]->refreshes >= 3, 4000);

        window.showPage(QStringLiteral("rooms"));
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
        const auto top = [&](const QWidget* w) { return w->mapTo(&window, QPoint(0, 0)).y(); };
        const auto bottom = [&](const QWidget* w) { return top(w) + w->height(); };
        const QWidget* lastNav = window.navButton(AdminApp::pageKeys().constLast());
        const auto* restart = window.findChild<QPushButton*>(QStringLiteral("restartButton"));
        const auto* status = window.findChild<QLabel*>(QStringLiteral("statusLabel"));
        QVERIFY(lastNav && restart && status);
        QCOMPARE(lastNav->height(), 42);
        QCOMPARE(restart->height(), 34);
        QVERIFY2(bottom(lastNav) < top(restart), qPrintable(QStringLiteral("%1 / %2").arg(bottom(lastNav)).arg(top(restart))));
        QVERIFY2(bottom(status) <= window.height(), qPrintable(QString::number(bottom(status))));
        QVERIFY(status->width() >= status->sizeHint().width());
        QVERIFY(!test::saveShot(&window, QStringLiteral("shell-smallest")).isEmpty());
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
            window.showPage(key);
            QTest::qWait(300);
            QVERIFY(!test::saveShot(&window, QStringLiteral("shell-") + key).isEmpty());
        }
    }

private:
    std::unique_ptr<test::ConsoleServer> m_server;
};

QTEST_MAIN(ShellTest)
#include "shell_test.moc"
