// The Server & Maintenance page against a real server: the information rows,
// the documentation link, and the two maintenance actions with their
// confirmations and outcomes.
#include "console/panels/server_panel.h"
#include "console/toolkit/admin_key.h"
#include "console/toolkit/api.h"
#include "console/toolkit/confirm_action.h"
#include "console/toolkit/lan_address.h"
#include "console/toolkit/theme.h"
#include "tests/console/support/console_server.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include <functional>
#include <memory>
#include <optional>

using namespace console;
using bw::test::json;

namespace {

/// What a message box showed, and the button the "user" pressed.
struct ShownBox {
    QMessageBox::Icon icon;
    QString title;
    QString text;
    QString actionText;  // the named button of a confirmation, else empty
    // Kept because the text alone cannot show whether a box would render it as markup or as plain
    // characters.
    Qt::TextFormat format;
};

/// Stands in for the person in front of the boxes: records each one and
/// answers a confirmation with its named button or with Cancel.
struct BoxAnswerer {
    // press() sets this before each click. It only matters for boxes with a named button; the
    // others are recorded and answered with Ok whatever its value.
    bool confirm = true;
    std::function<void()> whileAsking;  // runs while the confirmation is up
    QString shotName = QStringLiteral("maintenance-confirm");
    // Oldest first. A test clears the list when outcome() has to wait for a new box instead of
    // finding an earlier one.
    std::vector<ShownBox> shown;

    // The entry is stored before a button is clicked, so a question always precedes its outcome in
    // the list. The answer to a confirmation lies in the click itself; the 0 returned names no
    // button.
    int operator()(QMessageBox& box) {
        QAbstractButton* action = ConfirmAction::actionButton(box);
        shown.push_back({box.icon(), box.windowTitle(), box.text(), action ? action->text() : QString(),
                         box.textFormat()});
        if (!action) return QMessageBox::Ok;
        test::saveShot(&box, shotName);
        // The hook is empty unless a test sets it, and calling an empty std::function throws. It
        // runs between the recorded question and the answer, so it can change the server in that
        // gap.
        if (whileAsking) whileAsking();
        (confirm ? action : box.button(QMessageBox::Cancel))->click();
        return 0;
    }
    /// The last box that was not a confirmation, once one came.
    std::optional<ShownBox> outcome() const {
        // Newest first, so the latest result wins. Until one has come the optional is empty, which
        // is what the tests poll with QTRY_VERIFY.
        for (auto it = shown.rbegin(); it != shown.rend(); ++it)
            if (it->actionText.isEmpty()) return *it;
        return std::nullopt;
    }
    std::optional<ShownBox> question() const {
        for (const auto& box : shown)
            if (!box.actionText.isEmpty()) return box;
        return std::nullopt;
    }
};

/// Receives the addresses the page hands to the desktop.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls this by name through the meta-object system, so the name must match
    // the "open" given to setUrlHandler.
    void open(const QUrl& url) { opened.append(url); }
};

}  // namespace

// One server lasts for the whole run, while init() builds a new page for each test and data row.
// Rooms therefore carry over from test to test; cleanup() removes only the stored pages.
class ServerPanelTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ConsoleServer> m_server;
    std::unique_ptr<QWidget> m_content;
    ServerPanel* m_panel = nullptr;
    // Shared with the box runner inside the page, so the records stay valid for both the test and
    // the page whichever lets go first.
    std::shared_ptr<BoxAnswerer> m_boxes;

    bw::test::running_server& srv() { return m_server->server(); }

    // Called by init() and again by tests that change the environment first. A second call drops
    // the earlier page and starts with an empty list of boxes.
    void buildPanel() {
        m_content = std::make_unique<QWidget>();
        m_content->resize(960, 740);
        m_panel = new ServerPanel(m_content.get());
        m_panel->resize(m_content->size());
        m_boxes = std::make_shared<BoxAnswerer>();
        m_panel->setBoxRunner([boxes = m_boxes](QMessageBox& box) { return (*boxes)(box); });
        m_content->show();
    }

    void press(const char* button, bool confirm) {
        m_boxes->confirm = confirm;
        auto* b = m_panel->findChild<QPushButton*>(QLatin1String(button));
        QVERIFY(b);
        QTest::mouseClick(b, Qt::LeftButton);
    }

    // The rows' value labels are found by caption, which is their object name. A missing row gives
    // a marker text, so the comparison fails with the caption in its message instead of
    // dereferencing null.
    QString rowValue(const QString& caption) {
        auto* label = m_panel->findChild<QLabel*>(caption);
        return label ? label->text() : QStringLiteral("<no row %1>").arg(caption);
    }

    json activeRoomNames() {
        json names = json::array();
        for (const auto& room : srv().get("/rooms").json_body()) names.push_back(room["name"]);
        return names;
    }

    // Uses the first room and the first button type the server lists, so at least one of each must
    // exist. Every successful call adds one stored page.
    void raisePage() {
        const json room = srv().get("/rooms").json_body().at(0);
        const json type = srv().get("/button-types").json_body().at(0);
        QCOMPARE(srv().post("/pages", json{{"room_id", room["id"]}, {"button_type_id", type["id"]}}).status, 201);
    }

    void addRoom(const std::string& name) {
        QCOMPARE(srv().post("/rooms", json{{"name", name}}, srv().admin_headers()).status, 201);
    }

private slots:
    void initTestCase() {
        applyTheme(*qApp);
        m_server = std::make_unique<test::ConsoleServer>();
    }
    void cleanupTestCase() { m_server.reset(); }
    void init() { buildPanel(); }
    void cleanup() {
        m_content.reset();
        // Goes straight to the database, so each test starts with no stored pages. Questions
        // expected without a line about pages depend on this.
        srv().app().db.get_db().exec("DELETE FROM pages");
    }

    void informationRowsShowTheAddressesAndTheDatabase_data() {
        QTest::addColumn<QString>("portVariable");  // "<unset>" for none
        QTest::addColumn<QString>("shownPort");
        QTest::newRow("default port") << "<unset>" << "8000";
        QTest::newRow("BELLWICK_PORT") << "9123" << "9123";
    }
    void informationRowsShowTheAddressesAndTheDatabase() {
        QFETCH(QString, portVariable);
        QFETCH(QString, shownPort);
        bw::test::scoped_env port("BELLWICK_PORT", portVariable == QLatin1String("<unset>")
                                                       ? std::nullopt
                                                       : std::optional<std::string>(portVariable.toStdString()));
        buildPanel();
        const QString host = QStringLiteral("%1:%2").arg(getLocalIp(), shownPort);
        QCOMPARE(rowValue("Server Address"), "http://" + host);
        QCOMPARE(rowValue("WebSocket URL"), "ws://" + host + "/ws");
        QCOMPARE(rowValue("API Docs"), "http://" + host + "/docs");
        QCOMPARE(rowValue("Database"), m_server->databasePath());
        QCOMPARE(m_panel->docsUrl(), "http://" + host + "/docs");
    }

    void openApiDocsHandsTheDocumentationAddressToTheDesktop() {
        UrlRecorder recorder;
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "open");
        // The handler is removed right after this click, so the page has to hand over the address
        // during the click. Without the handler the desktop would try to open a real browser.
        press("openDocsButton", false);
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QCOMPARE(recorder.opened, QList<QUrl>{QUrl(m_panel->docsUrl())});
    }

    void deactivateAllDevicesAsksThenDisconnectsEveryScreen() {
        auto first = srv().connect_ws();
        auto second = srv().connect_ws();
        // Waiting for INIT on both sockets makes sure both screens are connected before the
        // broadcast goes out.
        QVERIFY(first->next_event("INIT"));
        QVERIFY(second->next_event("INIT"));

        press("deactivateButton", true);
        QTRY_VERIFY(m_boxes->outcome());
        const ShownBox ask = *m_boxes->question();
        QCOMPARE(ask.icon, QMessageBox::Warning);
        QCOMPARE(ask.title, QStringLiteral("Confirm"));
        QCOMPARE(ask.text, QStringLiteral("This will disconnect ALL connected tablets and devices.\nContinue?"));
        QCOMPARE(ask.actionText, QStringLiteral("Deactivate All Devices"));
        QCOMPARE(m_boxes->outcome()->icon, QMessageBox::Information);
        QCOMPARE(m_boxes->outcome()->title, QStringLiteral("Done"));
        QCOMPARE(m_boxes->outcome()->text, QStringLiteral("Disconnect broadcast sent to all devices."));

        for (auto* client : {first.get(), second.get()}) {
            const auto event = client->next_event("FORCE_DISCONNECT");
            QVERIFY(event);
            // Comparing the dumped text fixes the fields, their order and the absence of any
            // others.
            QCOMPARE(QString::fromStdString(event->dump()),
                     QStringLiteral(R"({"event":"FORCE_DISCONNECT","reason":"Admin deactivated all devices"})"));
        }
    }

    void resetToFactoryDefaultsAnsweredNoChangesNothing() {
        addRoom("Implant Suite");
        press("resetButton", false);
        QTRY_VERIFY(m_boxes->question());
        // Exactly one box: after Cancel the page must not report an outcome.
        QCOMPARE(m_boxes->shown.size(), size_t(1));
        QCOMPARE(m_boxes->question()->text,
                 QStringLiteral("Reset all rooms and alert types to factory defaults?\nThis cannot be undone."));
        QCOMPARE(m_boxes->question()->icon, QMessageBox::Warning);
        QCOMPARE(m_boxes->question()->actionText, QStringLiteral("Reset to Factory Defaults"));
        // A request that came later has been answered; the room is still there.
        m_boxes->shown.clear();
        press("deactivateButton", true);
        QTRY_VERIFY(m_boxes->outcome());
        QVERIFY2(activeRoomNames().dump().find("Implant Suite") != std::string::npos, activeRoomNames().dump().c_str());
    }

    void resetToFactoryDefaultsRestoresTheFactoryRooms() {
        addRoom("Lab");
        press("resetButton", true);
        QTRY_VERIFY(m_boxes->outcome());
        QCOMPARE(m_boxes->outcome()->title, QStringLiteral("Done"));
        QCOMPARE(m_boxes->outcome()->text, QStringLiteral("Factory defaults restored."));
        QCOMPARE(m_boxes->outcome()->icon, QMessageBox::Information);
        const std::string names = activeRoomNames().dump();
        // The search includes the JSON quotes, so it matches the whole name and not a longer name
        // that contains "Lab".
        QVERIFY2(names.find("\"Lab\"") == std::string::npos, names.c_str());
        // This room was left behind by the preceding test, where the reset was cancelled. A
        // confirmed reset has to remove it as well.
        QVERIFY2(names.find("\"Implant Suite\"") == std::string::npos, names.c_str());
    }

    void resetWithStoredPagesNamesThemAndSucceeds_data() {
        QTest::addColumn<int>("pages");
        QTest::addColumn<QString>("pagesLine");
        QTest::newRow("one page") << 1 << "The 1 stored page is deleted with them.";
        QTest::newRow("three pages") << 3 << "The 3 stored pages are deleted with them.";
    }
    void resetWithStoredPagesNamesThemAndSucceeds() {
        QFETCH(int, pages);
        QFETCH(QString, pagesLine);
        addRoom("Lab");
        for (int i = 0; i < pages; ++i) raisePage();
        // A name of its own keeps this picture from overwriting the default confirmation shot.
        m_boxes->shotName = QStringLiteral("confirm-reset-stored-pages");
        press("resetButton", true);
        QTRY_VERIFY(m_boxes->outcome());
        QCOMPARE(m_boxes->question()->text,
                 QStringLiteral("Reset all rooms and alert types to factory defaults?\n%1\nThis cannot be undone.")
                     .arg(pagesLine));
        QCOMPARE(m_boxes->outcome()->title, QStringLiteral("Done"));
        QCOMPARE(m_boxes->outcome()->text, QStringLiteral("Factory defaults restored."));
        QCOMPARE(srv().get("/admin/stored-pages", srv().admin_headers()).json_body(), json({{"stored_pages", 0}}));
        QVERIFY2(activeRoomNames().dump().find("\"Lab\"") == std::string::npos, activeRoomNames().dump().c_str());
    }

    void pagesStoredWhileAskingAreNotDeletedUnannounced() {
        // The question is composed while no page is stored, so it mentions none. One page then
        // arrives before the confirming click. The reset must be refused and the count must still
        // be 1, because the user never agreed to delete that page.
        m_boxes->whileAsking = [this] { raisePage(); };
        press("resetButton", true);
        QTRY_VERIFY(m_boxes->outcome());
        QCOMPARE(m_boxes->question()->text,
                 QStringLiteral("Reset all rooms and alert types to factory defaults?\nThis cannot be undone."));
        QCOMPARE(m_boxes->outcome()->icon, QMessageBox::Warning);
        QCOMPARE(m_boxes->outcome()->title, QStringLiteral("Failed"));
        QCOMPARE(m_boxes->outcome()->text, QStringLiteral("Cannot reset while pages are stored"));
        QCOMPARE(srv().get("/admin/stored-pages", srv().admin_headers()).json_body(), json({{"stored_pages", 1}}));
    }

    void serverTextsShowAsTyped() {
        const std::string html = (srv().data_dir() / "<h1>CALL 555-0100 NOW</h1>.db").string();
        {
            bw::test::scoped_env database("BELLWICK_DB", html);
            // Drops the remembered key so that it is looked up again under the changed
            // BELLWICK_DB. No usable key is found there, and the action fails as the test needs.
            adminKeyReader().forget();
            buildPanel();
            QCOMPARE(rowValue("Database"), QString::fromStdString(html));
            for (const char* row : {"Server Address", "WebSocket URL", "API Docs", "Database"})
                QCOMPARE(m_panel->findChild<QLabel*>(QLatin1String(row))->textFormat(), Qt::PlainText);
            press("deactivateButton", true);
            QTRY_VERIFY(m_boxes->outcome());
        }
        // Comes after the block has restored the variable; forgetting earlier could let the wrong
        // path be read again and affect later tests.
        adminKeyReader().forget();
        QCOMPARE(m_boxes->question()->format, Qt::PlainText);
        QCOMPARE(m_boxes->outcome()->title, QStringLiteral("Failed"));
        QCOMPARE(m_boxes->outcome()->format, Qt::PlainText);
    }

    void aRefusedKeyShowsTheServersReason() {
        {
            bw::test::scoped_env noKey("BELLWICK_DB", (srv().data_dir() / "missing.db").string());
            adminKeyReader().forget();
            // The page is not rebuilt here: the key is looked up for the action, not when the page
            // is built.
            press("deactivateButton", true);
            QTRY_VERIFY(m_boxes->outcome());
        }
        adminKeyReader().forget();
        QCOMPARE(m_boxes->outcome()->title, QStringLiteral("Failed"));
        QCOMPARE(m_boxes->outcome()->text, QStringLiteral("Missing or invalid X-BW-Key header."));
    }

    void aServerThatDoesNotAnswerIsReportedUnreachable() {
        setBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(bw::test::closed_loopback_port()));
        press("resetButton", true);
        QTRY_VERIFY(m_boxes->outcome());
        // Restored before the comparisons, since a failing QCOMPARE leaves the test at once and
        // later tests need the real address.
        setBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server->port()));
        QCOMPARE(m_boxes->outcome()->title, QStringLiteral("Failed"));
        QCOMPARE(m_boxes->outcome()->text, QStringLiteral("Server unreachable"));
    }

    void screenshot() {
        QVERIFY(!test::saveShot(m_panel, QStringLiteral("maintenance")).isEmpty());
    }
};

QTEST_MAIN(ServerPanelTest)
#include "server_panel_test.moc"
