// The alert types page against a real server: the list with its flash marks,
// the editor and icon picker, save and delete with the server's refusals,
// and the outage state.
#include "console/pages/alert_editor.h"
#include "console/pages/alerts_panel.h"
#include "console/pages/icon_picker.h"
#include "console/pages/outage_notice.h"
#include "console/toolkit/api.h"
#include "console/toolkit/theme.h"
#include "tests/console/editor_fixtures.h"
#include "tests/console/support/console_server.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

using namespace console;
using console::test::RecordingApi;
using console::test::RecordingPrompts;
using console::test::answerWait;

namespace {

struct AlertsPage : console::test::EditorPage<AlertsPanel> {
    AlertEditor* editor() const { return panel->editor(); }

    template <typename T>
    T* in(QWidget* parent, const char* name) const {
        return parent->findChild<T*>(QLatin1String(name));
    }
    QLineEdit* label() const { return in<QLineEdit>(editor(), "alertLabel"); }
    QLineEdit* icon() const { return in<QLineEdit>(editor(), "alertIcon"); }
    QRadioButton* radio(const char* speed) const {
        return in<QRadioButton>(editor(), (QByteArray("flash_") + speed).constData());
    }
    QString soundText() const { return in<QLabel>(editor(), "alertSound")->text(); }
    void press(const char* button) const { QTest::mouseClick(in<QPushButton>(editor(), button), Qt::LeftButton); }

    /// The rows on show, top to bottom.
    QList<QWidget*> rows() const {
        QList<QWidget*> shown;
        for (auto* row : panel->findChildren<QWidget*>(QStringLiteral("alertRow")))
            if (row->isVisibleTo(panel)) shown.append(row);
        std::sort(shown.begin(), shown.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
        return shown;
    }
    QStringList rowTexts() const {
        QStringList texts;
        for (QWidget* row : rows()) texts.append(row->findChild<QLabel*>(QStringLiteral("alertRowText"))->text());
        return texts;
    }
    bool showsOutage() const {
        for (auto* notice : panel->findChildren<OutageNotice*>())
            if (notice->isVisibleTo(panel)) return true;
        return false;
    }
};

}  // namespace

class AlertsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test::ConsoleServer> m_server;

    bw::test::running_server& server() { return m_server->server(); }
    json serverTypes() { return server().get("/button-types").json_body(); }
    json serverType(const std::string& label) {
        for (const auto& type : serverTypes())
            if (type["label"] == label) return type;
        return nullptr;
    }

private slots:
    void initTestCase() { applyTheme(*qApp); }
    void init() { m_server = std::make_unique<test::ConsoleServer>(); }
    void cleanup() { m_server.reset(); }

    void rowTextEndsInTheFlashMark_data() {
        QTest::addColumn<QString>("speed");
        QTest::addColumn<QString>("text");
        QTest::newRow("solid") << "solid" << "Urgent  ";
        QTest::newRow("slow") << "slow" << "Urgent  ◌";
        QTest::newRow("fast") << "fast" << "Urgent  ⚡";
        QTest::newRow("unknown") << "pulse" << "Urgent  ";
        QTest::newRow("empty") << "" << "Urgent  ";
    }
    void rowTextEndsInTheFlashMark() {
        QFETCH(QString, speed);
        QFETCH(QString, text);
        QCOMPARE(AlertsPanel::rowText(json{{"label", "Urgent"}, {"flash_speed", speed.toStdString()}}), text);
    }

    void listsTheServersAlertTypesInOrder() {
        AlertsPage page;
        page.waitForLoad(0);
        QCOMPARE(page.rowTexts(), (QStringList{"Doctor Needed  ◌", "Assistant Needed  ", "Patient Ready  ",
                                               "Urgent  ⚡", "Checkout  ", "Cleaning  "}));
        // The dot shows the type's colour.
        const QImage dot = page.rows()[3]->findChild<QFrame*>(QStringLiteral("alertDot"))->grab().toImage();
        QCOMPARE(dot.pixelColor(6, 6), QColor(QStringLiteral("#F44336")));
    }

    void aLongLabelWrapsInsideTheList() {
        QCOMPARE(server().post("/button-types",
                               {{"label", "Sterilization Cassettes Ready For Pickup"}, {"color", "#795548"},
                                {"flash_speed", "fast"}},
                               server().admin_headers()).status,
                 201);
        AlertsPage page;
        page.waitForLoad(0);
        QTest::qWait(50);
        QWidget* row = page.rows().last();
        auto* text = row->findChild<QLabel*>(QStringLiteral("alertRowText"));
        QVERIFY(text->geometry().right() < row->width());
        QVERIFY(text->height() >= text->heightForWidth(text->width()));
        QVERIFY(text->height() > QFontMetrics(text->font()).height());  // on two lines
        test::saveShot(page.panel, QStringLiteral("alerts-long-label"));
    }

    void selectingARowLoadsTheEditor() {
        AlertsPage page;
        page.waitForLoad(0);
        QTest::mousePress(page.rows()[0]->findChild<QLabel*>(QStringLiteral("alertRowText")), Qt::LeftButton);
        QCOMPARE(page.label()->text(), QStringLiteral("Doctor Needed"));
        QCOMPARE(page.icon()->text(), QStringLiteral("medical_services"));
        QCOMPARE(page.editor()->currentColor(), QStringLiteral("#FFC107"));
        QVERIFY(page.radio("slow")->isChecked());
        QCOMPARE(page.soundText(), QStringLiteral("No file"));
        QVERIFY(page.in<QPushButton>(page.editor(), "alertDelete")->isEnabled());
        QCOMPARE(page.editor()->loadedId(), std::optional<qint64>(serverType("Doctor Needed")["id"].get<qint64>()));
    }

    void newClearsTheEditor() {
        AlertsPage page;
        page.waitForLoad(0);
        QTest::mousePress(page.rows()[3], Qt::LeftButton);
        QVERIFY(page.radio("fast")->isChecked());
        QTest::mouseClick(page.panel->findChild<QPushButton*>(QStringLiteral("newAlert")), Qt::LeftButton);
        QVERIFY(!page.editor()->loadedId());
        QVERIFY(page.label()->text().isEmpty());
        QVERIFY(page.icon()->text().isEmpty());
        QCOMPARE(page.editor()->currentColor(), QStringLiteral("#2196F3"));
        QVERIFY(page.radio("solid")->isChecked());
        QCOMPARE(page.soundText(), QStringLiteral("No file"));
        QVERIFY(!page.in<QPushButton>(page.editor(), "alertDelete")->isEnabled());
    }

    void theIconPickerOffersTheNamedIcons_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("icon");
        QTest::newRow("first") << 0 << "Doctor / Medical" << "medical_services";
        QTest::newRow("x-ray") << 15 << "X-Ray" << "sensors";
        QTest::newRow("last") << 24 << "Nitrous" << "air";
    }
    void theIconPickerOffersTheNamedIcons() {
        QFETCH(int, row);
        QFETCH(QString, description);
        QFETCH(QString, icon);
        AlertsPage page;
        page.waitForLoad(0);
        page.icon()->setText(QStringLiteral("typed_name"));
        page.press("alertPickIcon");
        IconPicker* picker = page.editor()->iconPicker();
        QVERIFY(picker);
        QCOMPARE(picker->windowTitle(), QStringLiteral("Pick Icon"));
        QCOMPARE(picker->size(), QSize(340, 480));
        QList<QFrame*> rows = picker->findChildren<QFrame*>(QStringLiteral("iconRow"));
        QCOMPARE(rows.size(), 25);
        std::sort(rows.begin(), rows.end(), [](QFrame* a, QFrame* b) { return a->y() < b->y(); });
        QStringList texts;
        for (auto* label : rows[row]->findChildren<QLabel*>()) texts.append(label->text());
        QCOMPARE(texts, (QStringList{description, QStringLiteral("[%1]").arg(icon)}));
        if (row == 0) test::saveShot(picker, QStringLiteral("icon-picker"));
        QTest::mousePress(rows[row]->findChildren<QLabel*>().first(), Qt::LeftButton);
        QCOMPARE(page.icon()->text(), icon);
        QTRY_VERIFY(!page.editor()->iconPicker());
    }

    void closingThePickerKeepsTheIconField() {
        AlertsPage page;
        page.waitForLoad(0);
        page.icon()->setText(QStringLiteral("typed_name"));
        page.press("alertPickIcon");
        QVERIFY(page.editor()->iconPicker());
        page.editor()->iconPicker()->close();
        QTRY_VERIFY(!page.editor()->iconPicker());
        QCOMPARE(page.icon()->text(), QStringLiteral("typed_name"));
    }

    void savesANewAlertTrimmedWithTheChosenColourAndSound() {
        AlertsPage page;
        page.waitForLoad(0);
        QTest::mouseClick(page.panel->findChild<QPushButton*>(QStringLiteral("newAlert")), Qt::LeftButton);
        page.label()->setText(QStringLiteral("  Hygienist Needed  "));
        page.icon()->setText(QStringLiteral("  clean_hands "));
        page.prompts.colorAnswer = QStringLiteral("#8e24aa");
        page.press("alertChooseColor");
        QCOMPARE(page.prompts.colorTitle, QStringLiteral("Alert Color"));
        QCOMPARE(page.prompts.colorPreset, QStringLiteral("#2196F3"));
        page.prompts.fileAnswer = QStringLiteral("/srv/sounds/soft chime .wav");
        page.press("alertBrowseSound");
        QCOMPARE(page.prompts.fileTitle, QStringLiteral("Select Sound"));
        QCOMPARE(page.prompts.fileFilters, QStringLiteral("WAV files (*.wav);;All files (*.*)"));
        QCOMPARE(page.soundText(), QStringLiteral("soft chime .wav"));
        QTest::mouseClick(page.radio("fast"), Qt::LeftButton);

        const int loads = page.loads;
        page.api.sent.clear();
        page.press("alertSave");
        page.waitForLoad(loads);
        QCOMPARE(page.api.sent[0].method, QStringLiteral("post"));
        QCOMPARE(page.api.sent[0].path, QStringLiteral("/button-types"));
        QCOMPARE(page.api.sent[0].body->dump(),
                 json({{"label", "Hygienist Needed"}, {"color", "#8e24aa"}, {"icon", "clean_hands"},
                       {"flash_speed", "fast"}, {"sound_file", "/srv/sounds/soft chime .wav"}})
                     .dump());
        const json saved = serverType("Hygienist Needed");
        QCOMPARE(saved["color"].get<std::string>(), std::string("#8e24aa"));
        QCOMPARE(saved["sound_file"].get<std::string>(), std::string("/srv/sounds/soft chime .wav"));
        QCOMPARE(page.rowTexts().last(), QStringLiteral("Hygienist Needed  ⚡"));
        QVERIFY(page.prompts.prompts.isEmpty());
        // Still a new alert: saving again asks for another create, which the server refuses.
        QVERIFY(!page.editor()->loadedId());
        page.press("alertSave");
        QTRY_COMPARE_WITH_TIMEOUT(page.prompts.prompts.size(), 1, answerWait);
        QCOMPARE(page.prompts.prompts[0].title, QStringLiteral("Save Failed"));
        QCOMPARE(page.prompts.prompts[0].text, QStringLiteral("Label already exists"));
    }

    void anUnknownFlashSpeedSelectsNothingAndIsSentBack() {
        QCOMPARE(server().post("/button-types",
                               {{"label", "Pulse"}, {"color", "#123456"}, {"flash_speed", "pulse"}},
                               server().admin_headers()).status,
                 201);
        AlertsPage page;
        page.waitForLoad(0);
        QTest::mousePress(page.rows().last(), Qt::LeftButton);
        for (const char* speed : {"solid", "slow", "fast"}) QVERIFY(!page.radio(speed)->isChecked());
        const int loads = page.loads;
        page.api.sent.clear();
        page.press("alertSave");
        page.waitForLoad(loads);
        QCOMPARE(page.api.sent[0].method, QStringLiteral("put"));
        QCOMPARE(page.api.sent[0].path, QStringLiteral("/button-types/%1").arg(serverType("Pulse")["id"].get<qint64>()));
        QCOMPARE((*page.api.sent[0].body)["flash_speed"].get<std::string>(), std::string("pulse"));
        QCOMPARE(serverType("Pulse")["flash_speed"].get<std::string>(), std::string("pulse"));
        QVERIFY(page.prompts.prompts.isEmpty());
    }

    void aBlankLabelIsRequiredAndNothingIsSent() {
        AlertsPage page;
        page.waitForLoad(0);
        QTest::mousePress(page.rows()[0], Qt::LeftButton);
        page.label()->setText(QStringLiteral("   "));
        page.api.sent.clear();
        page.press("alertSave");
        QCOMPARE(page.prompts.prompts.size(), 1);
        QCOMPARE(page.prompts.prompts[0].kind, QStringLiteral("warn"));
        QCOMPARE(page.prompts.prompts[0].title, QStringLiteral("Required"));
        QCOMPARE(page.prompts.prompts[0].text, QStringLiteral("Label is required."));
        QVERIFY(page.api.sent.isEmpty());
    }

    void anUpdateTakingAnotherLabelShowsTheServersReason() {
        AlertsPage page;
        page.waitForLoad(0);
        QTest::mousePress(page.rows()[1], Qt::LeftButton);
        page.label()->setText(QStringLiteral("Urgent"));
        const int loads = page.loads;
        page.press("alertSave");
        page.waitForLoad(loads);
        QCOMPARE(page.prompts.prompts.size(), 1);
        QCOMPARE(page.prompts.prompts[0].title, QStringLiteral("Save Failed"));
        QCOMPARE(page.prompts.prompts[0].text, QStringLiteral("Label already exists"));
        QCOMPARE(page.rowTexts()[1], QStringLiteral("Assistant Needed  "));
        QCOMPARE(page.label()->text(), QStringLiteral("Urgent"));  // the editor keeps what was typed
    }

    void deletesAfterYesAndKeepsTheEditor() {
        AlertsPage page;
        page.waitForLoad(0);
        QTest::mousePress(page.rows()[4], Qt::LeftButton);
        page.prompts.confirmAnswer = false;
        page.press("alertDelete");
        QCOMPARE(page.prompts.prompts.size(), 1);
        QCOMPARE(page.prompts.prompts[0].title, QStringLiteral("Delete"));
        QCOMPARE(page.prompts.prompts[0].text, QStringLiteral("Remove this alert type?"));
        QCOMPARE(page.api.withMethod("delete").size(), 0);

        page.prompts.confirmAnswer = true;
        const int loads = page.loads;
        page.press("alertDelete");
        page.waitForLoad(loads);
        QCOMPARE(page.rows().size(), 5);
        QVERIFY(serverType("Checkout").is_null());
        QCOMPARE(page.label()->text(), QStringLiteral("Checkout"));
        QCOMPARE(page.prompts.prompts.size(), 2);
    }

    void aTypeInUseIsNotDeletedAndTheReasonIsShown() {
        const json types = serverTypes();
        QCOMPARE(server().post("/pages", {{"room_id", 1}, {"button_type_id", types[3]["id"]}}).status, 201);
        AlertsPage page;
        page.waitForLoad(0);
        QTest::mousePress(page.rows()[3], Qt::LeftButton);
        const int loads = page.loads;
        page.press("alertDelete");
        page.waitForLoad(loads);
        QCOMPARE(page.prompts.prompts.size(), 2);
        QCOMPARE(page.prompts.prompts[1].kind, QStringLiteral("error"));
        QCOMPARE(page.prompts.prompts[1].title, QStringLiteral("Delete Failed"));
        QCOMPARE(page.prompts.prompts[1].text, QStringLiteral("Button type is in use by existing pages"));
        QCOMPARE(page.rows().size(), 6);
    }

    void anUnreachableServerIsSaidSoAndSavesSayTheyFailed() {
        AlertsPage page;
        page.waitForLoad(0);
        server().stop();
        const int loads = page.loads;
        page.panel->refresh();
        page.waitForLoad(loads);
        QVERIFY(page.showsOutage());
        QVERIFY(page.rows().isEmpty());
        test::saveShot(page.panel, QStringLiteral("alerts-unreachable"));

        page.label()->setText(QStringLiteral("Doctor Needed"));
        page.press("alertSave");
        QTRY_COMPARE_WITH_TIMEOUT(page.prompts.prompts.size(), 1, answerWait);
        QCOMPARE(page.prompts.prompts[0].title, QStringLiteral("Save Failed"));
        QCOMPARE(page.prompts.prompts[0].text, QStringLiteral("Unable to save alert type."));

        server().start();
        setBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(server().port()));
        QPushButton* retry = nullptr;
        for (auto* button : page.panel->findChildren<QPushButton*>(QStringLiteral("outageRetry")))
            if (button->isVisibleTo(page.panel)) retry = button;
        QVERIFY(retry);
        QTest::mouseClick(retry, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(page.rows().size(), 6, answerWait);
        QVERIFY(!page.showsOutage());
    }

    void aReplyThatIsNotJsonLeavesTheListAsItWas() {
        AlertsPage page;
        page.waitForLoad(0);
        const QString real = baseUrl();
        setBaseUrl(real + QStringLiteral("/?from="));  // the web client's page, HTML
        const int loads = page.loads;
        page.panel->refresh();
        page.waitForLoad(loads);
        setBaseUrl(real);
        QCOMPARE(page.rows().size(), 6);
        QVERIFY(!page.showsOutage());
    }

    void screenshotWithSixAlertTypes() {
        AlertsPage page;
        page.waitForLoad(0);
        QCOMPARE(page.rows().size(), 6);
        QTest::mousePress(page.rows()[3], Qt::LeftButton);
        QVERIFY(!test::saveShot(page.panel, QStringLiteral("alerts")).isEmpty());
    }
};

QTEST_MAIN(AlertsTest)
#include "alerts_test.moc"
