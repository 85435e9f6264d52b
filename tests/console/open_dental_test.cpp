// The OpenDental page against a real server (with the probe bridge plug-in)
// and the throwaway MariaDB of the test services: the request bodies, test /
// save / sync messages, the switch, the status lines and the schedule.
#include "console/panels/appointment_time.h"
#include "console/panels/appointments_view.h"
#include "console/panels/od_bridge_body.h"
#include "console/panels/open_dental_panel.h"
#include "console/toolkit/admin_key.h"
#include "console/toolkit/api.h"
#include "console/toolkit/palette.h"
#include "console/toolkit/theme.h"
#include "console/toolkit/toggle_switch.h"
#include "tests/console/support/console_server.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>

#include <dlfcn.h>

using namespace console;
using bw::test::json;

namespace {

/// Where scripts/test-services/mariadb.sh put the throwaway server.
struct MariaDb {
    // All fields are text, as they come from the environment and go into the form's line edits.
    // Only configureOnServer turns the port into a number.
    QString host, port, user, password, database;
};

std::optional<MariaDb> mariaDbFromEnv() {
    const auto get = [](const char* name) { return qEnvironmentVariable(name); };
    if (get("BW_TEST_MARIADB_PORT").isEmpty() || get("BW_TEST_MARIADB_USER").isEmpty()) return std::nullopt;
    const QString host = get("BW_TEST_MARIADB_HOST");
    const QString database = get("BW_TEST_MARIADB_DATABASE");
    return MariaDb{host.isEmpty() ? QStringLiteral("127.0.0.1") : host, get("BW_TEST_MARIADB_PORT"),
                   get("BW_TEST_MARIADB_USER"), get("BW_TEST_MARIADB_PASSWORD"),
                   database.isEmpty() ? QStringLiteral("opendental") : database};
}

/// The colour of a widget's text as drawn on its window: the pixel farthest
/// from the background.
QColor inkOf(QWidget* widget) {
    // The picture is taken from the window and not from the widget alone, so that the background
    // behind a transparent label is the one really drawn there.
    QWidget* top = widget->window();
    const QImage image = top->grab(QRect(widget->mapTo(top, QPoint(0, 0)), widget->size())).toImage();
    // The corner pixel stands for the background, which holds as long as the text leaves that
    // corner free.
    const QColor background = image.pixelColor(0, 0);
    QColor ink = background;
    // Starting at -1 lets the first pixel count with distance 0, so a widget without any text
    // gives back its background.
    int farthest = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The distance is the sum of the three channel differences: white on black gives 765,
            // a half-grey edge pixel about 384. Smoothed edges lie between text and background, so
            // the farthest pixel is one of full text colour.
            const int d = std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                          std::abs(c.blue() - background.blue());
            if (d > farthest) farthest = d, ink = c;
        }
    return ink;
}

// Allows a total difference of 24 over the three channels, for instance 8 in each, because drawn
// text may miss the palette colour slightly. A difference of 25 in one channel is already too
// much.
bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <= 24;
}

/// A loopback peer that answers every request with one status and JSON body,
/// for a server that answers but refuses (busy, a plug-in missing).
class RefusingPeer : public QTcpServer {
public:
    // No port is given to listen(), so the system picks a free one and url() reports it. Several
    // connections may be waiting when the signal comes, hence the loop.
    RefusingPeer(int status, QByteArray body) : m_status(status), m_body(std::move(body)) {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answerWhenRead(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }

private:
    // A request can arrive in pieces, so the bytes are collected per socket until it is complete.
    // If the blank line is found at 100 and the content length is 20, the answer waits for 100 + 4
    // + 20 = 124 bytes; without a length header 104 are enough.
    void answerWhenRead(QTcpSocket* socket) {
        QByteArray& seen = m_received[socket];
        seen += socket->readAll();
        const qsizetype end = seen.indexOf("\r\n\r\n");
        if (end < 0) return;
        const QRegularExpression length(QStringLiteral("content-length: *(\\d+)"),
                                        QRegularExpression::CaseInsensitiveOption);
        const auto m = length.match(QString::fromLatin1(seen.left(end)));
        if (seen.size() < end + 4 + (m.hasMatch() ? m.captured(1).toInt() : 0)) return;
        // seen refers to this entry, so the entry is removed only after its last use.
        m_received.remove(socket);
        socket->write("HTTP/1.1 " + QByteArray::number(m_status) + " Refused\r\nContent-Type: application/json\r\n"
                      "Content-Length: " + QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n" +
                      m_body);
        // Qt sends what is still waiting to be written before it closes the connection, so the
        // answer is not cut off.
        socket->disconnectFromHost();
    }

    int m_status;
    QByteArray m_body;
    QHash<QTcpSocket*, QByteArray> m_received;
};

const QString PORT_REFUSED = QStringLiteral("✗  Port must be a whole number from 1 to 65535");
const QString NOT_CONFIGURED = QStringLiteral("○  Not configured — enter MySQL credentials below");

/// The probe plug-in the server loaded: holds its polls while a test looks at a sync under way.
class ProbePolls {
public:
    // RTLD_NOLOAD gives a handle only if the library is already in the process. The test therefore
    // reaches the very copy the server uses, with its state, and stops at once if the server has
    // not loaded it.
    ProbePolls() : m_handle(dlopen(BELLWICK_TEST_BINARY_DIR "/test-plugins/od_bridge.so", RTLD_NOW | RTLD_NOLOAD)) {
        if (!m_handle) qFatal("the probe plug-in is not loaded");
        m_hold = reinterpret_cast<int (*)(int)>(dlsym(m_handle, "od_bridge_probe_hold_polls"));
        if (!m_hold) qFatal("the probe has no od_bridge_probe_hold_polls");
    }
    ~ProbePolls() {
        // The polls are released even when a test returns early on a failed check. Otherwise a
        // waiting poll would stay held into the following tests.
        m_hold(0);
        dlclose(m_handle);
    }
    /// Polls wait while held; answers how many are waiting.
    int hold(bool held) { return m_hold(held ? 1 : 0); }

private:
    void* m_handle;
    int (*m_hold)(int) = nullptr;
};

/// A peer that takes MySQL connections and never says a word, as a database
/// host whose server hangs.
class SilentDatabase : public QTcpServer {
public:
    // A MySQL client waits for the server to speak first. Accepting the connection and staying
    // silent therefore makes the connect succeed and the handshake wait. The sockets are children
    // of this server and go with it.
    SilentDatabase() {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) m_held.append(socket);
        });
    }
    QString port() const { return QString::number(serverPort()); }

private:
    QList<QTcpSocket*> m_held;
};

}  // namespace

// One server lives for the whole class, while the page is built anew for each test. init() removes
// the stored settings and cleanup() puts back the console's address and the clock, so a test may
// change all three. Most tests fill fields and press buttons by object name, then wait with a QTRY
// macro, which runs the event loop in which the server's answers reach the page, and at the end
// compare the page with the settings rows in the database.
class OpenDentalTest : public QObject {
    Q_OBJECT

    std::optional<bw::test::scoped_env> m_pluginDir;
    // Declared after the plug-in folder's variable and therefore destroyed before it, so the
    // variable outlasts the server that was started with it.
    std::unique_ptr<test::ConsoleServer> m_server;
    std::optional<MariaDb> m_db;
    std::unique_ptr<QWidget> m_content;
    // Owned by m_content as its child. cleanup() destroys it with the content, and
    // restartConsole() deletes it and puts a new one here.
    OpenDentalPanel* m_panel = nullptr;

    bw::test::running_server& srv() { return m_server->server(); }

    // Finds a widget of the page by its object name. A missing one ends the test program, so
    // callers use the result without a null check. The page may be replaced by restartConsole(),
    // which makes a pointer kept from before invalid.
    template <class T>
    T* child(const char* name) {
        auto* w = m_panel->findChild<T*>(QLatin1String(name));
        if (!w) qFatal("no child %s", name);
        return w;
    }
    QLabel* line(const char* name) { return child<QLabel>(name); }
    QLineEdit* field(const char* name) { return child<QLineEdit>(name); }
    void click(const char* name) { QTest::mouseClick(child<QAbstractButton>(name), Qt::LeftButton); }

    /// Skips (or, under CI, fails) a test that needs the throwaway MariaDB.
    bool needMariaDb() {
        // Qt's skip and fail functions only mark the test when they are called from a helper, so
        // the caller has to return itself when this answers false.
        if (m_db) return true;
        if (bw::test::in_ci()) {
            QTest::qFail("BW_TEST_MARIADB_* not set; run scripts/test-services/mariadb.sh start", __FILE__, __LINE__);
            return false;
        }
        QTest::qSkip("no test MariaDB (eval \"$(scripts/test-services/mariadb.sh start)\")", __FILE__, __LINE__);
        return false;
    }

    void fillForm(const MariaDb& db, const QString& password) {
        field("hostField")->setText(db.host);
        field("portField")->setText(db.port);
        field("databaseField")->setText(db.database);
        field("userField")->setText(db.user);
        field("passwordField")->setText(password);
    }

    // Leaves the password field alone instead of setting it to an empty text, for the test in
    // which an untouched field must keep the stored password.
    void fillFormButPassword(const MariaDb& db) {
        field("hostField")->setText(db.host);
        field("portField")->setText(db.port);
        field("databaseField")->setText(db.database);
        field("userField")->setText(db.user);
    }

    /// A new page, as after a restart of the console.
    void restartConsole() {
        // Deleting the page also takes it out of its parent. The new one needs the size and the
        // short sync interval again, and an explicit show(), because a child added to a window
        // that is already visible stays hidden until then.
        delete m_panel;
        m_panel = new OpenDentalPanel(m_content.get());
        m_panel->resize(m_content->size());
        m_panel->setSyncPollInterval(20);
        m_panel->show();
    }

    /// Stores the reader's settings directly, as another console would.
    void configureOnServer(const MariaDb& db) {
        // Goes to the server directly and past the page, so the form knows nothing of these values
        // until its next refresh.
        const json body{{"host", db.host.toStdString()},         {"port", db.port.toInt()},
                        {"user", db.user.toStdString()},         {"password", db.password.toStdString()},
                        {"database", db.database.toStdString()}, {"poll_interval", 60}};
        QCOMPARE(srv().post("/od_bridge/configure", body, srv().admin_headers()).status, 200);
    }

    json odSettings() {
        auto db = srv().app().db.get_db();
        // The pattern covers both families of names, od_host and the like as well as
        // odbridge_enabled. Comparing the whole result therefore also shows that no other setting
        // was written.
        SQLite::Statement q(db, "SELECT key, value FROM settings WHERE key LIKE 'od%' ORDER BY key");
        json rows = json::object();
        while (q.executeStep()) rows[q.getColumn(0).getString()] = q.getColumn(1).getString();
        return rows;
    }

    QTableWidget* table() { return child<QTableWidget>("appointmentsTable"); }
    // isVisible() is true only if every parent is shown too, and the row count keeps an empty
    // table from passing as a schedule.
    bool tableShown() { return table() && table()->isVisible() && table()->rowCount() > 0; }

private slots:
    // The plug-in folder has to be in the environment before the server starts, because the
    // plug-in is loaded then. The manual clock stands at noon on 14 May 2031, the day for which
    // the test database holds appointments, so "today" does not depend on the real date.
    void initTestCase() {
        applyTheme(*qApp);
        m_pluginDir.emplace("BELLWICK_PLUGIN_DIR", BELLWICK_TEST_BINARY_DIR "/test-plugins");
        // The fixture's schedule day.
        m_server = std::make_unique<test::ConsoleServer>(
            bw::test::server_options{.manual_clock = true, .clock_start = bw::test::local_noon(2031, 5, 14)});
        QVERIFY2(srv().bridge(), "the probe plug-in was not loaded");
        m_db = mariaDbFromEnv();
    }
    void cleanupTestCase() { m_server.reset(); }

    void init() {
        // The rows are removed before the page is built, so each test begins with a server that
        // was never configured.
        srv().app().db.get_db().exec("DELETE FROM settings WHERE key LIKE 'od%'");
        m_content = std::make_unique<QWidget>();
        m_content->resize(960, 740);
        m_panel = new OpenDentalPanel(m_content.get());
        m_panel->resize(m_content->size());
        // The page asks for a running sync's state every 20 ms here, so the sync tests see the end
        // soon after it happens.
        m_panel->setSyncPollInterval(20);
        m_content->show();
    }
    void cleanup() {
        // The page goes first, so that it is no longer there when the console's address changes
        // back. Qt Test calls this after failed and skipped tests as well, which is why the
        // address and the clock are restored here and not at the end of each test.
        m_content.reset();
        setBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server->port()));
        srv().clock().set(bw::test::local_noon(2031, 5, 14));
    }

    // An empty or blank field means the MySQL default 3306, not an error. Otherwise only digits
    // with blanks around them are accepted, from 1 to 65535. The signed row matters because Qt's
    // own number parsing would take "+3306", and the leading zero must not turn the number octal.
    void portField_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("port");  // 0: refused
        QTest::newRow("empty") << "" << 3306;
        QTest::newRow("blanks only") << "   " << 3306;
        QTest::newRow("a port") << "3307" << 3307;
        QTest::newRow("surrounding blanks") << "  13306 " << 13306;
        QTest::newRow("lowest") << "1" << 1;
        QTest::newRow("highest") << "65535" << 65535;
        QTest::newRow("leading zero") << "03306" << 3306;
        QTest::newRow("zero") << "0" << 0;
        QTest::newRow("too high") << "65536" << 0;
        QTest::newRow("far too high") << "99999999999" << 0;
        QTest::newRow("letters") << "mysql" << 0;
        QTest::newRow("negative") << "-3306" << 0;
        QTest::newRow("signed") << "+3306" << 0;
        QTest::newRow("fraction") << "3306.5" << 0;
        QTest::newRow("inner blank") << "33 06" << 0;
    }
    void portField() {
        QFETCH(QString, text);
        QFETCH(int, port);
        const auto parsed = OdBridgeBody::parsePort(text);
        if (port == 0)
            QVERIFY2(!parsed, qPrintable(QString::number(parsed.value_or(-1))));
        else
            QCOMPARE(parsed, std::optional<int>(port));
    }

    void theInitialFormBuildsTheDefaultBodies() {
        // The form's fields come in the order host, port, database, user, password, while the body
        // lists the user before the database. Comparing the dumped text fixes the order of the
        // keys and that the port is a number and not a string.
        const auto body = OdBridgeBody::fromForm({"localhost", "3306", "opendental", "root", ""});
        QVERIFY(body);
        QCOMPARE(QString::fromStdString(body->configuration(false).dump()),
                 QStringLiteral(R"({"host":"localhost","port":3306,"user":"root","password":"","database":"opendental",)"
                                R"("poll_interval":60,"show_provider":true,"auto_alert_on_seated":false,)"
                                R"("auto_clear_on_complete":true,"operatory_map":{},"enabled":false})"));
        // The body for a connection test carries just the five connection values, without the
        // options that a save sends.
        QCOMPARE(QString::fromStdString(body->test().dump()),
                 QStringLiteral(R"({"host":"localhost","port":3306,"user":"root","password":"","database":"opendental"})"));
    }

    void emptyFieldsFallBackAndOnlyThePasswordKeepsItsBlanks() {
        // Blank host, database and user become localhost, opendental and root, and " 3310 " is
        // trimmed to 3310. The password " p w " goes out unchanged, because blanks can be part of
        // a password.
        const auto body = OdBridgeBody::fromForm({"  ", " 3310 ", "", "\t", " p w "});
        QVERIFY(body);
        QCOMPARE(QString::fromStdString(body->configuration(true).dump()),
                 QStringLiteral(R"({"host":"localhost","port":3310,"user":"root","password":" p w ",)"
                                R"("database":"opendental","poll_interval":60,"show_provider":true,)"
                                R"("auto_alert_on_seated":false,"auto_clear_on_complete":true,"operatory_map":{},)"
                                R"("enabled":true})"));
        const auto trimmed = OdBridgeBody::fromForm({" od.local ", "", " od_main ", " reader ", ""});
        QVERIFY(trimmed);
        QCOMPARE(QString::fromStdString(trimmed->test().dump()),
                 QStringLiteral(R"({"host":"od.local","port":3306,"user":"reader","password":"","database":"od_main"})"));
    }

    // A valid date and time is shown as a 12-hour clock time exactly as written: 16:45 with the
    // offset +02:00 stays 4:45 PM and is not moved to another zone. Text that is no valid time is
    // kept if it has 16 characters or fewer. Longer text is cut to the five characters after the
    // date, so "2031-02-30 10:00:00" gives "10:00" without AM.
    void timeCell_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("shown");
        QTest::newRow("database form") << "2031-05-14 09:07:00" << "9:07 AM";
        QTest::newRow("midnight") << "2031-05-14 00:00:00" << "12:00 AM";
        QTest::newRow("half past midnight") << "2031-05-14T00:30" << "12:30 AM";
        QTest::newRow("noon") << "2031-05-14T12:00:00" << "12:00 PM";
        QTest::newRow("afternoon") << "2031-05-14T13:05:59" << "1:05 PM";
        QTest::newRow("last minute") << "2031-05-14 23:59" << "11:59 PM";
        QTest::newRow("fraction and offset kept as written") << "2031-05-14T16:45:00.123456+02:00" << "4:45 PM";
        QTest::newRow("zulu") << "2031-05-14T07:15:00Z" << "7:15 AM";
        QTest::newRow("date alone") << "2031-05-14" << "12:00 AM";
        QTest::newRow("short text") << "tomorrow" << "tomorrow";
        QTest::newRow("sixteen characters") << "2031-05-14 25:61" << "2031-05-14 25:61";
        QTest::newRow("long text cut to HH:MM") << "2031-05-14 25:61:00 x" << "25:61";
        QTest::newRow("impossible date") << "2031-02-30 10:00:00" << "10:00";
        QTest::newRow("empty") << "" << "";
    }
    void timeCell() {
        QFETCH(QString, value);
        QFETCH(QString, shown);
        QCOMPARE(appointmentTimeText(value), shown);
    }

    // Only two codes leave the normal text colour: 2 is dimmed and 5 is shown in the danger
    // colour. Code 0 stands for an appointment without a status code.
    void statusColour_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("colour");
        QTest::newRow("1 Scheduled") << 1 << QString(C::text);
        QTest::newRow("2 Complete") << 2 << QString(C::text2);
        QTest::newRow("3 UnschedList") << 3 << QString(C::text);
        QTest::newRow("4 ASAP") << 4 << QString(C::text);
        QTest::newRow("5 Broken") << 5 << QString(C::danger);
        QTest::newRow("6 Planned") << 6 << QString(C::text);
        QTest::newRow("absent") << 0 << QString(C::text);
    }
    void statusColour() {
        QFETCH(int, code);
        QFETCH(QString, colour);
        QCOMPARE(AppointmentsView::statusColor(code), colour);
    }

    void cellsShowTheirFirstThirtyCharactersAndRowsAlternate() {
        AppointmentsView view;
        const std::string longName(40, 'x');
        // The rows leave out most keys on purpose. A missing value must give an empty cell, as the
        // room in the first row does, and must not stop the drawing.
        view.render(json::array({{{"patient_name", longName}, {"status_code", 5}, {"status", "Broken"}},
                                 {{"patient_name", "Ann"}, {"apt_datetime", "2031-05-14 08:00:00"}}}),
                    "2031-05-14");
        auto* t = view.findChild<QTableWidget*>();
        QVERIFY(t);
        QCOMPARE(t->rowCount(), 2);
        QCOMPARE(t->item(0, 1)->text(), QString(30, 'x'));
        QCOMPARE(t->item(0, 5)->foreground().color(), QColor(C::danger));
        QCOMPARE(t->item(0, 0)->text(), QString());
        QCOMPARE(t->item(1, 4)->text(), QStringLiteral("8:00 AM"));
        QCOMPARE(t->item(0, 0)->background().color(), QColor(C::card));
        QCOMPARE(t->item(1, 0)->background().color(), QColor(C::panel));
        QStringList titles;
        for (int c = 0; c < t->columnCount(); ++c) titles << t->horizontalHeaderItem(c)->text();
        QCOMPARE(titles, QStringList({"Room", "Patient", "Provider", "Procedure", "Time", "Status"}));
    }

    void beforeConfigurationTheStatusSaysSo() {
        // Before refresh() is called the page shows a neutral text. The request runs in the
        // background, so the result can only be awaited and not read right after the call.
        QCOMPARE(line("statusLine")->text(), QStringLiteral("●  Checking…"));
        m_panel->refresh();
        QTRY_COMPARE(line("statusLine")->text(), QStringLiteral("○  Not configured — enter MySQL credentials below"));
        QVERIFY(near(inkOf(line("statusLine")), QColor(C::text2)));
        // 5 s is the interval shown for a server that was never configured; after a save the page
        // shows the 60 s that its request body carries.
        QCOMPARE(line("infoLine")->text(), QStringLiteral("Poll: 5s"));
        QCOMPARE(field("hostField")->text(), QStringLiteral("localhost"));
        QCOMPARE(field("databaseField")->text(), QStringLiteral("opendental"));
    }

    void testConnectionWithAWrongPasswordThenTheRightOne() {
        if (!needMariaDb()) return;
        fillForm(*m_db, QStringLiteral("not-the-password"));
        click("testButton");
        QCOMPARE(line("resultLine")->text(), QStringLiteral("Testing…"));
        // Waits for any answer and not for the expected one, so a wrong text shows up in the
        // checks below instead of as a timeout.
        QTRY_VERIFY(line("resultLine")->text() != QStringLiteral("Testing…"));
        const QString refused = line("resultLine")->text();
        // Only the beginning and the end of the database's message are compared. Between them it
        // names the client's host, which depends on where the test runs.
        QVERIFY2(refused.startsWith(QStringLiteral("✗  Access denied for user '%1'").arg(m_db->user)), qPrintable(refused));
        QVERIFY2(refused.endsWith(QStringLiteral("(using password: YES)")), qPrintable(refused));
        QVERIFY(near(inkOf(line("resultLine")), QColor(C::danger)));

        field("passwordField")->setText(m_db->password);
        click("testButton");
        QTRY_COMPARE(line("resultLine")->text(), QStringLiteral("✓  Connected. 12,345 patients in database."));
        QVERIFY(near(inkOf(line("resultLine")), QColor(C::success)));
        QCOMPARE(odSettings(), json::object());  // a test stores nothing
    }

    void saveWithAWrongPasswordThenTheRightOne() {
        if (!needMariaDb()) return;
        fillForm(*m_db, QStringLiteral("not-the-password"));
        // The blanks go into the field so that the check further down can tell the server's stored
        // host from the text that was typed.
        field("hostField")->setText("  " + m_db->host + " ");
        click("saveButton");
        QTRY_COMPARE(line("resultLine")->text(), QStringLiteral("✓  Saved"));
        QVERIFY(near(inkOf(line("resultLine")), QColor(C::success)));
        // Saving and connecting are separate: the wrong password is stored and reported as saved,
        // and only the status line then tells that the connection fails.
        QTRY_VERIFY(line("statusLine")->text().startsWith(QStringLiteral("○  Connection failed — Access denied")));
        QVERIFY(near(inkOf(line("statusLine")), QColor(C::danger)));
        QCOMPARE(line("infoLine")->text(), QStringLiteral("Poll: 60s"));
        QCOMPARE(field("hostField")->text(), m_db->host);  // the server's stored, trimmed host
        QCOMPARE(odSettings()["od_port"], m_db->port.toStdString());
        QVERIFY(!test::saveShot(m_panel, QStringLiteral("opendental-connection-failed")).isEmpty());

        field("passwordField")->setText(m_db->password);
        click("saveButton");
        QTRY_COMPARE(line("statusLine")->text(),
                     QStringLiteral("●  Connected to %1 / %2").arg(m_db->host, m_db->database));
        QVERIFY(near(inkOf(line("statusLine")), QColor(C::success)));
        QCOMPARE(line("resultLine")->text(), QStringLiteral("✓  Saved"));
        QCOMPARE(field("passwordField")->text(), m_db->password);
    }

    void aRefusedKeyShowsTheServersReason() {
        {
            // The console reads the admin key from the database this variable names. With a file
            // that does not exist and the remembered key forgotten, the next request goes out
            // without a valid key.
            bw::test::scoped_env noKey("BELLWICK_DB", (srv().data_dir() / "missing.db").string());
            adminKeyReader().forget();
            click("testButton");
            QTRY_COMPARE(line("resultLine")->text(), QStringLiteral("✗  Missing or invalid X-BW-Key header."));
            // Test and Save end with the same text here, so the line is emptied first. Otherwise
            // the check after Save could pass on the answer to Test.
            line("resultLine")->clear();
            click("saveButton");
            QTRY_COMPARE(line("resultLine")->text(), QStringLiteral("✗  Missing or invalid X-BW-Key header."));
        }
        // The variable is back by now, but the failed reading may still be remembered. Forgetting
        // it lets the later tests read the real key.
        adminKeyReader().forget();
        QVERIFY(near(inkOf(line("resultLine")), QColor(C::danger)));
        QCOMPARE(odSettings(), json::object());
    }

    void aServerThatDoesNotAnswer() {
        // Nothing listens on this port, so each request fails without an HTTP answer. There is no
        // reason to show, and each action falls back to its own fixed text.
        setBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(bw::test::closed_loopback_port()));
        m_panel->refresh();
        QTRY_COMPARE(line("statusLine")->text(), QStringLiteral("●  Server unreachable"));
        QVERIFY(near(inkOf(line("statusLine")), QColor(C::danger)));
        QCOMPARE(line("infoLine")->text(), QString());
        click("testButton");
        QTRY_COMPARE(line("resultLine")->text(), QStringLiteral("✗  Could not reach server"));
        click("saveButton");
        QTRY_COMPARE(line("resultLine")->text(), QStringLiteral("✗  Save failed"));
        click("syncButton");
        QTRY_COMPARE(line("resultLine")->text(), QStringLiteral("✗  Sync failed"));
        QVERIFY(!tableShown());
    }

    void aServerThatRefusesSaysWhy() {
        // The peer gives the same refusal to every path, so one object covers the status, test,
        // save and sync requests. Each message must carry the server's reason behind its own
        // beginning.
        RefusingPeer peer(503, R"({"detail":"Open Dental requests are busy; try again shortly"})");
        setBaseUrl(peer.url());
        const QString reason = QStringLiteral("Open Dental requests are busy; try again shortly");
        m_panel->refresh();
        QTRY_COMPARE(line("statusLine")->text(), "●  " + reason);
        click("testButton");
        QTRY_COMPARE(line("resultLine")->text(), "✗  " + reason);
        line("resultLine")->clear();
        click("saveButton");
        QTRY_COMPARE(line("resultLine")->text(), "✗  " + reason);
        click("syncButton");
        QTRY_COMPARE(line("resultLine")->text(), "✗  Sync failed — " + reason);
    }

    // The body is not JSON, so no reason can be taken from it. The connection test then names the
    // HTTP status, while the others use the same words as for a server that cannot be reached.
    void aRefusalWithoutAReasonNamesTheStatus() {
        RefusingPeer peer(502, "<html>bad gateway</html>");
        setBaseUrl(peer.url());
        m_panel->refresh();
        QTRY_COMPARE(line("statusLine")->text(), QStringLiteral("●  Server unreachable"));
        click("testButton");
        QTRY_COMPARE(line("resultLine")->text(), QStringLiteral("✗  Server answered HTTP 502"));
        click("saveButton");
        QTRY_COMPARE(line("resultLine")->text(), QStringLiteral("✗  Save failed"));
        click("syncButton");
        QTRY_COMPARE(line("resultLine")->text(), QStringLiteral("✗  Sync failed"));
    }

    void withoutThePlugInSyncSaysWhy() {
        const QString emptyDir = QString::fromStdString((srv().data_dir() / "no-plugins").string());
        QVERIFY(QDir().mkpath(emptyDir));
        bw::test::scoped_env noPlugin("BELLWICK_PLUGIN_DIR", emptyDir.toStdString());
        // Started after the folder variable was changed, so it finds no plug-in. A new
        // ConsoleServer also takes over the console's requests, which is why the click below
        // reaches this one and cleanup() has to set the address back.
        test::ConsoleServer bare;
        // The reason is fetched from the server and not written out here, so the test compares
        // what the page shows with what the server really says.
        const auto direct = bare.server().post("/od_bridge/sync-now", nullptr);
        QCOMPARE(direct.status, 503);
        const QString reason = QString::fromStdString(direct.json_body()["detail"].get<std::string>());
        click("syncButton");
        QTRY_COMPARE(line("resultLine")->text(), "✗  Sync failed — " + reason);
        QVERIFY(near(inkOf(line("resultLine")), QColor(C::danger)));
    }

    void aPortThatIsNoPortIsRefusedAndNothingIsSent_data() {
        QTest::addColumn<QString>("port");
        QTest::newRow("letters") << "abc";
        QTest::newRow("zero") << "0";
        QTest::newRow("too high") << "70000";
        QTest::newRow("inner blank") << "33 06";
    }
    void aPortThatIsNoPortIsRefusedAndNothingIsSent() {
        QFETCH(QString, port);
        field("portField")->setText(port);
        for (const char* button : {"testButton", "saveButton"}) {
            line("resultLine")->clear();
            click(button);
            // Compared at once without waiting, because the page refuses the port itself before
            // any request. A wait would also accept a refusal that came back from the server.
            QCOMPARE(line("resultLine")->text(), PORT_REFUSED);
        }
        QVERIFY(near(inkOf(line("resultLine")), QColor(C::danger)));
        // A request made afterwards is answered, and nothing was stored.
        m_panel->refresh();
        QTRY_COMPARE(line("statusLine")->text(), NOT_CONFIGURED);
        QCOMPARE(odSettings(), json::object());
        // The switch (on while never stored) sends no form, so a port that is no port does not hold it up.
        click("autoSyncSwitch");
        // The switch begins on, so one click stores false, although the port field still holds the
        // refused text.
        QTRY_COMPARE(odSettings(), json({{"odbridge_enabled", "false"}}));
    }

    void theSwitchSendsOnlyItsStateAndIsShownAtEveryStart() {
        auto* toggle = child<ToggleSwitch>("autoSyncSwitch");
        m_panel->refresh();
        QTRY_COMPARE(line("statusLine")->text(), NOT_CONFIGURED);
        QVERIFY2(toggle->isChecked(), "never stored: on, as the plug-in polled before the switch was kept");
        click("autoSyncSwitch");
        QTRY_COMPARE(odSettings(), json({{"odbridge_enabled", "false"}}));
        // These values are typed but not saved. The comparison after the next click expects a
        // single stored key, so it would fail if the switch sent any part of the form along.
        fillForm({"db.example", "3310", "reader", "", "od_main"}, QStringLiteral("typed, never saved"));
        click("autoSyncSwitch");
        QVERIFY(toggle->isChecked());
        QTRY_COMPARE(odSettings(), json({{"odbridge_enabled", "true"}}));
        QCOMPARE(srv().get("/od_bridge/status", srv().admin_headers()).json_body()["enabled"], true);

        // A console started afresh shows the stored state.
        restartConsole();
        toggle = child<ToggleSwitch>("autoSyncSwitch");
        // A new page shows its switch as off until the first answer arrives, so the change to on
        // below can only come from the stored state.
        QVERIFY(!toggle->isChecked());
        m_panel->refresh();
        QTRY_VERIFY(toggle->isChecked());
        toggle->setFocus();
        QTest::keyClick(toggle, Qt::Key_Space);  // the keyboard flips it as a click does
        QVERIFY(!toggle->isChecked());
        QTRY_COMPARE(odSettings(), json({{"odbridge_enabled", "false"}}));
        restartConsole();
        m_panel->refresh();
        QTRY_COMPARE(line("statusLine")->text(), NOT_CONFIGURED);
        QVERIFY(!child<ToggleSwitch>("autoSyncSwitch")->isChecked());
    }

    void aSwitchTheServerRefusesGoesBack() {
        bw::test::scoped_env noKey("BELLWICK_DB", (srv().data_dir() / "missing.db").string());
        adminKeyReader().forget();
        click("autoSyncSwitch");
        QTRY_COMPARE(line("resultLine")->text(),
                     QStringLiteral("✗  Auto-sync not changed — Missing or invalid X-BW-Key header."));
        // Without a refresh the switch starts off and the click turns it on. After the refusal it
        // has to be off again, so that it does not show a state the server never took.
        QVERIFY(!child<ToggleSwitch>("autoSyncSwitch")->isChecked());
        adminKeyReader().forget();
        QCOMPARE(odSettings(), json::object());
    }

    void theStoredPasswordStaysUnlessOneIsTypedOrCleared() {
        if (!needMariaDb()) return;
        fillForm(*m_db, m_db->password);
        click("saveButton");
        QTRY_COMPARE(line("statusLine")->text(),
                     QStringLiteral("●  Connected to %1 / %2").arg(m_db->host, m_db->database));
        // The password as it is stored, taken as it is. Comparing it later shows whether a save or
        // the switch has replaced it.
        const std::string sealed = odSettings()["od_password"];

        // After a restart the field is empty and says a password is stored.
        restartConsole();
        m_panel->refresh();
        QTRY_COMPARE(field("passwordField")->placeholderText(), QStringLiteral("stored — type to change"));
        QCOMPARE(field("passwordField")->text(), QString());
        click("autoSyncSwitch");
        QTRY_COMPARE(odSettings()["odbridge_enabled"], "false");
        QCOMPARE(odSettings()["od_password"], sealed);
        // Saving other fields and testing keep and use the stored password.
        restartConsole();
        // The password field stays untouched on a new page. The successful connection test that
        // follows is possible only because the stored password is used in its place.
        fillFormButPassword(*m_db);
        click("testButton");
        QTRY_COMPARE(line("resultLine")->text(), QStringLiteral("✓  Connected. 12,345 patients in database."));
        click("saveButton");
        QTRY_COMPARE(line("resultLine")->text(), QStringLiteral("✓  Saved"));
        QTRY_COMPARE(line("statusLine")->text(),
                     QStringLiteral("●  Connected to %1 / %2").arg(m_db->host, m_db->database));
        QCOMPARE(odSettings()["od_password"], sealed);

        // Clearing on purpose stores an empty password (Return on the button, as a click).
        field("passwordField")->setText(QStringLiteral("typed"));
        child<QAbstractButton>("clearPasswordButton")->setFocus();
        // Clearing is an act of its own and differs from leaving the field empty: the placeholder
        // stops promising a stored password even before the save.
        QTest::keyClick(child<QAbstractButton>("clearPasswordButton"), Qt::Key_Return);
        QCOMPARE(field("passwordField")->text(), QString());
        QCOMPARE(field("passwordField")->placeholderText(), QStringLiteral("(blank if none)"));
        click("saveButton");
        QTRY_VERIFY(line("statusLine")->text().startsWith(QStringLiteral("○  Connection failed — Access denied")));
        // The database itself says that no password was given, which proves that the empty one was
        // stored and used instead of the old one.
        QVERIFY(line("statusLine")->text().contains(QStringLiteral("using password: NO")));
        QCOMPARE(field("passwordField")->placeholderText(), QStringLiteral("(blank if none)"));
    }

    void typedFieldsSurviveAReload() {
        configureOnServer({"db.stored", "3306", "reader", "pw", "od_stored"});
        m_panel->refresh();
        QTRY_COMPARE(field("hostField")->text(), QStringLiteral("db.stored"));
        QCOMPARE(field("databaseField")->text(), QStringLiteral("od_stored"));
        for (const char* name : {"hostField", "portField", "databaseField"}) field(name)->clear();
        // Sent as key presses, because a line edit then emits textEdited as it does for a person
        // typing. setText() emits only textChanged.
        QTest::keyClicks(field("hostField"), QStringLiteral("db.typed"));
        QTest::keyClicks(field("portField"), QStringLiteral("3311"));
        QTest::keyClicks(field("databaseField"), QStringLiteral("od_typed"));
        // Emptied so that the wait below needs the answer to this second refresh. The text of the
        // first one begins the same way and would pass at once.
        line("statusLine")->clear();
        m_panel->refresh();
        QTRY_VERIFY(line("statusLine")->text().startsWith(QStringLiteral("○  Connection failed")));
        QCOMPARE(field("hostField")->text(), QStringLiteral("db.typed"));
        QCOMPARE(field("portField")->text(), QStringLiteral("3311"));
        QCOMPARE(field("databaseField")->text(), QStringLiteral("od_typed"));
        // Once saved, the server's values are shown again.
        click("saveButton");
        QTRY_COMPARE(line("resultLine")->text(), QStringLiteral("✓  Saved"));
        QCOMPARE(odSettings()["od_host"], "db.typed");
        // The save has ended the editing, so a change made from elsewhere must now show up in the
        // fields. Before the save the same refresh left the typed values alone.
        configureOnServer({"db.elsewhere", "3306", "reader", "pw", "od_elsewhere"});
        m_panel->refresh();
        QTRY_COMPARE(field("hostField")->text(), QStringLiteral("db.elsewhere"));
        QCOMPARE(field("databaseField")->text(), QStringLiteral("od_elsewhere"));
    }

    void aDatabaseThatDoesNotAnswerIsNamed() {
        SilentDatabase silent;
        fillForm({"127.0.0.1", silent.port(), "reader", "", "opendental"}, QStringLiteral("pw"));
        click("testButton");
        // The message speaks of 5 s, which leaves little or no room in the usual QTRY time limit,
        // so this wait is given 20 s.
        QTRY_VERIFY_WITH_TIMEOUT(line("resultLine")->text() != QStringLiteral("Testing…"), 20000);
        QCOMPARE(line("resultLine")->text(),
                 QStringLiteral("✗  The Open Dental database at 127.0.0.1:%1 did not answer within 5 s").arg(silent.port()));
        QVERIFY(near(inkOf(line("resultLine")), QColor(C::danger)));
        QVERIFY(!test::saveShot(m_panel, QStringLiteral("opendental-no-answer")).isEmpty());
    }

    void serverTextsAreShownAsText() {
        // Read as rich text, this would draw a coloured table in a large font. It is sent as host
        // and database name and as the server's reason, so that the different places where the
        // page shows server text are covered.
        const QString html = QStringLiteral("<table bgcolor=red><font size=7>SERVER COMPROMISED");
        configureOnServer({html, "3306", "reader", "pw", html});
        m_panel->refresh();
        QTRY_VERIFY(line("statusLine")->text().startsWith(QStringLiteral("○  Connection failed — ")));
        for (const char* name : {"statusLine", "infoLine", "resultLine"})
            QCOMPARE(line(name)->textFormat(), Qt::PlainText);
        QCOMPARE(field("hostField")->text(), html);
        AppointmentsView view;
        view.render(json::array(), html);
        QCOMPARE(view.findChild<QLabel*>(QStringLiteral("appointmentsEmpty"))->textFormat(), Qt::PlainText);
        // A reason the server gives is shown as the characters it is made of.
        RefusingPeer peer(503, QByteArray::fromStdString(json{{"detail", html.toStdString()}}.dump()));
        setBaseUrl(peer.url());
        m_panel->refresh();
        QTRY_COMPARE(line("statusLine")->text(), QStringLiteral("●  ") + html);
        click("testButton");
        QTRY_COMPARE(line("resultLine")->text(), QStringLiteral("✗  ") + html);
        QLabel* result = line("resultLine");
        // As plain text the string needs less than three lines of the label's own font. Drawn as
        // markup, the large font would make the label taller, so this checks the drawing and not
        // just the format setting.
        QVERIFY2(result->sizeHint().height() < 3 * QFontMetrics(result->font()).height(),
                 qPrintable(QString::number(result->sizeHint().height())));
    }

    void theSwitchIsHonouredByThePlugIn() {
        // The real plug-in, polling every 50 ms, against a database port where nobody listens:
        // a scheduled poll logs that it cannot read the schedule, a skipped one says nothing.
        const auto install = srv().data_dir() / "real-plugin" / "bin";
        std::filesystem::create_directories(install);
        std::ofstream(install / "bellwick.cfg") << "ODBRIDGE_POLL_INTERVAL_MS=50\n";
        // Set before the server below starts, so that one loads the real plug-in while the shared
        // server keeps the probe. The configuration file with the 50 ms interval also has to be in
        // place by then.
        bw::test::scoped_env realPlugin("BELLWICK_PLUGIN_DIR", BELLWICK_TEST_BINARY_DIR);
        test::ConsoleServer real({.install_dir = install});
        QVERIFY2(real.server().bridge(), "the plug-in did not load");
        const json body{{"host", "127.0.0.1"}, {"port", bw::test::closed_loopback_port()}, {"user", "reader"}};
        QCOMPARE(real.server().post("/od_bridge/configure", body, real.server().admin_headers()).status, 200);
        QCOMPARE(real.server().post("/od_bridge/auto-sync", json{{"enabled", false}}, real.server().admin_headers()).status,
                 200);
        const char* outage = "cannot read the Open Dental schedule";

        restartConsole();
        m_panel->refresh();
        QTRY_VERIFY(line("statusLine")->text().startsWith(QStringLiteral("○  Connection failed")));
        QVERIFY(!child<ToggleSwitch>("autoSyncSwitch")->isChecked());
        QTest::qWait(500);  // ten poll intervals
        // No outage in the log after ten intervals means that the scheduled polls were really
        // skipped. Had one run, it would have met the closed port and logged it.
        QCOMPARE(real.server().log_count(outage), 0u);

        click("autoSyncSwitch");
        QTRY_COMPARE(real.server().log_count(outage), 1u);
        QVERIFY(child<ToggleSwitch>("autoSyncSwitch")->isChecked());

        // Off again, Sync Now still polls when asked.
        click("autoSyncSwitch");
        // Waits until the server itself reports the switch as off, so the failure shown next comes
        // from the poll that Sync Now asks for and not from the schedule.
        QTRY_COMPARE(real.server().get("/od_bridge/status", real.server().admin_headers()).json_body()["enabled"], false);
        click("syncButton");
        QTRY_VERIFY2(line("resultLine")->text().startsWith(
                         QStringLiteral("✗  Sync failed — Can't connect to server on '127.0.0.1'")),
                     qPrintable(line("resultLine")->text()));
        // A sync on request must not switch the automatic one back on.
        QVERIFY(!child<ToggleSwitch>("autoSyncSwitch")->isChecked());
    }

    void theScheduleOfTheDay() {
        if (!needMariaDb()) return;
        configureOnServer(*m_db);
        m_content->resize(960, 1040);
        m_panel->resize(m_content->size());
        fillForm(*m_db, QString());
        m_panel->refresh();
        QTRY_VERIFY(tableShown());
        QTRY_VERIFY(line("statusLine")->text().startsWith(QStringLiteral("●  Connected")));

        // The rows come in order of time. The two long procedures end after 30 characters, as in
        // "Composite resin, two surfaces,". The French one shows that characters are counted and
        // not UTF-8 bytes, since its accented letters take two bytes each.
        const QStringList expected[] = {
            {"Op 3", "Alice Smith", "DOC1", "Ex, Pro, 2BW", "8:00 AM", "Scheduled"},
            {"Op 7", "Zoë Núñez", "HYG1", "Composite resin, two surfaces,", "9:30 AM", "Complete"},
            {"Op 1", "Carol Lee", "", "", "11:15 AM", "ASAP"},
            {"Op 12", "Eve Quinn", "DOC1", "Céramique, couronne complète s", "1:45 PM", "Planned"},
        };
        const QString statusColours[] = {C::text, C::text2, C::text, C::text};
        QTableWidget* t = table();
        QCOMPARE(t->rowCount(), int(std::size(expected)));
        for (int r = 0; r < t->rowCount(); ++r) {
            QStringList shown;
            for (int c = 0; c < t->columnCount(); ++c) shown << t->item(r, c)->text();
            QCOMPARE(shown, expected[r]);
            QCOMPARE(t->item(r, 5)->foreground().color(), QColor(statusColours[r]));
            QCOMPARE(t->item(r, 1)->foreground().color(), QColor(C::text));
            QCOMPARE(t->item(r, 2)->foreground().color(), QColor(C::text2));
        }
        // Empties the result line for the picture taken next; nothing is checked on it afterwards.
        line("resultLine")->setText(QString());
        QVERIFY(!test::saveShot(m_panel, QStringLiteral("opendental")).isEmpty());
    }

    void aDayWithoutAppointmentsSaysSo() {
        if (!needMariaDb()) return;
        configureOnServer(*m_db);
        // Only the server's clock moves, to a day for which the database has no appointments. The
        // date in the message therefore shows that the page takes "today" from the server and not
        // from this computer.
        srv().clock().set(bw::test::local_noon(2031, 5, 20));
        click("refreshButton");
        auto* empty = m_panel->findChild<QLabel*>(QStringLiteral("appointmentsEmpty"));
        QVERIFY(empty);
        QTRY_COMPARE(empty->text(),
                 QStringLiteral("No appointments for today (2031-05-20) — bridge may not be configured or connected."));
    }

    void syncNowTriggersThePluginAndReloadsTheSchedule() {
        if (!needMariaDb()) return;
        configureOnServer(*m_db);
        QVERIFY(!tableShown());
        ProbePolls polls;
        // The polls are held before the click, so the sync cannot finish before the test has
        // looked at the state in between.
        polls.hold(true);
        click("syncButton");
        QTRY_COMPARE(line("resultLine")->text(), QStringLiteral("✓  Sync triggered"));
        QVERIFY(near(inkOf(line("resultLine")), QColor(C::success)));
        // Calling hold(true) again changes nothing but gives the number of waiting polls. Once it
        // is 1, the sync has reached the plug-in and is stuck there.
        QTRY_COMPARE(polls.hold(true), 1);
        // At an interval of 20 ms the page asks about five times in this while. None of the
        // answers may turn "triggered" into "finished" or bring up the table early.
        QTest::qWait(100);  // several status polls while the sync is under way
        QCOMPARE(line("resultLine")->text(), QStringLiteral("✓  Sync triggered"));
        QVERIFY(!tableShown());
        polls.hold(false);
        QTRY_COMPARE(line("resultLine")->text(), QStringLiteral("✓  Sync finished"));
        QTRY_VERIFY(tableShown());
        QCOMPARE(table()->rowCount(), 4);
    }

    void aFailedSyncIsShownAsFailed() {
        // The probe runs in this process and so sees the variable. It is removed again at the end
        // of the test, so later polls are not refused.
        bw::test::scoped_env failing("OD_BRIDGE_PROBE_FAIL", "poll_once");
        click("syncButton");
        QTRY_COMPARE(line("resultLine")->text(), QStringLiteral("✗  Sync failed — probe refused poll_once"));
        QVERIFY(near(inkOf(line("resultLine")), QColor(C::danger)));
    }
};

QTEST_MAIN(OpenDentalTest)
#include "open_dental_test.moc"
