// The Server & Maintenance page against a real server: the information rows,
// the documentation link, and the two maintenance actions with their
// confirmations and outcomes.
#include "console/pages/server_panel.h"
#include "console/toolkit/admin_key.h"
#include "console/toolkit/api.h"
#include "console/toolkit/lan_address.h"
#include "console/toolkit/theme.h"
#include "tests/console/support/console_server.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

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
    QMessageBox::StandardButtons buttons;
};

/// Stands in for the person in front of the boxes: records each one and
/// answers a confirmation with `answer`.
struct BoxAnswerer {
    QMessageBox::StandardButton answer = QMessageBox::Yes;
    std::vector<ShownBox> shown;

    int operator()(QMessageBox& box) {
        shown.push_back({box.icon(), box.windowTitle(), box.text(), box.standardButtons()});
        if (box.windowTitle() == QLatin1String("Confirm")) {
            test::saveShot(&box, QStringLiteral("maintenance-confirm"));
            return answer;
        }
        return QMessageBox::Ok;
    }
    /// The box that followed the confirmation, once the answer is in.
    std::optional<ShownBox> outcome() const {
        if (shown.size() < 2) return std::nullopt;
        return shown.back();
    }
};

/// Receives the addresses the page hands to the desktop.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.append(url); }
};

}  // namespace

class ServerPanelTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ConsoleServer> m_server;
    std::unique_ptr<QWidget> m_content;
    ServerPanel* m_panel = nullptr;
    std::shared_ptr<BoxAnswerer> m_boxes;

    bw::test::running_server& srv() { return m_server->server(); }

    void buildPanel() {
        m_content = std::make_unique<QWidget>();
        m_content->resize(960, 740);
        m_panel = new ServerPanel(m_content.get());
        m_panel->resize(m_content->size());
        m_boxes = std::make_shared<BoxAnswerer>();
        m_panel->setBoxRunner([boxes = m_boxes](QMessageBox& box) { return (*boxes)(box); });
        m_content->show();
    }

    void press(const char* button, QMessageBox::StandardButton answer) {
        m_boxes->answer = answer;
        auto* b = m_panel->findChild<QPushButton*>(QLatin1String(button));
        QVERIFY(b);
        QTest::mouseClick(b, Qt::LeftButton);
    }

    QString rowValue(const QString& caption) {
        auto* label = m_panel->findChild<QLabel*>(caption);
        return label ? label->text() : QStringLiteral("<no row %1>").arg(caption);
    }

    json activeRoomNames() {
        json names = json::array();
        for (const auto& room : srv().get("/rooms").json_body()) names.push_back(room["name"]);
        return names;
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
        press("openDocsButton", QMessageBox::NoButton);
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QCOMPARE(recorder.opened, QList<QUrl>{QUrl(m_panel->docsUrl())});
    }

    void deactivateAllDevicesAsksThenDisconnectsEveryScreen() {
        auto first = srv().connect_ws();
        auto second = srv().connect_ws();
        QVERIFY(first->next_event("INIT"));
        QVERIFY(second->next_event("INIT"));

        press("deactivateButton", QMessageBox::Yes);
        QTRY_VERIFY(m_boxes->outcome());
        const ShownBox& ask = m_boxes->shown.front();
        QCOMPARE(ask.icon, QMessageBox::Warning);
        QCOMPARE(ask.title, QStringLiteral("Confirm"));
        QCOMPARE(ask.text, QStringLiteral("This will disconnect ALL connected tablets and devices.\nContinue?"));
        QCOMPARE(ask.buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(m_boxes->outcome()->icon, QMessageBox::Information);
        QCOMPARE(m_boxes->outcome()->title, QStringLiteral("Done"));
        QCOMPARE(m_boxes->outcome()->text, QStringLiteral("Disconnect broadcast sent to all devices."));

        for (auto* client : {first.get(), second.get()}) {
            const auto event = client->next_event("FORCE_DISCONNECT");
            QVERIFY(event);
            QCOMPARE(QString::fromStdString(event->dump()),
                     QStringLiteral(R"({"event":"FORCE_DISCONNECT","reason":"Admin deactivated all devices"})"));
        }
    }

    void resetToFactoryDefaultsAnsweredNoChangesNothing() {
        addRoom("Implant Suite");
        press("resetButton", QMessageBox::No);
        QCOMPARE(m_boxes->shown.size(), size_t(1));
        QCOMPARE(m_boxes->shown.front().text,
                 QStringLiteral("Reset all rooms and alert types to factory defaults?\nThis cannot be undone."));
        QCOMPARE(m_boxes->shown.front().icon, QMessageBox::Warning);
        // A request that came later has been answered; the room is still there.
        m_boxes->shown.clear();
        press("deactivateButton", QMessageBox::Yes);
        QTRY_VERIFY(m_boxes->outcome());
        QVERIFY2(activeRoomNames().dump().find("Implant Suite") != std::string::npos, activeRoomNames().dump().c_str());
    }

    void resetToFactoryDefaultsRestoresTheFactoryRooms() {
        addRoom("Lab");
        press("resetButton", QMessageBox::Yes);
        QTRY_VERIFY(m_boxes->outcome());
        QCOMPARE(m_boxes->outcome()->title, QStringLiteral("Done"));
        QCOMPARE(m_boxes->outcome()->text, QStringLiteral("Factory defaults restored."));
        QCOMPARE(m_boxes->outcome()->icon, QMessageBox::Information);
        const std::string names = activeRoomNames().dump();
        QVERIFY2(names.find("\"Lab\"") == std::string::npos, names.c_str());
        QVERIFY2(names.find("\"Implant Suite\"") == std::string::npos, names.c_str());
    }

    void aRefusedResetSaysWhyInsteadOfDone() {
        const json room = srv().get("/rooms").json_body().at(0);
        const json type = srv().get("/button-types").json_body().at(0);
        QCOMPARE(srv().post("/pages", json{{"room_id", room["id"]}, {"button_type_id", type["id"]}}).status, 201);
        press("resetButton", QMessageBox::Yes);
        QTRY_VERIFY(m_boxes->outcome());
        QCOMPARE(m_boxes->outcome()->icon, QMessageBox::Warning);
        QCOMPARE(m_boxes->outcome()->title, QStringLiteral("Failed"));
        QCOMPARE(m_boxes->outcome()->text, QStringLiteral("Cannot reset while pages are stored"));
    }

    void aRefusedKeyShowsTheServersReason() {
        {
            bw::test::scoped_env noKey("BELLWICK_DB", (srv().data_dir() / "missing.db").string());
            adminKeyReader().forget();
            press("deactivateButton", QMessageBox::Yes);
            QTRY_VERIFY(m_boxes->outcome());
        }
        adminKeyReader().forget();
        QCOMPARE(m_boxes->outcome()->title, QStringLiteral("Failed"));
        QCOMPARE(m_boxes->outcome()->text, QStringLiteral("Missing or invalid X-BW-Key header."));
    }

    void aServerThatDoesNotAnswerIsReportedUnreachable() {
        setBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(bw::test::closed_loopback_port()));
        press("resetButton", QMessageBox::Yes);
        QTRY_VERIFY(m_boxes->outcome());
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
