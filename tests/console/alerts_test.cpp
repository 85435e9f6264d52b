// The alert types page against a real server: the list with its flash marks,
// the editor and icon picker, save and delete with the server's refusals,
// and the outage state.
#include "console/pages/alert_editor.h"
#include "console/pages/alert_tones.h"
#include "console/pages/alerts_panel.h"
#include "console/pages/icon_picker.h"
#include "console/pages/outage_notice.h"
#include "console/toolkit/api.h"
#include "console/toolkit/theme.h"
#include "tests/console/editor_fixtures.h"
#include "tests/console/support/console_server.h"

#include <QApplication>
#include <QAbstractItemView>
#include <QAudioDevice>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QtTest>

#include <cmath>
#include <tuple>
#include <vector>

using namespace console;
using console::test::RecordingApi;
using console::test::RecordingPrompts;
using console::test::answerWait;

namespace {

// Works the page the way a user does, by clicks and keys on its widgets. It finds them by object
// name, so those names are a contract with the page: after a rename in the editor the lookups here
// give null.
struct AlertsPage : console::test::EditorPage<AlertsPanel> {
    AlertEditor* editor() const { return panel->editor(); }

    // The search goes through all descendants of the parent, so moving a widget into another
    // layout or frame does not break a test.
    template <typename T>
    T* in(QWidget* parent, const char* name) const {
        return parent->findChild<T*>(QLatin1String(name));
    }
    QLineEdit* label() const { return in<QLineEdit>(editor(), "alertLabel"); }
    QLineEdit* icon() const { return in<QLineEdit>(editor(), "alertIcon"); }
    // The buttons are named after the speed they stand for: radio("slow") looks for flash_slow. An
    // unknown speed gives null.
    QRadioButton* radio(const char* speed) const {
        return in<QRadioButton>(editor(), (QByteArray("flash_") + speed).constData());
    }
    QComboBox* sound() const { return in<QComboBox>(editor(), "alertSound"); }
    QString soundText() const { return sound()->currentText(); }
    // Chooses by the stored id, not by the name on show, and the empty id picks the default entry.
    // An id that is not in the list gives index -1, which leaves nothing chosen.
    void chooseSound(const QString& id) const { sound()->setCurrentIndex(sound()->findData(id)); }
    // Sends a real click, so the button's enabled state counts: a disabled button ignores it.
    void press(const char* button) const { QTest::mouseClick(in<QPushButton>(editor(), button), Qt::LeftButton); }

    /// The rows on show, top to bottom.
    QList<QWidget*> rows() const {
        // Visibility is asked relative to the panel, so rows hidden inside it are left out whether
        // or not the window itself is on screen.
        QList<QWidget*> shown;
        for (auto* row : panel->findChildren<QWidget*>(QStringLiteral("alertRow")))
            if (row->isVisibleTo(panel)) shown.append(row);
        // The order of findChildren follows the object tree, not the layout, so the rows are
        // sorted by position. Tests that use an index, such as rows()[3] for Urgent, rely on this.
        std::sort(shown.begin(), shown.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
        return shown;
    }
    /// The rows drawn as selected, by their texts.
    QStringList selectedRows() const {
        // Reads the property that marks a row as selected and not its pixels;
        // theSelectedRowIsHighlighted checks that the mark can also be seen.
        QStringList texts;
        for (QWidget* row : rows())
            if (row->property("selected").toBool())
                texts.append(row->findChild<QLabel*>(QStringLiteral("alertRowText"))->text());
        return texts;
    }
    // The texts carry the flash mark and the two spaces before it, so a solid type reads as its
    // label followed by two spaces.
    QStringList rowTexts() const {
        QStringList texts;
        for (QWidget* row : rows()) texts.append(row->findChild<QLabel*>(QStringLiteral("alertRowText"))->text());
        return texts;
    }
    // The panel may hold more than one notice, and one on show is enough.
    bool showsOutage() const {
        for (auto* notice : panel->findChildren<OutageNotice*>())
            if (notice->isVisibleTo(panel)) return true;
        return false;
    }
};

}  // namespace

// Each private slot is a test, run once for each row of its _data slot where it has one. The usual
// course is to open a page, wait for its first load, act, and then compare three things: what the
// page shows, what it sent (page.api.sent) and what the server now holds. The load count is read
// before the action that causes a reload, because waitForLoad is given the count from before it.
class AlertsTest : public QObject {
    Q_OBJECT

private:
    // Made in init and dropped in cleanup. The pages are local to the tests, so each is gone
    // before the server it talks to.
    std::unique_ptr<test::ConsoleServer> m_server;

    bw::test::running_server& server() { return m_server->server(); }
    json serverTypes() { return server().get("/button-types").json_body(); }
    // Asks the server anew on each call, so it shows what is stored now and not what the page
    // believes. A label that is not there gives JSON null, which the delete test uses as its
    // proof.
    json serverType(const std::string& label) {
        for (const auto& type : serverTypes())
            if (type["label"] == label) return type;
        return nullptr;
    }

private slots:
    void initTestCase() { applyTheme(*qApp); }
    // Runs before each data row too. A new server means that types added, renamed or deleted by
    // one run are not there in the next, which is why tests can count on six types in a known
    // order.
    void init() { m_server = std::make_unique<test::ConsoleServer>(); }
    void cleanup() { m_server.reset(); }

    // Solid, unknown and empty speeds add no mark, but the two spaces stay in each case.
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

    // The ids are what the server stores as sound_file, so they matter beyond this table: after a
    // rename, types saved with the old id would no longer find their tone and would fall back to
    // the default.
    void theTonesAreTheAgreedTable() {
        QStringList table;
        for (const AlertTone& tone : AlertTones::all()) table.append(tone.id + u'=' + tone.name);
        QCOMPARE(table, (QStringList{"chime=Chime", "rising=Rising", "alarm=Alarm", "bell=Bell", "pulse=Pulse"}));
        QCOMPARE(AlertTones::defaultChoiceName(), QStringLiteral("Default for its flash speed"));
        QCOMPARE(AlertTones::defaultFor(QStringLiteral("solid")).id, QStringLiteral("chime"));
        QCOMPARE(AlertTones::defaultFor(QStringLiteral("slow")).id, QStringLiteral("rising"));
        QCOMPARE(AlertTones::defaultFor(QStringLiteral("fast")).id, QStringLiteral("alarm"));
        // A known id wins over the flash speed, so bell stays bell on a fast alert. Anything else
        // falls back to the speed's default: a file path on a slow alert gives rising, and an
        // empty choice on a fast one gives alarm.
        QCOMPARE(AlertTones::played(QStringLiteral("bell"), QStringLiteral("fast")).id, QStringLiteral("bell"));
        QCOMPARE(AlertTones::played(QStringLiteral("C:/Sounds/ding.wav"), QStringLiteral("slow")).id,
                 QStringLiteral("rising"));
        QCOMPARE(AlertTones::played(QString(), QStringLiteral("fast")).id, QStringLiteral("alarm"));
        QVERIFY(!AlertTones::find(QString()));
    }

    void aToneIsSynthesisedFromItsNotes_data() {
        QTest::addColumn<QString>("id");
        // Each stretch lies inside its note, clear of the neighbouring ones, so that a single
        // frequency is measured.
        QTest::addColumn<double>("from");  // a stretch of one note, seconds
        QTest::addColumn<double>("to");
        QTest::addColumn<double>("frequency");
        QTest::newRow("chime, first note") << "chime" << 0.03 << 0.2 << 880.0;
        QTest::newRow("chime, second note") << "chime" << 0.3 << 0.55 << 660.0;
        QTest::newRow("rising, last note") << "rising" << 0.8 << 1.2 << 784.0;
        QTest::newRow("alarm, high note") << "alarm" << 0.71 << 0.85 << 1568.0;
        QTest::newRow("pulse, third beat") << "pulse" << 0.51 << 0.61 << 740.0;
    }
    void aToneIsSynthesisedFromItsNotes() {
        QFETCH(QString, id);
        QFETCH(double, from);
        QFETCH(double, to);
        QFETCH(double, frequency);
        constexpr int rate = 44100;
        const AlertTone& tone = *AlertTones::find(id);
        const std::vector<float> samples = AlertTones::render(tone, rate);
        // A last part of a sample still takes a whole one: 1.00001 s at this rate is 44100.44, so
        // 44101 samples.
        QCOMPARE(int(samples.size()), int(std::ceil(tone.length() * rate)));
        int crossings = 0;
        // Counts the changes of sign between neighbouring samples. The loop starts one past the
        // first sample of the stretch because it looks back at i - 1.
        for (int i = int(from * rate) + 1; i < int(to * rate); ++i)
            if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
        // A wave crosses zero twice in a period, hence the half. The first chime row covers 0.17
        // s, where 880 Hz gives about 299 crossings: 299 / 2 / 0.17 is 879.4 Hz.
        const double measured = crossings / 2.0 / (to - from);
        // Crossings are whole numbers, so the measure is a little off. In the shortest stretch,
        // 0.1 s, one crossing more or less moves it by 5 Hz, well inside 2 percent of 740 Hz,
        // which is 14.8.
        QVERIFY2(std::abs(measured - frequency) < frequency * 0.02, qPrintable(QString::number(measured)));
        float peak = 0;
        for (float sample : samples) peak = std::max(peak, std::abs(sample));
        // A peak between half and twice the tone's gain rules out a silent or wrongly scaled tone.
        // The 1e-6 leaves room for float rounding at the upper end.
        QVERIFY2(peak <= tone.gain * 2 + 1e-6 && peak > tone.gain * 0.5, qPrintable(QString::number(peak)));
    }

    void chimeIsSilentBetweenItsNotes() {
        constexpr int rate = 44100;
        const std::vector<float> samples = AlertTones::render(*AlertTones::find(QStringLiteral("chime")), rate);
        float gap = 0;
        // Looks at samples 9922 up to 11245, which is 30 ms between the two notes measured above.
        // The limit is small but not zero, so a faint tail of the first note passes.
        for (int i = int(0.225 * rate); i < int(0.255 * rate); ++i) gap = std::max(gap, std::abs(samples[i]));
        QVERIFY2(gap < 0.001f, qPrintable(QString::number(gap)));
    }

    void listsTheServersAlertTypesInOrder() {
        AlertsPage page;
        // Zero is the count before anything has loaded, so this waits for the load that opening
        // the page starts.
        page.waitForLoad(0);
        QCOMPARE(page.rowTexts(), (QStringList{"Doctor Needed  ◌", "Assistant Needed  ", "Patient Ready  ",
                                               "Urgent  ⚡", "Checkout  ", "Cleaning  "}));
        // The dot shows the type's colour.
        const QImage dot = page.rows()[3]->findChild<QFrame*>(QStringLiteral("alertDot"))->grab().toImage();
        // The point is inside the dot and not at its corner, where a round shape would leave the
        // background.
        QCOMPARE(dot.pixelColor(6, 6), QColor(QStringLiteral("#F44336")));
    }

    void aLongLabelWrapsInsideTheList() {
        // Added before the page opens, so that the page's first load already brings it.
        QCOMPARE(server().post("/button-types",
                               {{"label", "Sterilization Cassettes Ready For Pickup"}, {"color", "#795548"},
                                {"flash_speed", "fast"}},
                               server().admin_headers()).status,
                 201);
        AlertsPage page;
        page.waitForLoad(0);
        // Lets the event loop run so that the layout settles. Before that, the geometry read below
        // could be from an earlier pass.
        QTest::qWait(50);
        QWidget* row = page.rows().last();
        auto* text = row->findChild<QLabel*>(QStringLiteral("alertRowText"));
        QVERIFY(text->geometry().right() < row->width());
        // The label is at least as high as its text needs at this width, so no line is cut off.
        QVERIFY(text->height() >= text->heightForWidth(text->width()));
        QVERIFY(text->height() > QFontMetrics(text->font()).height());  // on two lines
        test::saveShot(page.panel, QStringLiteral("alerts-long-label"));
    }

    void selectingARowLoadsTheEditor() {
        AlertsPage page;
        page.waitForLoad(0);
        // The press goes to the label inside the row and not to the row itself, because that is
        // where a user's click mostly lands; the row must react all the same.
        QTest::mousePress(page.rows()[0]->findChild<QLabel*>(QStringLiteral("alertRowText")), Qt::LeftButton);
        QCOMPARE(page.label()->text(), QStringLiteral("Doctor Needed"));
        QCOMPARE(page.icon()->text(), QStringLiteral("medical_services"));
        QCOMPARE(page.editor()->currentColor(), QStringLiteral("#FFC107"));
        QVERIFY(page.radio("slow")->isChecked());
        QCOMPARE(page.soundText(), QStringLiteral("Default for its flash speed"));
        QVERIFY(page.in<QPushButton>(page.editor(), "alertDelete")->isEnabled());
        // The loaded id decides what a save does: with one it updates that type by put, without
        // one it creates a type by post.
        QCOMPARE(page.editor()->loadedId(), std::optional<qint64>(serverType("Doctor Needed")["id"].get<qint64>()));
    }

    void newClearsTheEditor() {
        AlertsPage page;
        page.waitForLoad(0);
        // Urgent is loaded first because its fast speed differs from the blank editor's solid. The
        // checks after the click then prove a reset and not merely an untouched editor.
        QTest::mousePress(page.rows()[3], Qt::LeftButton);
        QVERIFY(page.radio("fast")->isChecked());
        QTest::mouseClick(page.panel->findChild<QPushButton*>(QStringLiteral("newAlert")), Qt::LeftButton);
        QVERIFY(!page.editor()->loadedId());
        QVERIFY(page.label()->text().isEmpty());
        QVERIFY(page.icon()->text().isEmpty());
        QCOMPARE(page.editor()->currentColor(), QStringLiteral("#2196F3"));
        QVERIFY(page.radio("solid")->isChecked());
        QCOMPARE(page.soundText(), QStringLiteral("Default for its flash speed"));
        QVERIFY(!page.in<QPushButton>(page.editor(), "alertDelete")->isEnabled());
    }

    // The spin box value 0 stands for no escalation: it reads Off, comes out of the editor as an
    // absent value and is stored as null. Values from 1 to 120 are minutes.
    void escalationIsOffByDefaultSavedAndLoadedBack() {
        AlertsPage page;
        page.waitForLoad(0);
        auto* escalate = page.in<QSpinBox>(page.editor(), "alertEscalate");
        QVERIFY(escalate);
        QCOMPARE(escalate->text(), QStringLiteral("Off"));
        QCOMPARE(page.editor()->escalateAfterMinutes(), std::optional<int>());
        QCOMPARE(escalate->minimum(), 0);
        QCOMPARE(escalate->maximum(), 120);

        QTest::mousePress(page.rows()[3], Qt::LeftButton);  // Urgent escalates after 2 minutes
        QCOMPARE(escalate->text(), QStringLiteral("2 min"));
        // Going from a type with escalation to one without must bring the field back to Off, or
        // the 2 minutes of Urgent would be saved into Doctor Needed.
        QTest::mousePress(page.rows()[0], Qt::LeftButton);
        QCOMPARE(escalate->text(), QStringLiteral("Off"));

        // From Off one step up is the first minute; the keyboard goes on from there.
        escalate->setFocus();
        QTest::keyClick(escalate, Qt::Key_Up);
        QCOMPARE(escalate->value(), 1);
        escalate->setValue(15);
        QTest::keyClick(escalate, Qt::Key_Return);
        QTest::keyClick(escalate, Qt::Key_Space);
        QCOMPARE(escalate->value(), 15);  // Return and Space neither save nor change it
        int loads = page.loads;
        // Forgets the requests made so far, so that index 0 below is the save.
        page.api.sent.clear();
        page.press("alertSave");
        page.waitForLoad(loads);
        QCOMPARE((*page.api.sent[0].body)["escalate_after_minutes"], json(15));
        QCOMPARE(serverType("Doctor Needed")["escalate_after_minutes"], json(15));

        // Selecting another row and coming back refills the editor, so the 15 shown next comes
        // from the reloaded list and is not just left over in the field.
        QTest::mousePress(page.rows()[1], Qt::LeftButton);
        QTest::mousePress(page.rows()[0], Qt::LeftButton);
        QCOMPARE(escalate->text(), QStringLiteral("15 min"));
        escalate->setValue(0);
        loads = page.loads;
        page.press("alertSave");
        page.waitForLoad(loads);
        // Off is stored as null and not as the number 0.
        QCOMPARE(serverType("Doctor Needed")["escalate_after_minutes"], json(nullptr));

        QTest::mouseClick(page.panel->findChild<QPushButton*>(QStringLiteral("newAlert")), Qt::LeftButton);
        QCOMPARE(escalate->text(), QStringLiteral("Off"));
        // The − and + buttons step it, by mouse, Space and Return alike; − stops at Off.
        auto* more = page.in<QPushButton>(page.editor(), "alertEscalateMore");
        auto* fewer = page.in<QPushButton>(page.editor(), "alertEscalateFewer");
        QTest::mouseClick(more, Qt::LeftButton);
        QTest::keyClick(more, Qt::Key_Space);
        QTest::keyClick(more, Qt::Key_Return);
        QCOMPARE(escalate->text(), QStringLiteral("3 min"));
        // From 3 the presses go to 2, 1 and Off, and the fourth must not wrap round to 120.
        for (int i = 0; i < 4; ++i) QTest::keyClick(fewer, Qt::Key_Space);
        QCOMPARE(escalate->text(), QStringLiteral("Off"));
        QVERIFY(!test::saveShot(page.panel, QStringLiteral("alerts-escalation")).isEmpty());
    }

    // The first, a middle and the last row are checked, so an icon added, removed or moved in the
    // list is likely to show here. The row is the position from the top, counted from 0.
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
        // Text already in the field shows that a pick replaces it; the next test shows that
        // closing the picker does not.
        page.icon()->setText(QStringLiteral("typed_name"));
        page.press("alertPickIcon");
        IconPicker* picker = page.editor()->iconPicker();
        QVERIFY(picker);
        QCOMPARE(picker->windowTitle(), QStringLiteral("Pick Icon"));
        QCOMPARE(picker->size(), QSize(340, 480));
        QList<QFrame*> rows = picker->findChildren<QFrame*>(QStringLiteral("iconRow"));
        QCOMPARE(rows.size(), 25);
        // Sorted by position, as in AlertsPage::rows, so that the row number means the place on
        // screen.
        std::sort(rows.begin(), rows.end(), [](QFrame* a, QFrame* b) { return a->y() < b->y(); });
        QStringList texts;
        for (auto* label : rows[row]->findChildren<QLabel*>()) texts.append(label->text());
        QCOMPARE(texts, (QStringList{description, QStringLiteral("[%1]").arg(icon)}));
        if (row == 0) test::saveShot(picker, QStringLiteral("icon-picker"));
        // A press on the description is enough: it fills the field at once and closes the picker
        // without a further button.
        QTest::mousePress(rows[row]->findChildren<QLabel*>().first(), Qt::LeftButton);
        QCOMPARE(page.icon()->text(), icon);
        // The picker may go away a little later, through the event loop, so this polls until the
        // editor no longer has one.
        QTRY_VERIFY(!page.editor()->iconPicker());
    }

    void closingThePickerKeepsTheIconField() {
        AlertsPage page;
        page.waitForLoad(0);
        page.icon()->setText(QStringLiteral("typed_name"));
        page.press("alertPickIcon");
        QVERIFY(page.editor()->iconPicker());
        // Closed by its window and not by a choice, so the typed name must survive.
        page.editor()->iconPicker()->close();
        QTRY_VERIFY(!page.editor()->iconPicker());
        QCOMPARE(page.icon()->text(), QStringLiteral("typed_name"));
    }

    void savesANewAlertTrimmedWithTheChosenColourAndTone() {
        AlertsPage page;
        page.waitForLoad(0);
        QTest::mouseClick(page.panel->findChild<QPushButton*>(QStringLiteral("newAlert")), Qt::LeftButton);
        // The outer spaces here and in the icon name must be gone from the request, while the
        // space between the two words stays.
        page.label()->setText(QStringLiteral("  Hygienist Needed  "));
        page.icon()->setText(QStringLiteral("  clean_hands "));
        // Set before the press, because the recording prompts answer in place of a colour dialog.
        page.prompts.colorAnswer = QStringLiteral("#8e24aa");
        page.press("alertChooseColor");
        QCOMPARE(page.prompts.colorTitle, QStringLiteral("Alert Color"));
        // The dialog opens on the editor's current colour, which after New is the default blue.
        QCOMPARE(page.prompts.colorPreset, QStringLiteral("#2196F3"));
        page.chooseSound(QStringLiteral("bell"));
        QCOMPARE(page.soundText(), QStringLiteral("Bell"));
        QTest::mouseClick(page.radio("fast"), Qt::LeftButton);

        const int loads = page.loads;
        page.api.sent.clear();
        page.press("alertSave");
        page.waitForLoad(loads);
        QCOMPARE(page.api.sent[0].method, QStringLiteral("post"));
        QCOMPARE(page.api.sent[0].path, QStringLiteral("/button-types"));
        // Compares the whole body, so a missing, extra or renamed field fails the test too.
        // Escalation was left at Off and goes out as null.
        QCOMPARE(page.api.sent[0].body->dump(),
                 json({{"label", "Hygienist Needed"}, {"color", "#8e24aa"}, {"icon", "clean_hands"},
                       {"flash_speed", "fast"}, {"sound_file", "bell"}, {"escalate_after_minutes", nullptr}})
                     .dump());
        const json saved = serverType("Hygienist Needed");
        QCOMPARE(saved["color"].get<std::string>(), std::string("#8e24aa"));
        QCOMPARE(saved["sound_file"].get<std::string>(), std::string("bell"));
        QCOMPARE(page.rowTexts().last(), QStringLiteral("Hygienist Needed  ⚡"));
        // A save that succeeds says nothing.
        QVERIFY(page.prompts.prompts.isEmpty());
    }

    void afterACreateTheEditorHoldsTheNewTypeAndASecondSaveUpdatesIt() {
        AlertsPage page;
        page.waitForLoad(0);
        QTest::mouseClick(page.panel->findChild<QPushButton*>(QStringLiteral("newAlert")), Qt::LeftButton);
        page.label()->setText(QStringLiteral("Hygienist Needed"));
        int loads = page.loads;
        page.press("alertSave");
        page.waitForLoad(loads);
        const qint64 created = serverType("Hygienist Needed")["id"].get<qint64>();
        // The id comes from the server's answer. Without it the editor would still count as new,
        // and the second save would post again and leave two types.
        QCOMPARE(page.editor()->loadedId(), std::optional<qint64>(created));
        QVERIFY(page.in<QPushButton>(page.editor(), "alertDelete")->isEnabled());
        QCOMPARE(page.selectedRows(), QStringList{QStringLiteral("Hygienist Needed  ")});

        page.label()->setText(QStringLiteral("Hygienist Needed Now"));
        page.chooseSound(QStringLiteral("pulse"));
        page.api.sent.clear();
        loads = page.loads;
        page.press("alertSave");
        page.waitForLoad(loads);
        QCOMPARE(page.api.sent[0].method, QStringLiteral("put"));
        QCOMPARE(page.api.sent[0].path, QStringLiteral("/button-types/%1").arg(created));
        QVERIFY(page.prompts.prompts.isEmpty());
        QCOMPARE(page.rows().size(), 7);  // one row for it, not two
        QCOMPARE(page.rowTexts().filter(QStringLiteral("Hygienist")), QStringList{"Hygienist Needed Now  "});
        // The six types of a new server and the one created here.
        QCOMPARE(serverTypes().size(), std::size_t(7));
        QCOMPARE(serverType("Hygienist Needed Now")["sound_file"].get<std::string>(), std::string("pulse"));
    }

    // The counterpart of the test above: the editor takes over the created type only while it
    // still shows it. Otherwise Doctor Needed would be on show under the new type's id, and the
    // next save would write its fields over Hygienist Needed.
    void aSaveAnsweredAfterAnotherSelectionLeavesTheEditorAlone() {
        AlertsPage page;
        page.waitForLoad(0);
        QTest::mouseClick(page.panel->findChild<QPushButton*>(QStringLiteral("newAlert")), Qt::LeftButton);
        page.label()->setText(QStringLiteral("Hygienist Needed"));
        const int loads = page.loads;
        page.press("alertSave");
        QTest::mousePress(page.rows()[0], Qt::LeftButton);  // before the server's answer is in
        page.waitForLoad(loads);
        QCOMPARE(page.label()->text(), QStringLiteral("Doctor Needed"));
        QCOMPARE(page.selectedRows(), QStringList{QStringLiteral("Doctor Needed  ◌")});
    }

    void theSelectedRowIsHighlighted() {
        AlertsPage page;
        page.waitForLoad(0);
        QVERIFY(page.selectedRows().isEmpty());
        QTest::mousePress(page.rows()[2], Qt::LeftButton);
        QCOMPARE(page.selectedRows(), QStringList{QStringLiteral("Patient Ready  ")});
        const QImage row = page.rows()[2]->grab().toImage();
        // The point is near the left edge at half height, where the row's own background shows.
        QCOMPARE(row.pixelColor(4, row.height() / 2), QColor(QStringLiteral("#333333")));
        const QImage other = page.rows()[1]->grab().toImage();
        // Comparing a second row proves that the colour marks the selection and is not simply the
        // background of the list.
        QVERIFY(other.pixelColor(4, other.height() / 2) != QColor(QStringLiteral("#333333")));
        // It stays highlighted after a reload, and "＋" takes the highlight away.
        const int loads = page.loads;
        // A refresh loads the list again, so the selection has to be carried over to the rows
        // shown afterwards.
        page.panel->refresh();
        page.waitForLoad(loads);
        QCOMPARE(page.selectedRows(), QStringList{QStringLiteral("Patient Ready  ")});
        QTest::mouseClick(page.panel->findChild<QPushButton*>(QStringLiteral("newAlert")), Qt::LeftButton);
        QVERIFY(page.selectedRows().isEmpty());
    }

    void returnAndSpaceSelectAFocusedRow_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }
    void returnAndSpaceSelectAFocusedRow() {
        QFETCH(int, key);
        AlertsPage page;
        page.waitForLoad(0);
        QWidget* row = page.rows()[3];
        // keyClick sends the key straight to the row, so it would work even if the row could not
        // take focus. The policy is checked on its own because a user has to reach the row with
        // Tab first.
        QCOMPARE(row->focusPolicy(), Qt::StrongFocus);
        QTest::keyClick(row, Qt::Key(key));
        QCOMPARE(page.label()->text(), QStringLiteral("Urgent"));
        QCOMPARE(page.selectedRows(), QStringList{QStringLiteral("Urgent  ⚡")});
    }

    void returnAndSpacePressTheEditorsControls_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }
    void returnAndSpacePressTheEditorsControls() {
        QFETCH(int, key);
        AlertsPage page;
        page.waitForLoad(0);
        // An empty device stands for a PC without audio output. The preview then shows its
        // message, which proves that the key pressed the button, and the test makes no sound.
        page.editor()->tonePlayer().setOutput(QAudioDevice());
        QTest::keyClick(page.in<QPushButton>(page.editor(), "alertPreviewSound"), Qt::Key(key));
        QVERIFY(page.in<QLabel>(page.editor(), "alertSoundStatus")->isVisible());
        QTest::keyClick(page.radio("slow"), Qt::Key(key));
        QCOMPARE(page.editor()->flashSpeed(), QStringLiteral("slow"));
        QTest::keyClick(page.sound(), Qt::Key(key));
        QTRY_VERIFY(page.sound()->view()->isVisible());  // the list of tones opens
        // The open list would take the keys and clicks that follow, so it is closed first.
        page.sound()->hidePopup();
        // Saving needs a label, and no row was selected, so this creates a type.
        page.label()->setText(QStringLiteral("Front Desk Call"));
        const int loads = page.loads;
        QTest::keyClick(page.in<QPushButton>(page.editor(), "alertSave"), Qt::Key(key));
        page.waitForLoad(loads);
        QVERIFY(!serverType("Front Desk Call").is_null());
    }

    // Besides the tones this covers the empty id, which is shown by name as the default but stored
    // as an empty string.
    void theToneNameIsStoredAndShownAgain_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("shown");
        QTest::newRow("default") << "" << "Default for its flash speed";
        QTest::newRow("chime") << "chime" << "Chime";
        QTest::newRow("rising") << "rising" << "Rising";
        QTest::newRow("alarm") << "alarm" << "Alarm";
        QTest::newRow("bell") << "bell" << "Bell";
        QTest::newRow("pulse") << "pulse" << "Pulse";
    }
    void theToneNameIsStoredAndShownAgain() {
        QFETCH(QString, id);
        QFETCH(QString, shown);
        AlertsPage page;
        page.waitForLoad(0);
        QTest::mousePress(page.rows()[1], Qt::LeftButton);
        page.chooseSound(id);
        QCOMPARE(page.soundText(), shown);
        const int loads = page.loads;
        page.press("alertSave");
        page.waitForLoad(loads);
        QCOMPARE(serverType("Assistant Needed")["sound_file"].get<std::string>(), id.toStdString());
        // Selected again after a new page, the editor shows the stored tone.
        AlertsPage again;
        // The second page talks to the same server but has its own editor, so what it shows can
        // only come from the stored type.
        again.waitForLoad(0);
        QTest::mousePress(again.rows()[1], Qt::LeftButton);
        QCOMPARE(again.soundText(), shown);
        QCOMPARE(again.editor()->soundChoice(), id);
    }

    void anOlderFilePathShowsAsTheDefaultAndIsReplacedOnSave() {
        // Posted directly, because the editor offers no way to enter a path.
        QCOMPARE(server().post("/button-types",
                               {{"label", "Old Sound"}, {"color", "#123456"}, {"flash_speed", "slow"},
                                {"sound_file", "C:/Sounds/ding.wav"}},
                               server().admin_headers()).status,
                 201);
        AlertsPage page;
        page.waitForLoad(0);
        QTest::mousePress(page.rows().last(), Qt::LeftButton);
        // The path is not one of the choices, so the editor falls back to the default entry.
        // Saving without touching the field then stores the empty string in place of the path.
        QCOMPARE(page.soundText(), QStringLiteral("Default for its flash speed"));
        const int loads = page.loads;
        page.press("alertSave");
        page.waitForLoad(loads);
        QCOMPARE(serverType("Old Sound")["sound_file"].get<std::string>(), std::string(""));
        // No choice offers a file on this PC.
        for (int index = 0; index < page.sound()->count(); ++index)
            QVERIFY(!page.sound()->itemData(index).toString().contains(u'/'));
    }

    void thePreviewSaysSoWhenThereIsNoAudioOutput() {
        AlertsPage page;
        page.waitForLoad(0);
        page.editor()->tonePlayer().setOutput(QAudioDevice());
        page.press("alertPreviewSound");
        auto* status = page.in<QLabel>(page.editor(), "alertSoundStatus");
        QVERIFY(status->isVisible());
        QCOMPARE(status->text(), QStringLiteral("No audio output on this PC: the preview cannot be heard here."));
        // The player must not report that it plays when nothing can be heard.
        QVERIFY(!page.editor()->tonePlayer().isPlaying());
        // Another choice takes the message away.
        page.chooseSound(QStringLiteral("alarm"));
        QVERIFY(!status->isVisible());
    }

    void labelsAreShownAsPlainText() {
        // Has tags and an entity, which a label that guesses its format would take for rich text
        // and draw as bold and italic.
        const std::string label = "<b>Bold</b> &amp; <i>call</i>";
        QCOMPARE(server().post("/button-types", {{"label", label}, {"color", "#123456"}}, server().admin_headers())
                     .status,
                 201);
        AlertsPage page;
        page.waitForLoad(0);
        auto* text = page.rows().last()->findChild<QLabel*>(QStringLiteral("alertRowText"));
        QCOMPARE(text->textFormat(), Qt::PlainText);
        QCOMPARE(text->text(), QString::fromStdString(label) + QStringLiteral("  "));
    }

    void anUnknownFlashSpeedSelectsNothingAndIsSentBack() {
        QCOMPARE(server().post("/button-types",
                               {{"label", "Pulse"}, {"color", "#123456"}, {"flash_speed", "pulse"}},
                               server().admin_headers()).status,
                 201);
        AlertsPage page;
        page.waitForLoad(0);
        QTest::mousePress(page.rows().last(), Qt::LeftButton);
        // Selecting solid here would look harmless but would change the stored speed on the next
        // save, even if the user only meant to edit the label.
        for (const char* speed : {"solid", "slow", "fast"}) QVERIFY(!page.radio(speed)->isChecked());
        const int loads = page.loads;
        page.api.sent.clear();
        page.press("alertSave");
        page.waitForLoad(loads);
        QCOMPARE(page.api.sent[0].method, QStringLiteral("put"));
        QCOMPARE(page.api.sent[0].path, QStringLiteral("/button-types/%1").arg(serverType("Pulse")["id"].get<qint64>()));
        // The unknown speed was kept from loading and goes back as it came, so the type is
        // unchanged on the server as well.
        QCOMPARE((*page.api.sent[0].body)["flash_speed"].get<std::string>(), std::string("pulse"));
        QCOMPARE(serverType("Pulse")["flash_speed"].get<std::string>(), std::string("pulse"));
        QVERIFY(page.prompts.prompts.isEmpty());
    }

    void aBlankLabelIsRequiredAndNothingIsSent() {
        AlertsPage page;
        page.waitForLoad(0);
        QTest::mousePress(page.rows()[0], Qt::LeftButton);
        // Spaces alone count as blank, since the label is trimmed before it is sent.
        page.label()->setText(QStringLiteral("   "));
        page.api.sent.clear();
        page.press("alertSave");
        // There is no wait here: the check comes before any request, so the warning is already
        // there when the press returns.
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
        // A refused save loads the list again too, so the row below shows the server's label and
        // not the one that was typed.
        page.waitForLoad(loads);
        QCOMPARE(page.prompts.prompts.size(), 1);
        QCOMPARE(page.prompts.prompts[0].title, QStringLiteral("Save Failed"));
        QCOMPARE(page.prompts.prompts[0].text, QStringLiteral("Label already exists"));
        QCOMPARE(page.rowTexts()[1], QStringLiteral("Assistant Needed  "));
        QCOMPARE(page.label()->text(), QStringLiteral("Urgent"));  // the editor keeps what was typed
    }

    void deletesAfterYesAndClearsTheEditor() {
        AlertsPage page;
        page.waitForLoad(0);
        QTest::mousePress(page.rows()[4], Qt::LeftButton);
        // The first round answers No, and nothing may reach the server. The second presses the
        // same button and answers Yes.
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
        QVERIFY(page.label()->text().isEmpty());
        QVERIFY(!page.editor()->loadedId());
        QVERIFY(!page.in<QPushButton>(page.editor(), "alertDelete")->isEnabled());
        QVERIFY(page.selectedRows().isEmpty());
        // Both are the question itself, once for No and once for Yes; a delete that succeeds adds
        // no message.
        QCOMPARE(page.prompts.prompts.size(), 2);
    }

    void aTypeInUseIsNotDeletedAndTheReasonIsShown() {
        const json types = serverTypes();
        // Puts the type to use. types[3] is Urgent, because the server lists the types in the
        // order the page shows them, and the test selects the same index below.
        QCOMPARE(server().post("/pages", {{"room_id", 1}, {"button_type_id", types[3]["id"]}}).status, 201);
        AlertsPage page;
        page.waitForLoad(0);
        QTest::mousePress(page.rows()[3], Qt::LeftButton);
        const int loads = page.loads;
        page.press("alertDelete");
        page.waitForLoad(loads);
        // The first prompt is the question, the second the refusal with the server's own reason.
        QCOMPARE(page.prompts.prompts.size(), 2);
        QCOMPARE(page.prompts.prompts[1].kind, QStringLiteral("error"));
        QCOMPARE(page.prompts.prompts[1].title, QStringLiteral("Delete Failed"));
        QCOMPARE(page.prompts.prompts[1].text, QStringLiteral("Button type is in use by existing pages"));
        QCOMPARE(page.rows().size(), 6);
        QCOMPARE(page.label()->text(), QStringLiteral("Urgent"));  // a refused delete keeps the editor
    }

    void anUnreachableServerIsSaidSoAndSavesSayTheyFailed() {
        AlertsPage page;
        page.waitForLoad(0);
        server().stop();
        const int loads = page.loads;
        page.panel->refresh();
        // A load that fails counts as a load too, so the same wait works for an outage.
        page.waitForLoad(loads);
        QVERIFY(page.showsOutage());
        QVERIFY(page.rows().isEmpty());
        test::saveShot(page.panel, QStringLiteral("alerts-unreachable"));

        // No type is loaded, so the label is needed to get past the check for a blank one and as
        // far as the request.
        page.label()->setText(QStringLiteral("Doctor Needed"));
        page.press("alertSave");
        // Waits for the message itself, as that is the outcome the test is after.
        QTRY_COMPARE_WITH_TIMEOUT(page.prompts.prompts.size(), 1, answerWait);
        QCOMPARE(page.prompts.prompts[0].title, QStringLiteral("Save Failed"));
        // Without an answer there is no reason from the server to show, so the text is a general
        // one, unlike Label already exists above.
        QCOMPARE(page.prompts.prompts[0].text, QStringLiteral("Unable to save alert type."));

        server().start();
        // The server may come back on another port, so the address is set again before the retry.
        setBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(server().port()));
        QPushButton* retry = nullptr;
        // More than one notice may exist in the panel, so the button is chosen by visibility.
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
        // The path is appended to the base address, so /button-types ends up in the query, as
        // /?from=/button-types. The server then answers the request for its root page with HTML.
        setBaseUrl(real + QStringLiteral("/?from="));  // the web client's page, HTML
        const int loads = page.loads;
        page.panel->refresh();
        page.waitForLoad(loads);
        // The address is shared by the whole program and outlives this test's page, so it is put
        // back before the checks, which may end the test early.
        setBaseUrl(real);
        QCOMPARE(page.rows().size(), 6);
        // The server did answer, so this is not an outage, and the six rows stay on show.
        QVERIFY(!page.showsOutage());
    }

    void screenshotWithLongLabelsAndASelection() {
        for (const auto& [label, color, speed] : std::vector<std::tuple<std::string, std::string, std::string>>{
                 {"Sterilization Cassettes Ready For Pickup", "#795548", "slow"},
                 {"Hygienist Needed In Operatory 4 — Perio Charting", "#00897B", "fast"},
                 {"Front Desk: Patient Asking About Insurance Estimate", "#607D8B", "solid"}})
            QCOMPARE(server().post("/button-types",
                                   {{"label", label}, {"color", color}, {"flash_speed", speed}, {"sound_file", "bell"},
                                    {"icon", "cleaning_services"}},
                                   server().admin_headers()).status,
                     201);
        AlertsPage page;
        page.content.resize(740, 620);  // the smallest window's content area
        page.waitForLoad(0);
        // A larger minimum width would keep the panel from fitting this area, and its right edge
        // would be cut off.
        QVERIFY2(page.panel->minimumSizeHint().width() <= 740,
                 qPrintable(QString::number(page.panel->minimumSizeHint().width())));
        QTest::qWait(50);
        // The six types of a new server are rows 0 to 5, so row 7 is the second of the three added
        // here, the hygienist one.
        QTest::mousePress(page.rows()[7], Qt::LeftButton);
        // Brings up the long message about missing audio output, so that its wrapping is checked
        // along with that of the rows.
        page.editor()->tonePlayer().setOutput(QAudioDevice());
        page.press("alertPreviewSound");
        for (QWidget* row : page.rows()) {
            auto* text = row->findChild<QLabel*>(QStringLiteral("alertRowText"));
            QVERIFY(text->geometry().right() < row->width());
            QVERIFY(text->height() >= text->heightForWidth(text->width()));
        }
        auto* status = page.in<QLabel>(page.editor(), "alertSoundStatus");
        // The message must have the height its text needs at this width, or its last line would be
        // cut off.
        QVERIFY(status->height() >= status->heightForWidth(status->width()));
        QVERIFY(!test::saveShot(page.panel, QStringLiteral("alerts-long-data")).isEmpty());
    }

    void screenshotWithSixAlertTypes() {
        AlertsPage page;
        page.waitForLoad(0);
        QCOMPARE(page.rows().size(), 6);
        // Selecting Urgent fills the editor, so the picture shows a loaded type and a highlighted
        // row.
        QTest::mousePress(page.rows()[3], Qt::LeftButton);
        QVERIFY(!test::saveShot(page.panel, QStringLiteral("alerts")).isEmpty());
    }
};

// Supplies main with a QApplication and runs the slots of the class. The moc include after it is
// needed because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(AlertsTest)
#include "alerts_test.moc"
