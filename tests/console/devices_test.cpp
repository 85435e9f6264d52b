// The devices page against a real server: rows from registered screens, the
// admin stream's badge through a server restart, offline flicker and Ping.
#include "console/pages/admin_stream.h"
#include "console/pages/device_presentation.h"
#include "console/pages/device_row.h"
#include "console/pages/devices_panel.h"
#include "console/toolkit/admin_key.h"
#include "console/toolkit/api.h"
#include "console/toolkit/palette.h"
#include "console/toolkit/theme.h"
#include "server/hub/heartbeat.h"
#include "tests/console/support/console_server.h"
#include "tests/support/staff_clients.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

#include <ctime>

using namespace console;
using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

namespace {

// Style sheet colours reach the palette only when the widget is polished, so that is forced first;
// otherwise a fresh label could report its colour from before styling. Lower case makes the result
// comparable with lower().
QString textColor(QWidget* widget) {
    widget->ensurePolished();
    return widget->palette().color(widget->foregroundRole()).name(QColor::HexRgb).toLower();
}

// The palette constants may be written in capitals, so both sides of a comparison are brought to
// lower case.
QString lower(const char* color) { return QString::fromLatin1(color).toLower(); }

// A screen connected to the hub under a name, as a tablet registers itself.
std::unique_ptr<bw::test::ws_client> registerScreen(bw::test::running_server& server, const std::string& deviceId,
                                                    const std::string& name, const std::string& room) {
    auto screen = server.connect_ws("/ws");
    // Waits for the server's greeting before registering, so that the REGISTER does not overtake
    // the start of the connection.
    screen->next_event("INIT");
    screen->send_json({{"event", "REGISTER"}, {"device_id", deviceId}, {"device_name", name}, {"room_name", room}});
    // Sending only hands the message over. Polling the list until both id and name appear makes
    // sure the device exists before the test goes on.
    const bool listed = bw::test::eventually([&] {
        for (const auto& entry : server.get("/devices").json_body())
            if (entry["device_id"] == deviceId && entry["device_name"] == name) return true;
        return false;
    });
    // Aborts the whole run. A QVERIFY would merely leave this helper, and the test would continue
    // without its screen.
    if (!listed) qFatal("screen %s never registered", deviceId.c_str());
    return screen;
}

// Answers the next PING the screen receives, after `delay` on the server's
// manual clock, and waits until the server has taken the PONG.
void answerPing(bw::test::running_server& server, bw::test::ws_client& screen, const std::string& deviceId,
                std::chrono::microseconds delay) {
    if (!screen.next_event("PING")) qFatal("no PING arrived");
    // The clock moves after the PING has arrived and before the PONG is sent, so the server
    // measures at least this delay as latency, independent of real time.
    server.clock().advance(delay);
    screen.send_json({{"event", "PONG"}});
    // Needs both signs: the device is online and has a latency. A device not in the list yet
    // counts as not ready, so the polling goes on.
    const bool taken = bw::test::eventually([&] {
        for (const auto& entry : server.get("/devices").json_body())
            if (entry["device_id"] == deviceId) return entry["status"] == "online" && !entry["latency_ms"].is_null();
        return false;
    });
    if (!taken) qFatal("PONG of %s not taken", deviceId.c_str());
}

// Lets `silence` pass on the server's clock and runs a heartbeat tick, until
// the device is offline (a registration still in flight refreshes its last sign of life).
void goSilent(bw::test::running_server& server, const std::string& deviceId, std::chrono::seconds silence) {
    // The whole step is repeated on each attempt: advance the clock, tick, look. The clock may
    // therefore move by more than one `silence` in total, so tests should not calculate with an
    // exact time afterwards but read the server's clock.
    const bool offline = bw::test::eventually([&] {
        server.clock().advance(silence);
        // The heartbeat belongs to the server's loop, so the tick is run there and not on the
        // test's thread.
        server.on_loop([&] { server.app().heartbeat.tick(); });
        for (const auto& entry : server.get("/devices").json_body())
            if (entry["device_id"] == deviceId) return entry["status"] == "offline";
        return false;
    });
    if (!offline) qFatal("%s never went offline", deviceId.c_str());
}

// The number of admin stream subscribers, read on the server's loop.
std::size_t subscribers(bw::test::running_server& server) {
    std::size_t count = 0;
    // The lambda writes to a local variable by reference, so this relies on on_loop returning only
    // after the lambda has run.
    server.on_loop([&] { count = server.app().heartbeat.subscriber_count(); });
    return count;
}

QStringList texts(const QList<QLabel*>& labels) {
    QStringList out;
    for (const QLabel* label : labels) out << label->text();
    return out;
}

// A page in a content area of the window's default size.
struct ShownPanel {
    // The panel gets the address of content, which is constructed first because it is declared
    // first.
    explicit ShownPanel(AdminStream::Timing timing = {}) : panel(&content, timing) {
        content.resize(960, 700);
        // Without a layout the panel does not follow its parent, so the size is set by hand here
        // and again in the tests that resize the window.
        panel.resize(content.size());
        content.show();
    }
    // Gives null when no such label exists; tests use that to wait for a label to appear or to
    // vanish.
    QLabel* child(const char* name) { return panel.findChild<QLabel*>(QString::fromLatin1(name)); }
    // In the order shown, top to bottom (rows are made as devices come and then moved).
    QList<QLabel*> all(const char* name) {
        QList<QLabel*> labels = panel.findChildren<QLabel*>(QString::fromLatin1(name));
        // findChildren returns the labels in the order of the child tree, which need not be the
        // order on screen. Sorting by height within the panel makes index 0 the top row for each
        // kind of cell.
        std::stable_sort(labels.begin(), labels.end(), [this](QLabel* a, QLabel* b) {
            return a->mapTo(&panel, QPoint()).y() < b->mapTo(&panel, QPoint()).y();
        });
        return labels;
    }
    QString badge() { return child("badgeSymbol")->text() + child("badgeText")->text(); }
    // A cell of row `row` as now on show (renders replace the rows); empty while there is no such row.
    QString cell(const char* name, int row) {
        // QList::value gives a null pointer for an index outside the list, so a QTRY comparison
        // can keep polling while the rows are not there yet.
        QLabel* label = all(name).value(row);
        return label ? label->text() : QString();
    }
    QString statusColor(int row) {
        QLabel* status = all("deviceStatus").value(row);
        return status ? textColor(status) : QString();
    }

    // The order of these two members matters. The panel is destroyed first and detaches from its
    // parent; the other way round, content would try to delete a child that was not created with
    // new.
    QWidget content;
    DevicesPanel panel;
};

// console::api whose answers wait until the test hands them on, oldest first or in any order.
struct HeldAnswers {
    QList<std::function<void()>> answers;

    // The function it returns refers to this object, which must still exist when an answer comes
    // in.
    ApiCall call() {
        return [this](const QString& method, const QString& path, ApiOptions options, QObject* receiver,
                      std::function<void(ApiResult)> done) {
            // The request goes to the server at once and only the answer is kept back. Each held
            // answer therefore describes the server as it was when it replied, however late it is
            // handed on.
            api(method, path, std::move(options), receiver, [this, done = std::move(done)](ApiResult result) {
                answers.append([done, result] { done(result); });
            });
        };
    }
    // The answer stays in the list, so indexes keep their meaning and the size of the list counts
    // the answers received so far.
    void handOn(int index) { answers.at(index)(); }
};

// Short waits, so that several failed attempts and a reconnection fit into a test. With the
// default timing the first retry alone comes after 2 s.
constexpr AdminStream::Timing quickRetries{50ms, 200ms, 2000ms};

}  // namespace

class DevicesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // A zone away from UTC, so "Last Seen" shows that it is the PC's own time.
        qputenv("TZ", "Asia/Kolkata");
        // Makes the C library read TZ again. It has to happen before the tests that expect local
        // times, which lie 5 hours 30 minutes ahead of UTC.
        tzset();
        applyTheme(*qApp);
    }

    void latencyCells_data() {
        // The value is given as JSON text, so one column can hold null, a number or a string in
        // quotes.
        QTest::addColumn<QString>("latency");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("color");
        QTest::newRow("null") << "null" << "—" << lower(C::text2);
        // Zero counts as no measurement and gets the same dash as null.
        QTest::newRow("zero") << "0" << "—" << lower(C::text2);
        QTest::newRow("fast") << "12.3" << "12 ms" << lower(C::success);
        // 49.6 is shown as 50 but is still below the limit of 50, so it is green, while the true
        // 50.0 in the next row is amber with the same text.
        QTest::newRow("rounds up, colour by the unrounded value") << "49.6" << "50 ms" << lower(C::success);
        QTest::newRow("50 is amber") << "50.0" << "50 ms" << lower(C::warning);
        // The upper limit works in the same way: 149.9 reads as 150 ms and stays amber, and red
        // begins at exactly 150.
        QTest::newRow("just below 150") << "149.9" << "150 ms" << lower(C::warning);
        QTest::newRow("150 is red") << "150.0" << "150 ms" << lower(C::danger);
        // Half a millisecond is rounded up: 1234.5 gives 1235.
        QTest::newRow("slow") << "1234.5" << "1235 ms" << lower(C::danger);
        QTest::newRow("not a number") << "\"fast\"" << "—" << lower(C::text2);
    }
    void latencyCells() {
        QFETCH(QString, latency);
        QFETCH(QString, text);
        QFETCH(QString, color);
        const LatencyCell cell = latencyCell(json::parse(latency.toStdString()));
        QCOMPARE(cell.text, text);
        QCOMPARE(cell.color.toLower(), color);
    }

    void statusStyles_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("color");
        QTest::addColumn<QString>("tint");
        QTest::newRow("online") << "online" << "●  Online" << "#E0E0E0" << "";
        QTest::newRow("warning") << "warning" << "◑  No Response" << "#FB8C00" << "#1a1200";
        QTest::newRow("offline") << "offline" << "○  Offline" << "#E53935" << "#1a0000";
        // An unknown status is worded as online but gets a background tint of its own, so it
        // differs from the row with no status at all, which has none.
        QTest::newRow("unknown status: online on its tint") << "sleeping" << "●  Online" << "#E0E0E0" << "#0a1a0a";
        QTest::newRow("no status: an online row") << "" << "●  Online" << "#E0E0E0" << "";
        // Status words are compared exactly, so "Offline" with a capital letter falls under the
        // unknown ones.
        QTest::newRow("case matters") << "Offline" << "●  Online" << "#E0E0E0" << "#0a1a0a";
    }
    void statusStyles() {
        QFETCH(QString, status);
        QFETCH(QString, text);
        QFETCH(QString, color);
        QFETCH(QString, tint);
        const DeviceStatusStyle style = deviceStatusStyle(status);
        QCOMPARE(deviceStatusText(style), text);
        QCOMPARE(style.color, color);
        QCOMPARE(style.tint, tint);
    }

    void summaries_data() {
        QTest::addColumn<QString>("devices");
        QTest::addColumn<QString>("summary");
        // One device is written in the singular, and kinds with a count of zero are left out.
        QTest::newRow("one offline") << R"([{"status":"offline"}])" << "1 device    ○  1 offline";
        QTest::newRow("two online, one offline")
            << R"([{"status":"online"},{"status":"offline"},{"status":"online"}])"
            << "3 devices    ●  2 online    ○  1 offline";
        QTest::newRow("every kind") << R"([{"status":"warning"},{"status":"online"},{"status":"offline"}])"
                                    << "3 devices    ●  1 online    ◑  1 warning    ○  1 offline";
        // Both entries count towards the total, but neither a strange status nor a missing one
        // adds a part of its own.
        QTest::newRow("unknown statuses are not counted") << R"([{"status":"sleeping"},{}])" << "2 devices";
        QTest::newRow("one online") << R"([{"status":"online"}])" << "1 device    ●  1 online";
    }
    void summaries() {
        QFETCH(QString, devices);
        QFETCH(QString, summary);
        QCOMPARE(deviceSummary(json::parse(devices.toStdString())), summary);
    }

    void cellTexts_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("lastSeen");
        // 14:03:09 UTC plus 5:30 gives 19:33:09 in the zone set by initTestCase.
        QTest::newRow("full entry: local time") << R"({"device_name":"Op 1","ip":"10.0.0.5","last_seen":"2026-12-21T14:03:09+00:00"})"
                                    << "Op 1" << "19:33:09";
        // 20:45 plus 5:30 is 26:15, so the shown time wraps round to 02:15 of the next day. The
        // date is not part of the cell.
        QTest::newRow("local time across midnight") << R"({"device_name":"Op 2","last_seen":"2026-12-21T20:45:00+00:00"})"
                                                    << "Op 2" << "02:15:00";
        // Two fallbacks in one row: an empty name is replaced by the address, and a last-seen text
        // that is no full time stamp is shown as it came.
        QTest::newRow("no name: the address") << R"({"device_name":"","ip":"10.0.0.5","last_seen":"14:03"})"
                                              << "10.0.0.5" << "14:03";
        // A null name without an address leaves only "Unknown", and a last-seen value that is a
        // number gives an empty cell.
        QTest::newRow("nothing known") << R"({"device_name":null,"last_seen":5})" << "Unknown" << "";
    }
    void cellTexts() {
        QFETCH(QString, entry);
        QFETCH(QString, name);
        QFETCH(QString, lastSeen);
        const json parsed = json::parse(entry.toStdString());
        QCOMPARE(deviceDisplayName(parsed), name);
        QCOMPARE(lastSeenText(entryText(parsed, "last_seen")), lastSeen);
    }

    void retryDelaysDoubleUpTo30Seconds() {
        // The default timing, as used when a panel is made without one.
        const AdminStream::Timing production;
        QList<qint64> waits;
        auto delay = production.firstRetry;
        for (int failure = 0; failure < 7; ++failure) {
            waits << delay.count() / 1000;
            // Each wait is twice the one before it, cut off at the maximum: after 16 s would come
            // 32 s, which becomes 30 s and stays there.
            delay = AdminStream::nextRetryDelay(delay, production.maxRetry);
        }
        QCOMPARE(waits, (QList<qint64>{2, 4, 8, 16, 30, 30, 30}));
    }

    void streamAddressCarriesTheKey_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("address");
        // The scheme changes from http to ws, and the characters of this key may stand in a query
        // as they are.
        QTest::newRow("key") << "http://localhost:8000" << "abc-_1" << "ws://localhost:8000/ws/admin_stats?key=abc-_1";
        // Plus, slash, equals and ampersand must be escaped. A bare & would end the key early and
        // begin a second parameter, and + could be read as a space.
        QTest::newRow("key with reserved characters")
            << "http://127.0.0.1:9000" << "a+b/c=&d" << "ws://127.0.0.1:9000/ws/admin_stats?key=a%2Bb%2Fc%3D%26d";
        // An empty text in this table stands for no key; the address then has no query part, not
        // even an empty one.
        QTest::newRow("no key") << "http://localhost:8000" << "" << "ws://localhost:8000/ws/admin_stats";
        // A server reached by https gets the encrypted scheme wss, so the key in the address does
        // not travel in the open.
        QTest::newRow("https") << "https://office.example:8443" << "k" << "wss://office.example:8443/ws/admin_stats?key=k";
    }
    void streamAddressCarriesTheKey() {
        QFETCH(QString, server);
        QFETCH(QString, key);
        QFETCH(QString, address);
        const std::optional<QString> given = key.isEmpty() ? std::nullopt : std::optional<QString>(key);
        // FullyEncoded keeps the percent signs visible; a decoded form would hide whether the key
        // was escaped.
        QCOMPARE(AdminStream::streamUrl(server, given).toString(QUrl::FullyEncoded), address);
    }

    void beforeTheFirstShowingNothingIsLoaded() {
        test::ConsoleServer server;
        // The content is shown, but refresh() is not called, and it is refresh() that starts the
        // stream and the loading in the other tests.
        ShownPanel shown;
        QCOMPARE(shown.badge(), QStringLiteral("● Connecting…"));
        QCOMPARE(textColor(shown.child("badgeSymbol")), QStringLiteral("#444444"));
        QCOMPARE(shown.child("summary")->text(), QString());
        QVERIFY(!shown.panel.stream().isRunning());
        // Gives a connection started by mistake time to reach the server, so that the count of
        // zero below means something.
        QTest::qWait(200);
        QCOMPARE(subscribers(server.server()), 0u);
    }

    void registeredScreensFillTheTable() {
        // With a manual clock the server's time stands still until a test advances it, so the
        // silences and latencies below are exact.
        test::ConsoleServer server({.manual_clock = true});
        auto& srv = server.server();
        // The screens register in an order that differs from the one expected on the page, so the
        // check of the sorting cannot pass by chance.
        auto desk = registerScreen(srv, "desk-ipad", "Front Desk iPad", "Reception");
        auto op1 = registerScreen(srv, "op1-tab", "Op 1 Tablet", "Operatory 1");
        auto op2 = registerScreen(srv, "op2-tab", "Op 2 Tablet", "Operatory 2");

        ShownPanel shown;
        shown.panel.refresh();
        // Live means the stream is connected, so the later changes can arrive as pushes without
        // another refresh().
        QTRY_COMPARE(shown.badge(), QStringLiteral("● Live"));
        // By room, then by name.
        QTRY_COMPARE(texts(shown.all("deviceName")),
                     (QStringList{"Op 1 Tablet", "Op 2 Tablet", "Front Desk iPad"}));
        QCOMPARE(texts(shown.all("deviceRoom")), (QStringList{"Operatory 1", "Operatory 2", "Reception"}));
        QCOMPARE(texts(shown.all("deviceIp")), (QStringList{"127.0.0.1", "127.0.0.1", "127.0.0.1"}));
        QCOMPARE(shown.child("summary")->text(), QStringLiteral("3 devices    ●  3 online"));

        // Everyone silent for 95 s: the tick marks all offline and pings them;
        // two answer (23.4 ms and 111 ms later), the third stays silent.
        goSilent(srv, "op2-tab", 95s);
        // The order of the two answers matters. Both PINGs left in the same tick, so the delays
        // add up: the desk answers after 23.4 ms, Op 1 after 23.4 + 87.6 = 111 ms.
        answerPing(srv, *desk, "desk-ipad", 23400us);
        answerPing(srv, *op1, "op1-tab", 87600us);
        // Rows keep their place by room and name, so the silent Op 2 stays in the middle and does
        // not move to the end.
        QTRY_COMPARE(texts(shown.all("deviceStatus")).join('|'),
                     QStringLiteral("●  Online|○  Offline|●  Online"));
        QCOMPARE(texts(shown.all("deviceLatency")), (QStringList{"111 ms", "—", "23 ms"}));
        // 23.4 ms lies below 50 and is green; 111 ms lies between 50 and 150 and is amber.
        QCOMPARE(textColor(shown.all("deviceLatency")[2]), lower(C::success));
        QCOMPARE(textColor(shown.all("deviceLatency")[0]), lower(C::warning));
        QCOMPARE(shown.child("summary")->text(), QStringLiteral("3 devices    ●  2 online    ○  1 offline"));
        // Computed from the server's clock and not from the PC's, since the manual clock does not
        // follow real time. Op 1 answered last and the clock has stood still since, so its last
        // sign of life is the present server time.
        const QString expectedTime =
            QDateTime::fromString(QString::fromStdString(bw::format_timestamp_seconds(srv.clock().now())), Qt::ISODate)
                .toLocalTime()
                .toString(QStringLiteral("HH:mm:ss"));
        QCOMPARE(shown.all("deviceLastSeen")[0]->text(), expectedTime);

        // Wait for the bright step of the flicker, so the shot shows the row as it stands out.
        QTRY_COMPARE(textColor(shown.all("deviceStatus")[1]), QStringLiteral("#e53935"));
        for (QWidget* row : shown.panel.findChildren<QWidget*>(QStringLiteral("deviceRow"))) QVERIFY(row->isVisible());
        QVERIFY(!test::saveShot(&shown.panel, QStringLiteral("devices")).isEmpty());
        shown.content.resize(740, 560);
        shown.panel.resize(shown.content.size());
        // The narrowest window: captions stay above their cells.
        QTRY_COMPARE(shown.panel.findChildren<QLabel*>(QStringLiteral("columnCaption"))[2]->mapTo(&shown.panel, QPoint()).x(),
                     shown.all("deviceStatus")[0]->mapTo(&shown.panel, QPoint()).x());
        // In the narrow window the table scrolls sideways and is not squeezed. The bar must be
        // visible and have a range, otherwise the columns on the right could not be reached.
        auto* sideways = shown.panel.findChild<QScrollArea*>(QStringLiteral("deviceColumns"));
        QTRY_VERIFY(sideways->horizontalScrollBar()->isVisible());
        QVERIFY(sideways->horizontalScrollBar()->maximum() > 0);
        QVERIFY(!test::saveShot(&shown.panel, QStringLiteral("devices-narrow")).isEmpty());
    }

    void offlineRowFlickersAndStopsWhenTheDeviceReturns() {
        test::ConsoleServer server({.manual_clock = true});
        auto& srv = server.server();
        auto tablet = registerScreen(srv, "op3", "Op 3 Tablet", "Operatory 3");
        // Goes silent before the page exists, so the first data the page gets already shows the
        // device offline.
        goSilent(srv, "op3", 91s);

        ShownPanel shown;
        shown.panel.refresh();
        QTRY_COMPARE(shown.child("summary")->text(), QStringLiteral("1 device    ○  1 offline"));
        QCOMPARE(shown.cell("deviceStatus", 0), QStringLiteral("○  Offline"));
        // The answer and the stream's push each render new rows: read the label anew every time.
        QTRY_COMPARE(shown.statusColor(0), QStringLiteral("#5a0000"));
        // Seeing the dark colour first and the bright one after it shows that the row really
        // alternates.
        QTRY_COMPARE(shown.statusColor(0), QStringLiteral("#e53935"));
        auto* row = shown.panel.findChild<QWidget*>(QStringLiteral("deviceRow"));
        // The background tint for offline stays on the row itself; the flicker checked above is in
        // the text colour.
        QVERIFY(row->styleSheet().contains(QStringLiteral("#1a0000")));

        // Many reloads while the device stays offline: the steps keep their pace
        // (a reload that began a second cycle would draw steps in between).
        int answered = 0;
        shown.panel.setApiCall([&answered](const QString& method, const QString& path, ApiOptions options,
                                           QObject* receiver, std::function<void(ApiResult)> done) {
            api(method, path, std::move(options), receiver, [&answered, done = std::move(done)](ApiResult result) {
                // The count goes up after the page has handled the answer, so 25 means that all
                // reloads were processed and not just received.
                done(std::move(result));
                ++answered;
            });
        });
        QElapsedTimer watch;
        watch.start();
        QList<qint64> stepTimes;
        // The receiver of the connection below. It is declared after the list and the watch and so
        // is destroyed before them, which ends the connection while the variables used by the
        // lambda still exist.
        QObject pace;
        connect(&shown.panel.flicker(), &OfflineFlicker::stepped, &pace, [&] { stepTimes << watch.elapsed(); });
        // Sends all reloads without waiting in between, so their answers fall inside a few flicker
        // steps.
        for (int i = 0; i < 25; ++i) shown.panel.refresh();
        QTRY_COMPARE_WITH_TIMEOUT(answered, 25, 30000);
        const qsizetype stepsBefore = stepTimes.size();
        // Two more steps after the last reload show that the cycle is still running; the gaps
        // checked below then cover the time during the reloads and after it.
        QTRY_VERIFY_WITH_TIMEOUT(stepTimes.size() >= stepsBefore + 2, 10000);
        QStringList at;
        for (qint64 time : stepTimes) at << QString::number(time);
        // Qt may fire a coarse timer up to 5 % early.
        for (qsizetype i = 1; i < stepTimes.size(); ++i)
            QVERIFY2(stepTimes[i] - stepTimes[i - 1] >= OfflineFlicker::stepMs * 9 / 10,
                     qPrintable(QStringLiteral("steps at %1 ms").arg(at.join(QStringLiteral(", ")))));

        // The device answers: online at the next render, and the cycle ends.
        srv.on_loop([&] { srv.app().heartbeat.tick(); });
        answerPing(srv, *tablet, "op3", 5ms);
        QTRY_COMPARE(shown.cell("deviceStatus", 0), QStringLiteral("●  Online"));
        // With no offline row left, the timer has to stop and must not go on running unseen.
        QTRY_VERIFY(!shown.panel.flicker().isRunning());
        // The colour must be the normal online one, not the shade of the flicker step that was
        // last drawn.
        QCOMPARE(shown.statusColor(0), QStringLiteral("#e0e0e0"));
    }

    void anAnswerOvertakenByAPushIsNotShown() {
        test::ConsoleServer server({.manual_clock = true});
        auto& srv = server.server();
        auto tablet = registerScreen(srv, "op6", "Op 6 Tablet", "Operatory 6");
        HeldAnswers held;
        ShownPanel shown;
        // Only the answers to reloads are held back. The stream does not go through this function,
        // so its pushes still reach the page.
        shown.panel.setApiCall(held.call());
        shown.panel.refresh();
        QTRY_COMPARE_WITH_TIMEOUT(held.answers.size(), 1, 10000);  // the reload's answer: online
        QTRY_COMPARE(shown.cell("deviceStatus", 0), QStringLiteral("●  Online"));  // the stream's first push

        goSilent(srv, "op6", 91s);
        QTRY_COMPARE(shown.cell("deviceStatus", 0), QStringLiteral("○  Offline"));
        // The held answer still says online and is now older than the push. Showing it would bring
        // a dead device back to life on the page until the next change.
        held.handOn(0);
        // Compared at once without polling, because handOn runs the page's handler directly. The
        // same holds for the other checks after a handOn.
        QCOMPARE(shown.cell("deviceStatus", 0), QStringLiteral("○  Offline"));
        QCOMPARE(shown.child("summary")->text(), QStringLiteral("1 device    ○  1 offline"));

        // A reload sent after the last push is shown: a PONG from a device
        // already online changes its latency without a push.
        srv.on_loop([&] { srv.app().heartbeat.tick(); });
        answerPing(srv, *tablet, "op6", 23400us);
        // This value came by push: the device changed from offline to online, and the stream
        // reports that.
        QTRY_COMPARE(shown.cell("deviceLatency", 0), QStringLiteral("23 ms"));
        // The clock moves on from the same PING, so the second PONG gives 23.4 + 87.6 = 111 ms.
        srv.clock().advance(87600us);
        tablet->send_json({{"event", "PONG"}});
        // Asks the server itself, because the page has no way to learn of this value until it
        // reloads.
        QVERIFY(bw::test::eventually([&] { return srv.get("/devices").json_body()[0]["latency_ms"] == 111.0; }));
        shown.panel.refresh();
        QTRY_COMPARE_WITH_TIMEOUT(held.answers.size(), 2, 10000);
        // The counterpart to the dropped answer: this reload was sent after the last push, so its
        // answer is newer and must be shown.
        held.handOn(1);
        QCOMPARE(shown.cell("deviceLatency", 0), QStringLiteral("111 ms"));
    }

    void anOlderReloadAnsweredLastIsNotShown() {
        test::ConsoleServer server({.manual_clock = true});
        auto& srv = server.server();
        auto tablet = registerScreen(srv, "op7", "Op 7 Tablet", "Operatory 7");
        // Without the key the stream is refused, so only the reloads fill the table.
        bw::test::scoped_env noKey("BELLWICK_DB", (srv.data_dir() / "missing.db").string());
        // A key read by an earlier test could still be held. It is dropped so that the missing
        // database really leaves the stream without a key.
        adminKeyReader().forget();
        HeldAnswers held;
        ShownPanel shown(quickRetries);
        shown.panel.setApiCall(held.call());
        shown.panel.refresh();
        // The first reload was answered while the device was online; the second one, after
        // goSilent, says offline.
        QTRY_COMPARE_WITH_TIMEOUT(held.answers.size(), 1, 10000);  // online
        goSilent(srv, "op7", 91s);
        shown.panel.refresh();
        QTRY_COMPARE_WITH_TIMEOUT(held.answers.size(), 2, 10000);  // offline

        // Handed on in reverse, the newer answer first. The older one arriving afterwards must not
        // replace it.
        held.handOn(1);
        QCOMPARE(shown.cell("deviceStatus", 0), QStringLiteral("○  Offline"));
        held.handOn(0);
        QCOMPARE(shown.cell("deviceStatus", 0), QStringLiteral("○  Offline"));
        QCOMPARE(shown.child("summary")->text(), QStringLiteral("1 device    ○  1 offline"));
        // Confirms that the stream took no part, so what the table shows comes from the reloads
        // alone.
        QCOMPARE(subscribers(srv), 0u);
    }

    void badgeFollowsTheStreamThroughAServerRestart() {
        test::ConsoleServer server;
        auto& srv = server.server();
        auto tablet = registerScreen(srv, "op4", "Op 4 Tablet", "Operatory 4");
        ShownPanel shown(quickRetries);
        // The spy is set up before refresh(), so it also records the first connection.
        QSignalSpy states(&shown.panel.stream(), &AdminStream::stateChanged);
        shown.panel.refresh();
        QTRY_COMPARE(shown.badge(), QStringLiteral("● Live"));
        QCOMPARE(textColor(shown.child("badgeText")), lower(C::success));
        QTRY_COMPARE(texts(shown.all("deviceName")), QStringList{"Op 4 Tablet"});

        tablet.reset();
        srv.stop();
        QTRY_COMPARE(shown.badge(), QStringLiteral("○ Disconnected"));
        QCOMPARE(textColor(shown.child("badgeSymbol")), lower(C::danger));
        // While the server is down, each attempt shows "Connecting…" again and waits longer.
        QTRY_VERIFY(states.count() >= 8);
        // The wait grows with each failure until it reaches the maximum, where it stays.
        QTRY_COMPARE(shown.panel.stream().retryDelay(), quickRetries.maxRetry);
        QVERIFY(std::any_of(states.begin(), states.end(), [](const QList<QVariant>& args) {
            return args.at(0).value<AdminStream::State>() == AdminStream::State::Connecting;
        }));

        // Back on a new port: the stream finds it and the server's first push re-renders the table.
        srv.start();
        // The page was using the old port. Changing the base address is enough: the stream picks
        // it up at its next attempt, with no call of refresh().
        setBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(srv.port()));
        QTRY_COMPARE_WITH_TIMEOUT(shown.badge(), QStringLiteral("● Live"), 5000);
        // The tablet was closed before the restart and did not come back, so the new server has no
        // devices and the old row must go.
        QTRY_VERIFY(shown.panel.findChild<QLabel*>(QStringLiteral("emptyMessage"))->isVisible());
        QCOMPARE(shown.child("summary")->text(), QStringLiteral("0 devices connected"));
        // A successful connection sets the wait back, so the next outage begins with short retries
        // again.
        QCOMPARE(shown.panel.stream().retryDelay(), quickRetries.firstRetry);
    }

    void streamReadsTheKeyAgainAtEveryAttempt() {
        test::ConsoleServer server;
        // An optional, so that the changed environment can be ended in the middle of the test.
        std::optional<bw::test::scoped_env> noKey;
        noKey.emplace("BELLWICK_DB", (server.server().data_dir() / "missing.db").string());
        adminKeyReader().forget();

        ShownPanel shown(quickRetries);
        QSignalSpy states(&shown.panel.stream(), &AdminStream::stateChanged);
        // The only refresh() in this test; what follows happens through the stream's own retries.
        shown.panel.refresh();
        // Refused without a key: a short live state, then the server's close.
        QTRY_COMPARE(shown.badge(), QStringLiteral("○ Disconnected"));
        QCOMPARE(subscribers(server.server()), 0u);

        noKey.reset();  // the database with the key is found again
        // No forget() is called here: the stream has to look for the key afresh on its own, or it
        // would be refused for good after one failure.
        QTRY_COMPARE(subscribers(server.server()), 1u);
        QTRY_COMPARE(shown.badge(), QStringLiteral("● Live"));
        QTRY_COMPARE(shown.child("summary")->text(), QStringLiteral("0 devices connected"));
    }

    void pingWaitsForTheDevicesAnswer() {
        test::ConsoleServer server({.manual_clock = true});
        auto& srv = server.server();
        auto live = registerScreen(srv, "op5", "Op 5 Tablet", "Operatory 5");
        auto dead = registerScreen(srv, "op6", "Op 6 Tablet", "Operatory 6");  // takes PINGs, never answers
        auto anonymous = srv.connect_ws("/ws");  // connected, never registered: no device id
        QVERIFY(bw::test::eventually([&] { return srv.get("/devices").json_body().size() == 3; }));

        ShownPanel shown;
        // One second for the answer. The text "No answer within 1 s" further down is made from
        // this value.
        shown.panel.setPingWait(1000);
        shown.panel.refresh();
        // The unregistered connection has no room and therefore comes first, and its address
        // stands in for the name. The row numbers used below follow this order.
        QTRY_COMPARE(texts(shown.all("deviceName")), (QStringList{"127.0.0.1", "Op 5 Tablet", "Op 6 Tablet"}));
        QTRY_COMPARE(shown.badge(), QStringLiteral("● Live"));
        // Looks the buttons up anew at each use, because rows can change while a Ping is in
        // progress.
        const auto pingButton = [&](int row) {
            return shown.panel.findChildren<QPushButton*>(QStringLiteral("pingButton"))[row];
        };
        // Reads the answer box of the Ping in progress, then closes it.
        const auto answerBox = [&] {
            QMessageBox* box = nullptr;
            // The QTRY macros leave the function with a bare return, which is not allowed in a
            // lambda that returns a QString. The small inner lambda returns nothing, so the macro
            // compiles, and the null check after it ends the outer one on failure.
            [&] { QTRY_VERIFY((box = shown.panel.findChild<QMessageBox*>(QStringLiteral("pingResult")))); }();
            if (!box) return QString();
            [&] { QCOMPARE(box->windowTitle(), QStringLiteral("Ping Result")); }();
            const QString text = box->text();
            box->close();
            // Waits until the box is really gone; otherwise the next Ping could find the old box
            // and read its text.
            [&] { QTRY_VERIFY(!shown.panel.findChild<QMessageBox*>(QStringLiteral("pingResult"))); }();
            return text;
        };

        // The live screen answers 7 ms after the PING: the time comes with the stream's next push.
        pingButton(1)->click();
        // The button is locked while its Ping is running, which prevents a second one on the same
        // row.
        QCOMPARE(pingButton(1)->isEnabled(), false);
        QVERIFY(live->next_event("PING"));
        // The screen has received the PING but not answered, so no verdict may be shown yet.
        QVERIFY(!shown.panel.findChild<QMessageBox*>(QStringLiteral("pingResult")));
        srv.clock().advance(7ms);
        live->send_json({{"event", "PONG"}});
        QCOMPARE(answerBox(), QStringLiteral("✓  Answered in 7 ms"));
        QVERIFY(pingButton(1)->isEnabled());

        // The dead screen is sent its PING and stays silent.
        pingButton(2)->click();
        // Taking the PING out proves that it arrived. The result below is then due to the missing
        // answer and not to a failure in sending.
        QVERIFY(dead->next_event("PING"));
        QCOMPARE(answerBox(), QStringLiteral("✗  No answer within 1 s"));

        // No device id: nothing to ping. Return and Space press the button as a click does.
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
            // A key press goes to the button only if it has the focus.
            pingButton(0)->setFocus();
            QTest::keyClick(pingButton(0), key);
            QCOMPARE(answerBox(), QStringLiteral("✗  No response from device."));
        }

        // The device gone before the server is asked: the server's reason.
        dead.reset();
        // Waits until the server has noticed the closed connection; before that it would still
        // accept the Ping.
        QVERIFY(bw::test::eventually([&] { return srv.get("/devices").json_body().size() == 2; }));
        HeldAnswers held;
        // Replaces the API call only now, so just the answer to this last Ping is held back.
        shown.panel.setApiCall(held.call());
        pingButton(2)->click();
        QTRY_COMPARE_WITH_TIMEOUT(held.answers.size(), 1, 10000);
        held.handOn(0);
        QCOMPARE(answerBox(), QStringLiteral("✗  Device not found"));
    }

    void rowsStayInPlaceSortedByRoomThenName() {
        test::ConsoleServer server({.manual_clock = true});
        auto& srv = server.server();
        std::vector<std::unique_ptr<bw::test::ws_client>> screens;
        // Registered out of order; two in one room.
        const std::vector<std::array<std::string, 3>> registered = {
            {"t9", "Tablet 9", "Operatory 9"}, {"t2b", "Wall", "Operatory 2"}, {"t1", "Tablet 1", "Operatory 1"},
            {"t2a", "Chair", "Operatory 2"},   {"t5", "Tablet 5", "Operatory 5"}, {"t3", "Tablet 3", "Operatory 3"},
            {"t7", "Tablet 7", "Operatory 7"}, {"t4", "Tablet 4", "Operatory 4"}, {"t8", "Tablet 8", "Operatory 8"},
            {"t6", "Tablet 6", "Operatory 6"}, {"desk", "Front Desk", "Administration"}};
        // One after the other: each call returns only once its screen is listed, so the order of
        // arrival on the server is the shuffled order above.
        for (const auto& [id, name, room] : registered) screens.push_back(registerScreen(srv, id, name, room));

        ShownPanel shown;
        shown.content.resize(960, 420);  // fewer rows than the table holds fit
        shown.panel.resize(shown.content.size());
        shown.panel.refresh();
        // Sorted by room first, so Front Desk in "Administration" leads, and by name within a
        // room, so Chair comes before Wall in "Operatory 2".
        const QStringList order{"Front Desk", "Tablet 1", "Chair", "Wall", "Tablet 3", "Tablet 4",
                                "Tablet 5",   "Tablet 6", "Tablet 7", "Tablet 8", "Tablet 9"};
        QTRY_COMPARE(texts(shown.all("deviceName")), order);
        QTRY_COMPARE(shown.badge(), QStringLiteral("● Live"));

        // Scrolled down, the eighth row selected.
        auto* rowsArea = shown.panel.findChild<QScrollArea*>(QStringLiteral("deviceRows"));
        QScrollBar* bar = rowsArea->verticalScrollBar();
        // The scroll range exists only after the rows have been laid out, so the test waits for it
        // before scrolling.
        QTRY_VERIFY(bar->maximum() > 0);
        bar->setValue(bar->maximum());
        const int scrolled = bar->value();
        // Finds a row by its name and gives the widget itself, so the pointer can later show
        // whether the row was kept or built anew.
        auto rowNamed = [&](const QString& name) -> DeviceRow* {
            for (auto* row : shown.panel.findChildren<DeviceRow*>())
                if (row->findChild<QLabel*>(QStringLiteral("deviceName"))->text() == name) return row;
            return nullptr;
        };
        DeviceRow* selected = rowNamed(QStringLiteral("Tablet 7"));
        QVERIFY(selected);
        // Clicks near the corner, away from the Ping button, so that the row takes the click.
        QTest::mouseClick(selected, Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(selected->isSelected());
        const QString selectedKey = shown.panel.selectedKey();

        // A reload, a push (one screen goes offline) and another reload: same rows, same place.
        for (int round = 0; round < 2; ++round) {
            // All screens share the server's clock, so the 95 s of silence put all eleven offline
            // and not only this one, as the expected summary shows.
            if (round == 1) goSilent(srv, "t3", 95s);
            shown.panel.refresh();
            QTRY_COMPARE(shown.child("summary")->text(),
                         round == 0 ? QStringLiteral("11 devices    ●  11 online")
                                    : QStringLiteral("11 devices    ○  11 offline"));
            // Compares pointers: the widget must be the same one, updated in place. A rebuilt row
            // would lose the selection, and rebuilding the table could move the scroll position.
            QCOMPARE(rowNamed(QStringLiteral("Tablet 7")), selected);
            QVERIFY(selected->isSelected());
            QCOMPARE(shown.panel.selectedKey(), selectedKey);
            QCOMPARE(bar->value(), scrolled);
            QCOMPARE(texts(shown.all("deviceName")), order);
        }
        // Ensures that the reloads left no hidden or doubled rows behind.
        QCOMPARE(shown.panel.findChildren<DeviceRow*>().size(), 11);
        QVERIFY(!test::saveShot(&shown.panel, QStringLiteral("devices-scrolled")).isEmpty());
    }

    void aDeviceOnTwoConnectionsHasTwoRowsAndBothShowAfterAnOutage() {
        test::ConsoleServer server;
        auto& srv = server.server();
        auto first = registerScreen(srv, "twin", "Op 8 Tablet", "Operatory 8");
        // Connected by hand, because registerScreen waits for the id and name to be listed, which
        // the first connection already satisfies.
        auto second = srv.connect_ws("/ws");
        second->next_event("INIT");
        second->send_json({{"event", "REGISTER"}, {"device_id", "twin"}, {"device_name", "Op 8 Tablet"},
                           {"room_name", "Operatory 8"}});
        // The same device id on two connections makes two entries, so an id alone cannot tell rows
        // apart.
        QVERIFY(bw::test::eventually([&] { return srv.get("/devices").json_body().size() == 2; }));

        // The first answer fails: the notice, then the rows in its place.
        int calls = 0;
        ShownPanel shown(quickRetries);
        shown.panel.setApiCall([&calls](const QString& method, const QString& path, ApiOptions options,
                                        QObject* receiver, std::function<void(ApiResult)> done) {
            // An empty result stands for no answer from the server. It is passed on directly for
            // the first call; later calls go to the real API.
            if (calls++ == 0) return done(std::nullopt);
            api(method, path, std::move(options), receiver, std::move(done));
        });
        shown.panel.refresh();
        QTRY_VERIFY(shown.child("unreachableHeading"));
        shown.panel.refresh();
        QTRY_COMPARE(texts(shown.all("deviceName")), (QStringList{"Op 8 Tablet", "Op 8 Tablet"}));
        // The notice has to disappear when the rows return, so that the two are not shown
        // together.
        QTRY_VERIFY(!shown.child("unreachableHeading"));
        QCOMPARE(shown.child("summary")->text(), QStringLiteral("2 devices    ●  2 online"));
        // Both rows must be visible and not merely exist, as they are created while the table is
        // coming back from the notice.
        for (QLabel* name : shown.all("deviceName")) QVERIFY(name->isVisible());
    }

    void namesAndRoomsAreShownAsText() {
        test::ConsoleServer server;
        auto& srv = server.server();
        // Serves two purposes: as rich text it would draw a large red table, and it is too long
        // for its column, so the shortening is tested as well.
        const std::string html = "<table bgcolor=red><font size=7>SERVER COMPROMISED";
        auto hostile = registerScreen(srv, "<b>id</b>", html, html);
        // Registers with an empty name, which registerScreen could also send, but here the second
        // row also has to show the address and the hint.
        auto unnamed = srv.connect_ws("/ws");
        unnamed->next_event("INIT");
        unnamed->send_json({{"event", "REGISTER"}, {"device_id", "lobby"}, {"device_name", ""}, {"room_name", "Lobby"}});
        QVERIFY(bw::test::eventually([&] { return srv.get("/devices").json_body().size() == 2; }));

        ShownPanel shown;
        shown.panel.refresh();
        QTRY_COMPARE(shown.all("deviceName").size(), 2);
        // Too long for the column: cut, with the whole text as the tool tip.
        const QString whole = QString::fromStdString(html);
        QTRY_COMPARE(shown.all("deviceRoom")[0]->toolTip(), whole);
        QCOMPARE(shown.all("deviceName")[0]->toolTip(), whole);
        for (QLabel* cut : {shown.all("deviceName")[0], shown.all("deviceRoom")[0]}) {
            // The visible text starts with the literal tag and ends in an ellipsis, so it was cut
            // as characters and not interpreted.
            QVERIFY2(cut->text().startsWith(QStringLiteral("<table bgcolor=red>")) && cut->text().endsWith(u'…'),
                     qPrintable(cut->text()));
            QVERIFY(cut->sizeHint().width() <= 260);
        }
        QCOMPARE(texts(shown.all("deviceRoom"))[1], QStringLiteral("Lobby"));
        QCOMPARE(texts(shown.all("deviceName"))[1], QStringLiteral("127.0.0.1"));
        for (const char* cell : {"deviceName", "deviceRoom", "deviceIp", "deviceStatus", "deviceLatency", "deviceLastSeen"})
            for (QLabel* label : shown.all(cell)) QCOMPARE(label->textFormat(), Qt::PlainText);
        // Drawn as characters in one line, not as a tall red table.
        QLabel* name = shown.all("deviceName")[0];
        // Less than two line heights means a single line; text taken as markup with a font of size
        // 7 would be taller.
        QVERIFY2(name->sizeHint().height() < 2 * QFontMetrics(name->font()).height(),
                 qPrintable(QString::number(name->sizeHint().height())));

        // A screen without a name says where to give it one.
        QList<QLabel*> hints = shown.all("deviceHint");
        // Each row has a hint label and shows it only when the name is missing. "<" sorts before
        // "L", so the named screen is row 0 and the unnamed one is row 1.
        QCOMPARE(hints.size(), 2);
        QVERIFY(!hints[0]->isVisible());
        QVERIFY(hints[1]->isVisible());
        QCOMPARE(hints[1]->text(), QStringLiteral("Name a screen in its ⚙ Settings"));
        QVERIFY(!test::saveShot(&shown.panel, QStringLiteral("devices-html-names")).isEmpty());

        // Ping answers are plain text as well.
        shown.panel.setPingWait(300);
        shown.panel.findChildren<QPushButton*>(QStringLiteral("pingButton"))[0]->click();
        QTRY_VERIFY(shown.panel.findChild<QMessageBox*>(QStringLiteral("pingResult")));
        QCOMPARE(shown.panel.findChild<QMessageBox*>(QStringLiteral("pingResult"))->textFormat(), Qt::PlainText);
    }

    void whoIsSignedInIsShownUnderTheScreen() {
        test::ConsoleServer server;
        auto& srv = server.server();
        // The display name contains markup on purpose, so the line with the user is tested for
        // plain text as well.
        const auto ada = bw::test::add_signed_in_user(srv, "ADA", "<b>Dr. Ada</b>");
        auto signedIn = bw::test::connect_registered(
            srv, {{"device_id", "op1-tab"}, {"device_name", "Op 1 Tablet"}, {"room_name", "Operatory 1"},
                  {"token", ada.token}});
        // A name typed on a screen without signing in is nobody signed in.
        auto claimed = bw::test::connect_registered(
            srv, {{"device_id", "op2-tab"}, {"device_name", "Op 2 Tablet"}, {"room_name", "Operatory 2"},
                  {"user_name", "Somebody"}});

        ShownPanel shown;
        shown.panel.refresh();
        QTRY_COMPARE(texts(shown.all("deviceName")), (QStringList{"Op 1 Tablet", "Op 2 Tablet"}));
        const QList<QLabel*> users = shown.all("deviceUser");
        QCOMPARE(users.size(), 2);
        QVERIFY(users[0]->isVisible());
        QCOMPARE(users[0]->text(), QStringLiteral("Signed in: <b>Dr. Ada</b>"));
        QCOMPARE(users[0]->textFormat(), Qt::PlainText);
        // The second screen sent a user name but no token. The label exists in its row but stays
        // hidden, because only a token proves a sign-in.
        QVERIFY(!users[1]->isVisible());
        QVERIFY(!test::saveShot(&shown.panel, QStringLiteral("devices-signed-in")).isEmpty());

        // Signing out shows at the screen's next registration.
        signedIn->send_json({{"event", "REGISTER"}, {"device_id", "op1-tab"}, {"device_name", "Op 1 Tablet"},
                             {"room_name", "Operatory 1"}});
        // Registering without the token clears the user, and the server then reports the id 0. The
        // test waits for that before it reloads the page.
        QVERIFY(bw::test::eventually([&] { return srv.get("/devices").json_body()[0]["user_id"] == 0; }));
        shown.panel.refresh();
        // Fetches the labels anew and does not use the earlier list, since a reload may have
        // changed the rows.
        QTRY_VERIFY(!shown.all("deviceUser")[0]->isVisible());
    }

    void unreachableServerIsSaidSo() {
        // Points the console at a local port on which nothing listens, so connections are refused
        // quickly and no long network timeout is involved.
        setBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(bw::test::closed_loopback_port()));
        ShownPanel shown(quickRetries);
        shown.panel.refresh();
        QTRY_VERIFY(shown.child("unreachableHeading"));
        QCOMPARE(shown.child("unreachableHeading")->text(), QStringLiteral("Server unreachable"));
        QCOMPARE(shown.child("unreachableReason")->text(), QStringLiteral("No answer from %1.").arg(baseUrl()));
        // An unreachable server must not look like one without devices, so the message for an
        // empty list stays hidden.
        QVERIFY(!shown.child("emptyMessage")->isVisible());
        // The number of devices is unknown here, so the summary is left empty and does not claim
        // zero.
        QCOMPARE(shown.child("summary")->text(), QString());
        QTRY_COMPARE(shown.badge(), QStringLiteral("○ Disconnected"));
        QVERIFY(!test::saveShot(&shown.panel, QStringLiteral("devices-unreachable")).isEmpty());
    }
};

// Creates the application and runs the slots in the order of their declaration, initTestCase
// first. The _data slots are not run as tests but supply the rows for the test of the same name.
QTEST_MAIN(DevicesTest)
#include "devices_test.moc"
