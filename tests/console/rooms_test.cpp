// The room grid page against a real server: loading and sanitising, the room
// dialog, delete, the staged exchange of two rooms, and the outage state.
#include "console/dialogs/room_dialog.h"
#include "console/panels/outage_notice.h"
#include "console/panels/room_card.h"
#include "console/panels/rooms_panel.h"
#include "console/toolkit/api.h"
#include "console/toolkit/elided_label.h"
#include "console/toolkit/fonts.h"
#include "console/toolkit/list_page_style.h"
#include "console/toolkit/theme.h"
#include "console/workflows/room_colors.h"
#include "console/workflows/room_entry.h"
#include "tests/console/editor_fixtures.h"
#include "tests/console/support/console_server.h"

#include <QApplication>
#include <QColorDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

#include <SQLiteCpp/Database.h>

#include <algorithm>

using namespace console;
using console::test::RecordingApi;
using console::test::RecordingPrompts;
using console::test::answerWait;

namespace {

// Drives a RoomsPanel the way a user would and reads back what it shows. The helpers search the
// panel on each call and keep no pointers, so a call after a reload sees the cards then on show.
struct RoomsPage : console::test::EditorPage<RoomsPanel> {
    /// The cards of the grid on show, by slot.
    QList<RoomCard*> cards() const {
        // isVisibleTo() asks whether a card would show if the panel did. During an outage the list
        // is therefore empty, even if hidden cards still exist.
        QList<RoomCard*> shown;
        for (RoomCard* card : panel->findChildren<RoomCard*>())
            if (card->isVisibleTo(panel)) shown.append(card);
        // findChildren() gives no order by slot. After sorting, and with the whole grid on show,
        // the index in the list equals the slot number.
        std::sort(shown.begin(), shown.end(), [](RoomCard* a, RoomCard* b) { return a->slot() < b->slot(); });
        return shown;
    }

    /// The whole name on the card in `slot` (what it shows may be elided).
    QString cardName(int slot) const {
        // The slot must be on show, because value() yields a null card outside the list. A card
        // without a name label gives an empty string.
        auto* name = cards().value(slot)->findChild<ElidedLabel*>(QStringLiteral("roomName"));
        return name ? name->fullText() : QString();
    }
    // Returns null when the card has no label of that name. The same precondition holds as for
    // cardName(): the slot must be on show.
    ElidedLabel* label(int slot, const char* name) const {
        return cards().value(slot)->findChild<ElidedLabel*>(QLatin1String(name));
    }

    bool showsOutage() const {
        for (auto* notice : panel->findChildren<OutageNotice*>())
            if (notice->isVisibleTo(panel)) return true;
        return false;
    }

    // Joins the texts of the visible notices into one string, so tests can look for a sentence
    // without knowing which label holds it. It also serves as the failure message when a load goes
    // wrong.
    QString outageText() const {
        QStringList lines;
        for (auto* notice : panel->findChildren<OutageNotice*>())
            if (notice->isVisibleTo(panel))
                for (auto* label : notice->findChildren<QLabel*>()) lines.append(label->text());
        return lines.join(u'\n');
    }

    void click(RoomCard* card, const char* buttonName) {
        // A failed QVERIFY leaves this helper only; the calling test is marked as failed but runs
        // on.
        auto* button = card->findChild<QPushButton*>(QLatin1String(buttonName));
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    /// Presses on `from` and releases over the top strip of `to`, as a drag does.
    void drag(RoomCard* from, QWidget* over, QPoint at) {
        // Two pixels from the top lies on the card's strip, clear of its labels and buttons, so
        // the press belongs to the card itself.
        QTest::mousePress(from, Qt::LeftButton, {}, QPoint(from->width() / 2, 2));
        // Qt sends the release to the widget that was pressed, wherever the pointer is. The event
        // therefore goes to `from`, with the target point converted through global coordinates;
        // over another card it lies outside `from`.
        QTest::mouseRelease(from, Qt::LeftButton, {}, from->mapFromGlobal(over->mapToGlobal(at)));
    }
};

// A room as the server reports it, read without the console's own RoomEntry parsing, so a mistake
// there cannot hide in both sides of a comparison.
struct RoomView {
    qint64 id;
    QString name;
    QString description;
    QString color;
};

}  // namespace

// Each test starts its own server, prepares rooms on it, then opens a RoomsPage and waits for the
// first load. Checks compare the cards, the recorded prompts and requests, and the server's own
// list. The tests count on a new server having nine rooms, with ids 1 to 9 in slots 0 to 8.
class RoomsTest : public QObject {
    Q_OBJECT

private:
    // Holds a server while a test runs and is null between tests, so server() may be called from
    // the test functions but not from initTestCase().
    std::unique_ptr<test::ConsoleServer> m_server;

    bw::test::running_server& server() { return m_server->server(); }

    // Asks the server directly and not through the page's api, so these reads do not appear among
    // the page's recorded requests. The order is that of the answer, which tests index by slot.
    QList<RoomView> serverRooms() {
        QList<RoomView> rooms;
        for (const auto& row : server().get("/rooms").json_body())
            rooms.append({row["id"].get<qint64>(), QString::fromStdString(row["name"].get<std::string>()),
                          QString::fromStdString(row["description"].get<std::string>()),
                          QString::fromStdString(row["color"].get<std::string>())});
        return rooms;
    }

    // Sends all three fields, so an empty description or colour is written as empty and not left
    // as it was. Call it before the page loads, or the page will still hold the earlier room.
    void putRoom(qint64 id, const std::string& name, const std::string& description, const std::string& color) {
        const auto answer = server().put("/rooms/" + std::to_string(id),
                                         {{"name", name}, {"description", description}, {"color", color}},
                                         server().admin_headers());
        QCOMPARE(answer.status, 200);
    }

    /// Rows written straight into the database, for lists the server's own checks would refuse.
    void insertRooms(const QList<QPair<QString, QString>>& nameAndColor) {
        // Opens a second connection to the file the running server uses. Outside a transaction
        // SQLite commits each insert by itself, so the rows are there for the next request.
        SQLite::Database db(m_server->databasePath().toStdString(), SQLite::OPEN_READWRITE);
        for (const auto& [name, color] : nameAndColor) {
            SQLite::Statement insert(db, "INSERT INTO rooms (name, description, color) VALUES (?, '', ?)");
            insert.bind(1, name.toStdString());
            insert.bind(2, color.toStdString());
            insert.exec();
        }
    }


private slots:
    void initTestCase() { applyTheme(*qApp); }
    // QtTest calls this before each test function and also before each data row, so what one row
    // changes on its server cannot reach the next.
    void init() { m_server = std::make_unique<test::ConsoleServer>(); }
    // The page is a local of the test function and is already destroyed at this point, so no panel
    // outlives its server.
    void cleanup() { m_server.reset(); }

    // Accepted is an optional single hash followed by exactly six hexadecimal digits, with blanks
    // around it removed and the letter case kept. The other rows fall back to the default.
    void sanitisesColours_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no hash, lower case kept") << "1565c0" << "#1565c0";
        QTest::newRow("upper case kept") << "#ABCDEF" << "#ABCDEF";
        QTest::newRow("surrounding blanks") << "  #00897B \t" << "#00897B";
        QTest::newRow("short form") << "#abc" << "#1565C0";
        QTest::newRow("empty") << "" << "#1565C0";
        QTest::newRow("blank") << "   " << "#1565C0";
        QTest::newRow("not hexadecimal") << "#GGGGGG" << "#1565C0";
        QTest::newRow("too long") << "#1234567" << "#1565C0";
        QTest::newRow("two hashes") << "##123456" << "#1565C0";
        QTest::newRow("a name") << "red" << "#1565C0";
    }
    void sanitisesColours() {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        QCOMPARE(safeHexColor(value), expected);
        // A row that expects the default counts as a refused value, so here the caller's own
        // fallback must come back. This works because no accepted row yields "#1565C0" in this
        // very spelling; the first row differs by its lower-case c.
        QCOMPARE(safeHexColor(value, QStringLiteral("#222222")),
                 expected == QLatin1String("#1565C0") ? QStringLiteral("#222222") : expected);
    }

    // Each channel is multiplied by 0.7 and cut to a whole number. For #1565C0 that is 21 to 14,
    // 101 to 70 and 192 to 134, which gives #0e4686. Unreadable input gives #111111.
    void darkens_data() {
        QTest::addColumn<QString>("color");
        QTest::addColumn<QString>("expected");
        QTest::newRow("factory blue") << "#1565C0" << "#0e4686";
        QTest::newRow("white truncates 178.5") << "#FFFFFF" << "#b2b2b2";
        // 170 times 0.7 would be 119 on paper, but in binary floating point it falls just below,
        // and cutting gives 118, which is 76 in hexadecimal. Rounding would break this row.
        QTest::newRow("170 x 0.7 is below 119") << "#AAAAAA" << "#767676";
        QTest::newRow("black") << "#000000" << "#000000";
        QTest::newRow("without hash") << "00897b" << "#005f56";
        // Any leading hashes are dropped here, unlike in safeHexColor(), which refuses a colour
        // with two.
        QTest::newRow("several hashes") << "###FFFFFF" << "#b2b2b2";
        QTest::newRow("too short") << "#abc" << "#111111";
        QTest::newRow("not hexadecimal") << "#GG0000" << "#111111";
        QTest::newRow("empty") << "" << "#111111";
    }
    void darkens() {
        QFETCH(QString, color);
        QFETCH(QString, expected);
        QCOMPARE(darken(color), expected);
    }

    // Null and absent fields are treated alike, a blank name becomes "Unnamed", and a number given
    // as a name is turned into text.
    void readsRoomEntriesFromTheList_data() {
        QTest::addColumn<QString>("room");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("color");
        QTest::newRow("whole room") << R"({"id":1,"name":" Op 1 ","description":"Operatory","color":"#00897B"})"
                                    << "Op 1" << "Operatory" << "#00897B";
        QTest::newRow("blank name") << R"({"id":2,"name":"   ","description":"x","color":"#000000"})" << "Unnamed"
                                    << "x" << "#000000";
        QTest::newRow("null fields") << R"({"id":3,"name":null,"description":null,"color":null})" << "Unnamed" << ""
                                     << "#1565C0";
        QTest::newRow("absent fields") << R"({"id":4})" << "Unnamed" << "" << "#1565C0";
        QTest::newRow("number as name") << R"({"id":5,"name":7,"color":"1565c0"})" << "7" << "" << "#1565c0";
    }
    void readsRoomEntriesFromTheList() {
        QFETCH(QString, room);
        QFETCH(QString, name);
        QFETCH(QString, description);
        QFETCH(QString, color);
        // The first three elements are not objects and must be skipped without losing the room
        // behind them, so four elements give one entry.
        const json list = json::parse("[1, \"text\", null, " + room.toStdString() + "]");
        const QList<RoomEntry> entries = roomEntriesFrom(list);
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries[0].name, name);
        QCOMPARE(entries[0].description, description);
        QCOMPARE(entries[0].color, color);
    }

    void showsTheServersRoomsInOrderWithEmptySlotsAfterThem() {
        RoomsPage page;
        page.waitForLoad(0);
        const QList<RoomCard*> cards = page.cards();
        // The outage text is the failure message, so a load that did not work says why instead of
        // just reporting a wrong count.
        QVERIFY2(cards.size() == 12, qPrintable(page.outageText()));
        const QList<RoomView> rooms = serverRooms();
        QCOMPARE(rooms.size(), 9);
        for (int slot = 0; slot < 12; ++slot) {
            // The grid always checked here has twelve slots: 0 to 8 hold the nine rooms, and 9 to
            // 11 are empty and have no name to compare.
            QCOMPARE(cards[slot]->holdsRoom(), slot < 9);
            if (slot >= 9) continue;
            QCOMPARE(page.cardName(slot), rooms[slot].name);
            QCOMPARE(cards[slot]->findChild<QLabel*>(QStringLiteral("roomBadge"))->text(),
                     QStringLiteral("#%1").arg(slot + 1));
            QCOMPARE(page.label(slot, "roomDescription")->fullText(), rooms[slot].description);
        }
        // Rows and columns share the area evenly.
        QCOMPARE(cards[0]->size(), cards[11]->size());
        // Slots run from left to right and then down: slot 1 lies to the right of slot 0, and slot
        // 4 is already in a lower row.
        QVERIFY(cards[1]->x() > cards[0]->x() && cards[4]->y() > cards[0]->y());
    }

    void namesAreNeverCut_data() {
        QTest::addColumn<int>("width");
        QTest::newRow("smallest window") << 740;
        QTest::newRow("default window") << 960;
    }
    // Checks that no single word is wider than its label and that the label is tall enough for the
    // wrapped text. The first two rooms get long words; slot 8 keeps the name the server gave it.
    void namesAreNeverCut() {
        QFETCH(int, width);
        putRoom(1, "Decontamination", "Sterile Area", "#6D4C41");
        putRoom(2, "Consultation Orthodontics", "Second chair by the window, used for implant consults", "#00897B");
        RoomsPage page;
        page.content.resize(width, 620);
        page.waitForLoad(0);
        // Lets the resize and layout events run, so that the fonts and widths measured below are
        // the final ones.
        QTest::qWait(50);
        for (int slot : {0, 1, 8}) {
            auto* name = page.cards()[slot]->findChild<QLabel*>(QStringLiteral("roomName"));
            const QFontMetrics metrics(name->font());
            // A line can break at white space but not inside a word, so the widest word decides
            // whether something would be cut off.
            for (const QString& word : name->text().split(QRegularExpression(QStringLiteral("\\s+"))))
                QVERIFY2(metrics.horizontalAdvance(word) <= name->width(),
                         qPrintable(QStringLiteral("%1 in %2 px").arg(word).arg(name->width())));
            // heightForWidth() gives the height the wrapped text needs at the present width; a
            // smaller label would cut its last line.
            QVERIFY(name->height() >= name->heightForWidth(name->width()));
        }
        test::saveShot(page.panel, QStringLiteral("rooms-w%1").arg(width));
    }

    // Stores a usable colour without a hash and three unusable ones, then follows them through the
    // panel's room list to the painted pixels.
    void colorsCardsWithSanitisedColours() {
        putRoom(1, "Op 1", "", "1565c0");
        putRoom(2, "Op 2", "", "#abc");
        putRoom(3, "Op 3", "", "#GGGGGG");
        putRoom(4, "Op 4", "", "");
        RoomsPage page;
        page.waitForLoad(0);
        const QStringList expected{"#1565c0", "#1565C0", "#1565C0", "#1565C0"};
        for (int slot = 0; slot < expected.size(); ++slot) {
            QCOMPARE(page.panel->rooms()[slot].color, expected[slot]);
            const QImage image = page.cards()[slot]->grab().toImage();
            // At x = 6 and half height the card's plain fill is painted. QColor::name() writes
            // lower case, so the expected value is lowered too.
            QCOMPARE(image.pixelColor(6, image.height() / 2).name(), expected[slot].toLower());
            // The top strip is the darker shade.
            QCOMPARE(image.pixelColor(image.width() / 2, 2).name(), darken(expected[slot]));
        }
    }

    void aListOfFourteenShowsTwelveAndRefusesAdd() {
        // Five rows join the nine rooms already there. Lab, the blank name and X-Ray take slots 9
        // to 11, while Surgery and Ortho are in the panel's list but get no card.
        insertRooms({{"Lab", "#455A64"}, {"   ", "#455A64"}, {"X-Ray", "#455A64"}, {"Surgery", "#455A64"},
                     {"Ortho", "#455A64"}});
        RoomsPage page;
        page.waitForLoad(0);
        QCOMPARE(page.panel->rooms().size(), 14);
        const QList<RoomCard*> cards = page.cards();
        QCOMPARE(cards.size(), 12);
        QVERIFY(std::all_of(cards.begin(), cards.end(), [](RoomCard* c) { return c->holdsRoom(); }));
        QCOMPARE(page.cardName(10), QStringLiteral("Unnamed"));
        QCOMPARE(page.cardName(11), QStringLiteral("X-Ray"));

        // With the grid full, the button must answer with a message and not open a dialog.
        QTest::mouseClick(page.panel->findChild<QPushButton*>(QStringLiteral("addRoom")), Qt::LeftButton);
        QCOMPARE(page.prompts.prompts.size(), 1);
        QCOMPARE(page.prompts.prompts[0].title, QStringLiteral("Full"));
        QCOMPARE(page.prompts.prompts[0].text, QStringLiteral("Maximum 12 rooms reached."));
        QVERIFY(!page.panel->dialog());
    }

    void addsARoomWithTrimmedFieldsFromAnEmptySlot() {
        RoomsPage page;
        page.waitForLoad(0);
        // Nine rooms fill slots 0 to 8, so index 9 is the first empty one.
        RoomCard* empty = page.cards()[9];
        // A press alone opens the dialog, with no release needed, and it works from the label
        // because the press reaches the card around it.
        QTest::mousePress(empty->findChild<QLabel*>(), Qt::LeftButton);  // the "+" label
        RoomDialog* dialog = page.panel->dialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Add Room"));
        QCOMPARE(dialog->size(), QSize(400, 310));
        QCOMPARE(dialog->currentColor(), QStringLiteral("#1565C0"));
        test::saveShot(dialog, QStringLiteral("room-dialog"));

        dialog->findChild<QLineEdit*>(QStringLiteral("roomNameField"))->setText(QStringLiteral("  Implants  "));
        dialog->findChild<QLineEdit*>(QStringLiteral("roomDescriptionField"))->setText(QStringLiteral("  Surgery 2 "));
        // The recorded prompts stand in for the colour picker and hand back this value, so it must
        // be set before the button is clicked.
        page.prompts.colorAnswer = QStringLiteral("#00897b");
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("roomChooseColor")), Qt::LeftButton);
        QCOMPARE(page.prompts.colorTitle, QStringLiteral("Room Color"));
        QCOMPARE(page.prompts.colorPreset, QStringLiteral("#1565C0"));
        QCOMPARE(dialog->currentColor(), QStringLiteral("#00897b"));

        // The count is taken before Save, so the wait below is for the reload that follows the
        // save and not for one already done.
        const int loads = page.loads;
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("roomSave")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!page.panel->dialog(), answerWait);
        page.waitForLoad(loads);
        // The new room comes last in the server's list, which is why it also appears in the first
        // slot that was empty.
        const RoomView added = serverRooms().last();
        QCOMPARE(added.name, QStringLiteral("Implants"));
        QCOMPARE(added.description, QStringLiteral("Surgery 2"));
        QCOMPARE(added.color, QStringLiteral("#00897b"));
        QCOMPARE(page.cardName(9), QStringLiteral("Implants"));
        QVERIFY(page.prompts.prompts.isEmpty());
    }

    void aBlankNameIsRequiredAndNothingIsSent() {
        RoomsPage page;
        page.waitForLoad(0);
        QTest::mouseClick(page.panel->findChild<QPushButton*>(QStringLiteral("addRoom")), Qt::LeftButton);
        RoomDialog* dialog = page.panel->dialog();
        QVERIFY(dialog);
        dialog->findChild<QLineEdit*>(QStringLiteral("roomNameField"))->setText(QStringLiteral("   "));
        // Forgets the requests of the first load, so anything recorded from here on was caused by
        // the dialog.
        page.api.sent.clear();
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("roomSave")), Qt::LeftButton);
        QCOMPARE(page.prompts.prompts.size(), 1);
        QCOMPARE(page.prompts.prompts[0].kind, QStringLiteral("warn"));
        QCOMPARE(page.prompts.prompts[0].title, QStringLiteral("Required"));
        QCOMPARE(page.prompts.prompts[0].text, QStringLiteral("Room name is required."));
        QVERIFY(page.api.sent.isEmpty());
        // After the warning the dialog must stay open, so the user can type a name without
        // starting again.
        QVERIFY(page.panel->dialog());
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("roomCancel")), Qt::LeftButton);
        QTRY_VERIFY(!page.panel->dialog());
        QVERIFY(page.api.sent.isEmpty());
    }

    // The server refuses a name that differs from another room's by letter case alone. The dialog
    // has to survive the refusal with its text, and a second Save from the same dialog must then
    // work.
    void aRefusedSaveKeepsTheDialogAndWhatWasTyped() {
        RoomsPage page;
        page.waitForLoad(0);
        page.click(page.cards()[1], "roomEdit");
        RoomDialog* dialog = page.panel->dialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Edit Room"));
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("roomNameField"));
        QCOMPARE(name->text(), QStringLiteral("Op 2"));
        QCOMPARE(dialog->findChild<QLineEdit*>(QStringLiteral("roomDescriptionField"))->text(),
                 QStringLiteral("Operatory 2"));
        name->setText(QStringLiteral("op 1"));  // another room's name, other letter case
        const int loads = page.loads;
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("roomSave")), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(page.prompts.prompts.size(), 1, answerWait);
        QCOMPARE(page.prompts.prompts[0].title, QStringLiteral("Save Failed"));
        QCOMPARE(page.prompts.prompts[0].text, QStringLiteral("Room name already exists"));
        // Comparing the pointers shows that it is the same dialog, not a new one filled with the
        // stored room.
        QCOMPARE(page.panel->dialog(), dialog);
        QCOMPARE(name->text(), QStringLiteral("op 1"));
        QCOMPARE(page.loads, loads);  // the grid is not reloaded

        // Corrected, the same dialog saves and closes.
        name->setText(QStringLiteral("Op 2 Hygiene"));
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("roomSave")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!page.panel->dialog(), answerWait);
        page.waitForLoad(loads);
        QCOMPARE(serverRooms()[1].name, QStringLiteral("Op 2 Hygiene"));
        // Slot 1 holds the room with id 2. The refused attempt may be recorded as well, so the
        // last request is the one that counts.
        QCOMPARE(page.api.withMethod("put").last().path, QStringLiteral("/rooms/2"));
    }

    void deletesOnlyAfterYes_data() {
        QTest::addColumn<bool>("answer");
        QTest::addColumn<int>("roomsLeft");
        QTest::newRow("yes") << true << 8;
        QTest::newRow("no") << false << 9;
    }
    void deletesOnlyAfterYes() {
        QFETCH(bool, answer);
        QFETCH(int, roomsLeft);
        RoomsPage page;
        page.waitForLoad(0);
        // The answer is set before the click, because the confirmation is asked and answered while
        // the click is being handled.
        page.prompts.confirmAnswer = answer;
        page.api.sent.clear();
        page.click(page.cards()[6], "roomDelete");
        QCOMPARE(page.prompts.prompts.size(), 1);
        QCOMPARE(page.prompts.prompts[0].title, QStringLiteral("Delete Room"));
        QCOMPARE(page.prompts.prompts[0].text, QStringLiteral("Remove 'Front Desk'?"));
        // Waiting makes sense only for "yes". After "no" the list is already at its final size,
        // and the checks below show that no delete was sent.
        if (answer) QTRY_VERIFY_WITH_TIMEOUT(page.panel->rooms().size() == roomsLeft, answerWait);
        QCOMPARE(int(serverRooms().size()), roomsLeft);
        QCOMPARE(page.api.withMethod("delete").size(), answer ? 1 : 0);
    }

    void dragExchangesContentsAndKeepsIds() {
        // Gives the second room a description and colour of its own, so that all three fields show
        // whether they moved.
        putRoom(6, "Op 6", "Implants", "#00897B");
        RoomsPage page;
        page.waitForLoad(0);
        const QList<RoomView> before = serverRooms();
        page.api.sent.clear();
        // The spy must exist before the drag, or an early signal would be missed.
        QSignalSpy finished(page.panel, &RoomsPanel::exchangeFinished);
        page.drag(page.cards()[2], page.cards()[5], QPoint(page.cards()[5]->width() / 2, 2));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, answerWait);
        // An empty string in the signal means success; on failure it carries the message shown to
        // the user.
        QCOMPARE(finished[0][0].toString(), QString());
        QVERIFY(page.prompts.prompts.isEmpty());

        const QList<RoomView> after = serverRooms();
        // The contents change places while the ids keep theirs, so whatever refers to a room by
        // its id stays with the slot.
        QCOMPARE(after[2].id, before[2].id);
        QCOMPARE(after[5].id, before[5].id);
        QCOMPARE(after[2].name, QStringLiteral("Op 6"));
        QCOMPARE(after[2].description, QStringLiteral("Implants"));
        QCOMPARE(after[2].color, QStringLiteral("#00897B"));
        QCOMPARE(after[5].name, QStringLiteral("Op 3"));
        QCOMPARE(after[5].description, QStringLiteral("Operatory 3"));
        QCOMPARE(after[5].color, QStringLiteral("#1565C0"));
        for (int other : {0, 1, 3, 4, 6, 7, 8}) QCOMPARE(after[other].name, before[other].name);
        // The server is up to date when the signal arrives, but the cards change with a later
        // reload, so this check has to wait.
        QTRY_COMPARE_WITH_TIMEOUT(page.cardName(2), QStringLiteral("Op 6"), answerWait);
        QCOMPARE(page.cardName(5), QStringLiteral("Op 3"));
    }

    void theNoteStaysWithTheSlotInAnExchange() {
        // Status and note are set through a request of their own, apart from the name, description
        // and colour that an exchange sends.
        QCOMPARE(server().put("/rooms/1/status", {{"status", "patient_seated"}, {"sticky_note", "Crown prep"}},
                              server().admin_headers()).status, 200);
        RoomsPage page;
        page.waitForLoad(0);
        QSignalSpy finished(page.panel, &RoomsPanel::exchangeFinished);
        // This drop lands near the bottom edge of the card, so the whole free area of a card
        // accepts one and not just its top strip.
        page.drag(page.cards()[0], page.cards()[1], QPoint(20, page.cards()[1]->height() - 4));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, answerWait);
        // Room 1 now carries the other room's name but still has its own note and status.
        const json room = server().get("/rooms").json_body()[0];
        QCOMPARE(room["name"].get<std::string>(), std::string("Op 2"));
        QCOMPARE(room["sticky_note"].get<std::string>(), std::string("Crown prep"));
        QCOMPARE(room["status"].get<std::string>(), std::string("patient_seated"));
    }

    // Source and target are slots. Slot 10 is empty with nine rooms. The last two rows release
    // inside an occupied card, but over one of its children, and that does not count as a drop
    // either.
    void dropsThatSendNothing_data() {
        QTest::addColumn<int>("source");
        QTest::addColumn<int>("target");
        QTest::addColumn<QString>("over");
        QTest::newRow("onto itself") << 2 << 2 << "card";
        QTest::newRow("onto an empty slot") << 2 << 10 << "card";
        QTest::newRow("onto a name label") << 2 << 5 << "roomName";
        QTest::newRow("onto an Edit button") << 2 << 5 << "roomEdit";
    }
    void dropsThatSendNothing() {
        QFETCH(int, source);
        QFETCH(int, target);
        QFETCH(QString, over);
        RoomsPage page;
        page.waitForLoad(0);
        RoomCard* targetCard = page.cards()[target];
        // "card" stands for the card itself, pressed on its top strip; any other value is the
        // object name of a child, whose centre is used.
        QWidget* overWidget = over == QLatin1String("card") ? targetCard : targetCard->findChild<QWidget*>(over);
        QVERIFY(overWidget);
        const QPoint at = over == QLatin1String("card") ? QPoint(targetCard->width() / 2, 2)
                                                        : overWidget->rect().center();
        page.api.sent.clear();
        page.drag(page.cards()[source], overWidget, at);
        // There is no signal to wait for when nothing should happen, so a fixed pause gives a
        // wrongly sent request time to appear.
        QTest::qWait(200);
        QVERIFY(page.api.sent.isEmpty());
        QVERIFY(!page.panel->dialog());  // a click on a card opens no editor
    }

    // An exchange takes three updates, because the server refuses duplicate names: room 3 first
    // gets a staging name, then room 6 takes over Op 3, then room 3 takes over Op 6. `failing`
    // holds the numbers of the requests to refuse, counted from 1, so 4 is the first restore after
    // a refused third step.
    void anExchangeThatFailsMidwayRestoresTheRooms_data() {
        QTest::addColumn<QList<int>>("failing");
        QTest::addColumn<QString>("third");  // the pattern of slot 2's name afterwards
        QTest::addColumn<QString>("sixth");  // and of slot 5's
        QTest::addColumn<QString>("outcome");
        const QString unchanged = QStringLiteral(" Both rooms are as they were.");
        QTest::newRow("staging refused") << QList<int>{1} << "^Op 3$" << "^Op 6$" << unchanged;
        QTest::newRow("second room refused") << QList<int>{2} << "^Op 3$" << "^Op 6$" << unchanged;
        QTest::newRow("last step refused") << QList<int>{3} << "^Op 3$" << "^Op 6$" << unchanged;
        // Request 2 fails and so does request 3, the attempt to give room 3 its name back. It
        // keeps the staging name, "Op 3 ⇄ " and twelve hexadecimal digits, while room 6 was never
        // changed.
        QTest::newRow("restore refused too")
            << QList<int>{2, 3} << "^Op 3 ⇄ [0-9a-f]{12}$" << "^Op 6$"
            << " Restoring 'Op 3' failed too (Missing or invalid X-BW-Key header.); correct it with Edit.";
        // Room 6 already has the name Op 3 when the third update fails. As its restore is refused
        // as well, it keeps that name, and room 3 stays on its staging name.
        QTest::newRow("both restores refused")
            << QList<int>{3, 4} << "^Op 3 ⇄ [0-9a-f]{12}$" << "^Op 3$"
            << " Restoring 'Op 6' and 'Op 3' failed too (Missing or invalid X-BW-Key header.); correct it with Edit.";
    }
    void anExchangeThatFailsMidwayRestoresTheRooms() {
        QFETCH(QList<int>, failing);
        QFETCH(QString, third);
        QFETCH(QString, sixth);
        QFETCH(QString, outcome);
        putRoom(6, "Op 6", "Implants", "#00897B");
        RoomsPage page;
        page.waitForLoad(0);
        page.api.sent.clear();
        // Set after the first load and after clearing the record, so the numbers refer to the
        // requests of the exchange.
        page.api.failing = QSet<int>(failing.begin(), failing.end());
        QSignalSpy finished(page.panel, &RoomsPanel::exchangeFinished);
        page.drag(page.cards()[2], page.cards()[5], QPoint(page.cards()[5]->width() / 2, 2));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, answerWait);

        // The outcome texts begin with a blank, so they can be appended to the first sentence as
        // they are. The signal and the prompt must carry the same wording.
        const QString expected = QStringLiteral("Unable to exchange 'Op 3' and 'Op 6': Missing or invalid X-BW-Key header.") + outcome;
        QCOMPARE(finished[0][0].toString(), expected);
        QCOMPARE(page.prompts.prompts.size(), 1);
        QCOMPARE(page.prompts.prompts[0].title, QStringLiteral("Exchange Failed"));
        QCOMPARE(page.prompts.prompts[0].text, expected);

        const QList<RoomView> after = serverRooms();
        // The names are matched as patterns, because the digits in a staging name cannot be known
        // beforehand.
        QVERIFY2(QRegularExpression(third).match(after[2].name).hasMatch(), qPrintable(after[2].name));
        QVERIFY2(QRegularExpression(sixth).match(after[5].name).hasMatch(), qPrintable(after[5].name));
        // Descriptions and colours are compared only when both rooms were restored; in the other
        // cases one of them is left changed on purpose of the test row.
        if (outcome == QLatin1String(" Both rooms are as they were.")) {
            QCOMPARE(after[2].description, QStringLiteral("Operatory 3"));
            QCOMPARE(after[5].description, QStringLiteral("Implants"));
            QCOMPARE(after[5].color, QStringLiteral("#00897B"));
        }
        // Every update went to one of the two rooms, one after the other.
        for (const auto& request : page.api.withMethod("put"))
            QVERIFY(request.path == QLatin1String("/rooms/3") || request.path == QLatin1String("/rooms/6"));
    }

    void anUnreachableServerIsSaidSoAndAddingStillWorksUntilSave() {
        RoomsPage page;
        page.waitForLoad(0);
        // The server goes away after a good load, so the page has to replace a filled grid with
        // the outage notice.
        server().stop();
        const int loads = page.loads;
        page.panel->refresh();
        page.waitForLoad(loads);
        QVERIFY(page.showsOutage());
        // The cards no longer count as shown, since the notice takes the place of the grid.
        QVERIFY(page.cards().isEmpty());
        QVERIFY(page.outageText().contains(QStringLiteral("Server unreachable")));
        QVERIFY(page.outageText().contains(QStringLiteral("No answer from the server at %1.").arg(baseUrl())));
        test::saveShot(page.panel, QStringLiteral("rooms-unreachable"));

        QTest::mouseClick(page.panel->findChild<QPushButton*>(QStringLiteral("addRoom")), Qt::LeftButton);
        RoomDialog* dialog = page.panel->dialog();
        QVERIFY(dialog);
        dialog->findChild<QLineEdit*>(QStringLiteral("roomNameField"))->setText(QStringLiteral("Op 7"));
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("roomSave")), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(page.prompts.prompts.size(), 1, answerWait);
        QCOMPARE(page.prompts.prompts[0].title, QStringLiteral("Save Failed"));
        // With no answer there is no reason from the server to quote, so the general text appears,
        // unlike after a refused name.
        QCOMPARE(page.prompts.prompts[0].text, QStringLiteral("Unable to save room."));
        QCOMPARE(page.panel->dialog(), dialog);
        QCOMPARE(dialog->findChild<QLineEdit*>(QStringLiteral("roomNameField"))->text(), QStringLiteral("Op 7"));

        server().start();
        // The restarted server may listen on another port, so the console's address is set again
        // before the retry.
        setBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(server().port()));
        dialog->reject();
        QPushButton* retry = nullptr;
        // More than one notice may exist in the panel, each with a retry button of the same name;
        // the visible one is the one a user could click.
        for (auto* button : page.panel->findChildren<QPushButton*>(QStringLiteral("outageRetry")))
            if (button->isVisibleTo(page.panel)) retry = button;
        QVERIFY(retry);
        QTest::mouseClick(retry, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(page.cards().size(), 12, answerWait);
        QVERIFY(!page.showsOutage());
    }

    void aLoadAnsweredWithAnErrorShowsTheServersReason() {
        const QString real = baseUrl();
        // The address is changed before the page is made, so its first load already goes to a path
        // the server does not know and is answered with 404.
        setBaseUrl(real + QStringLiteral("/missing"));
        RoomsPage page;
        page.waitForLoad(0);
        // The address is put back before the checks, because a failing check leaves the function
        // at once and would otherwise leave the wrong address behind.
        setBaseUrl(real);
        QVERIFY(page.showsOutage());
        QVERIFY2(page.outageText().contains(QStringLiteral("The server answered 404: Not Found")),
                 qPrintable(page.outageText()));
    }

    void aReplyThatIsNotJsonShowsTheErrorView() {
        const QString real = baseUrl();
        // The path added to the address ends up as the value of the query, so the server answers
        // with its start page instead of the room list. That is a successful answer whose body
        // cannot be parsed.
        setBaseUrl(real + QStringLiteral("/?from="));  // the web client's page, HTML
        RoomsPage page;
        page.waitForLoad(0);
        setBaseUrl(real);
        // This case has its own label, apart from the outage notice, because the server did
        // answer.
        auto* error = page.panel->findChild<QLabel*>(QStringLiteral("roomsError"));
        QVERIFY(error);
        QCOMPARE(error->text(), QStringLiteral("Unable to load rooms: the server's reply is not JSON"));
        QVERIFY(page.cards().isEmpty());
    }

    void longTextsAreElidedAndWholeInTheTooltip() {
        const std::string name = "Orthodontic Consultation and Treatment Planning Suite";
        const std::string description = "Second chair by the window, used for implant consults on Tuesdays";
        putRoom(2, name, description, "#00897B");
        RoomsPage page;
        page.content.resize(740, 620);
        page.waitForLoad(0);
        QTest::qWait(50);
        ElidedLabel* shownName = page.label(1, "roomName");
        ElidedLabel* shownDescription = page.label(1, "roomDescription");
        QCOMPARE(shownName->fullText(), QString::fromStdString(name));
        // At 740 pixels the name does not fit in its lines, so the shown text ends in an ellipsis
        // while fullText() still gives all of it.
        QVERIFY(shownName->isElided());
        QVERIFY(shownName->text().endsWith(u'…'));
        QVERIFY(shownName->text().count(u'\n') <= 1);  // two lines at most
        QVERIFY(shownDescription->isElided());
        // The description gets a single line, whereas the name may use two.
        QVERIFY(!shownDescription->text().contains(u'\n'));
        for (ElidedLabel* label : {shownName, shownDescription}) {
            const QFontMetrics metrics(label->font());
            // Each shown line is measured by itself against the inner width, as the label breaks
            // the text with its own line feeds.
            for (const QString& line : label->text().split(u'\n'))
                QVERIFY2(metrics.horizontalAdvance(line) <= label->contentsRect().width(), qPrintable(line));
            QVERIFY(label->height() >= label->heightForWidth(label->width()));
        }
        const QString tip = page.cards()[1]->toolTip();
        // These texts hold no characters that need escaping, so they can be looked for in the
        // tooltip unchanged.
        QVERIFY(tip.contains(QString::fromStdString(name)));
        QVERIFY(tip.contains(QString::fromStdString(description)));
        // A short name is shown whole.
        QVERIFY(!page.label(0, "roomName")->isElided());
        QCOMPARE(page.label(0, "roomName")->text(), QStringLiteral("Op 1"));
    }

    // Room texts come from users and may look like markup. The labels must show the tags as typed,
    // and the tooltip, which is rich text, must contain them escaped.
    void userTextIsShownAsPlainText() {
        putRoom(1, "<b>Op</b>", "<img src=x> <a href='y'>note</a>", "#1565C0");
        RoomsPage page;
        page.waitForLoad(0);
        ElidedLabel* name = page.label(0, "roomName");
        ElidedLabel* description = page.label(0, "roomDescription");
        QCOMPARE(name->textFormat(), Qt::PlainText);
        QCOMPARE(description->textFormat(), Qt::PlainText);
        QCOMPARE(name->text(), QStringLiteral("<b>Op</b>"));
        // The description may be elided on the card, so the comparison uses the whole text and not
        // the shown one.
        QCOMPARE(description->fullText(), QStringLiteral("<img src=x> <a href='y'>note</a>"));
        // The tooltip is rich text in which the room's texts are escaped.
        const QString tip = page.cards()[0]->toolTip();
        QVERIFY2(tip.contains(QStringLiteral("&lt;b&gt;Op&lt;/b&gt;")), qPrintable(tip));
        QVERIFY(tip.contains(QStringLiteral("&lt;img src=x&gt;")));
        QVERIFY(!tip.contains(QStringLiteral("<img")));
        // So are the labels in which the users and devices pages show names.
        std::unique_ptr<QLabel> listLabel(ListPageStyle::label(QStringLiteral("<b>Amy</b>"), FB(), QStringLiteral("#fff")));
        QCOMPARE(listLabel->textFormat(), Qt::PlainText);
    }

    void doubleClickOpensEdit_data() {
        QTest::addColumn<QString>("part");
        QTest::newRow("the card") << "roomCard";
        QTest::newRow("the name") << "roomName";
        QTest::newRow("the description") << "roomDescription";
        QTest::newRow("the number") << "roomBadge";
    }
    void doubleClickOpensEdit() {
        QFETCH(QString, part);
        RoomsPage page;
        page.waitForLoad(0);
        RoomCard* card = page.cards()[4];
        // "roomCard" selects the card itself, hit on its top strip; the other parts are children
        // hit at their centre, which proves that a double click on them reaches the card.
        QWidget* target = part == QLatin1String("roomCard") ? card : card->findChild<QWidget*>(part);
        QVERIFY(target);
        const QPoint at = part == QLatin1String("roomCard") ? QPoint(card->width() / 2, 4) : target->rect().center();
        page.api.sent.clear();
        QTest::mouseDClick(target, Qt::LeftButton, {}, at);
        RoomDialog* dialog = page.panel->dialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Edit Room"));
        QCOMPARE(dialog->room()->name, QStringLiteral("Op 5"));
        // A double click also contains presses and releases, which must not be taken for a drag.
        QVERIFY(page.api.withMethod("put").isEmpty());  // the clicks exchanged nothing
    }

    void returnAndSpaceOnACardsButtons_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }
    // Sends the key straight to the Edit, Delete and Add buttons in turn, so each has to react to
    // Return as well as to Space.
    void returnAndSpaceOnACardsButtons() {
        QFETCH(int, key);
        RoomsPage page;
        page.waitForLoad(0);
        QTest::keyClick(page.cards()[2]->findChild<QPushButton*>(QStringLiteral("roomEdit")), Qt::Key(key));
        QVERIFY(page.panel->dialog());
        QCOMPARE(page.panel->dialog()->room()->name, QStringLiteral("Op 3"));
        page.panel->dialog()->reject();
        // The panel lets go of the dialog after the event loop has run, so this has to be waited
        // for before the next step.
        QTRY_VERIFY(!page.panel->dialog());
        // Answering "no" keeps the room, so no reload changes the grid before the last key press.
        page.prompts.confirmAnswer = false;
        QTest::keyClick(page.cards()[2]->findChild<QPushButton*>(QStringLiteral("roomDelete")), Qt::Key(key));
        QCOMPARE(page.prompts.prompts.size(), 1);
        QCOMPARE(page.prompts.prompts[0].title, QStringLiteral("Delete Room"));
        QTest::keyClick(page.panel->findChild<QPushButton*>(QStringLiteral("addRoom")), Qt::Key(key));
        QVERIFY(page.panel->dialog());
        QCOMPARE(page.panel->dialog()->windowTitle(), QStringLiteral("Add Room"));
    }

    void theRoomDialogAnswersTheKeyboard() {
        RoomsPage page;
        page.waitForLoad(0);
        QTest::mouseClick(page.panel->findChild<QPushButton*>(QStringLiteral("addRoom")), Qt::LeftButton);
        RoomDialog* dialog = page.panel->dialog();
        QVERIFY(dialog);
        page.prompts.colorAnswer = QStringLiteral("#6d4c41");
        QTest::keyClick(dialog->findChild<QPushButton*>(QStringLiteral("roomChooseColor")), Qt::Key_Space);
        QCOMPARE(dialog->currentColor(), QStringLiteral("#6d4c41"));
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("roomNameField"));
        name->setText(QStringLiteral("Lab"));
        const int loads = page.loads;
        QTest::keyClick(name, Qt::Key_Return);  // Save is the dialog's default button
        QTRY_VERIFY_WITH_TIMEOUT(!page.panel->dialog(), answerWait);
        page.waitForLoad(loads);
        QCOMPARE(serverRooms().last().name, QStringLiteral("Lab"));

        QTest::mouseClick(page.panel->findChild<QPushButton*>(QStringLiteral("addRoom")), Qt::LeftButton);
        QVERIFY(page.panel->dialog());
        page.api.sent.clear();
        // Save is the default button, yet Return on Cancel must cancel. The empty record
        // afterwards shows that no room was saved.
        QTest::keyClick(page.panel->dialog()->findChild<QPushButton*>(QStringLiteral("roomCancel")), Qt::Key_Return);
        QTRY_VERIFY(!page.panel->dialog());
        QVERIFY(page.api.sent.isEmpty());
    }

    // Long contents must not widen their column. The names cover one that can wrap and one without
    // spaces that cannot, and a long description is added in between.
    void columnsStayEqualWithLongTexts() {
        putRoom(1, "Decontamination and Instrument Reprocessing", "Sterile Area", "#6D4C41");
        putRoom(6, "Op6", "Implants, sinus lifts and bone grafting with the surgical microscope", "#00897B");
        putRoom(7, "PedodonticsAndSpecialNeedsRoomWithoutSpaces", "", "#455A64");
        RoomsPage page;
        page.content.resize(740, 620);
        page.waitForLoad(0);
        QTest::qWait(50);
        const QList<RoomCard*> cards = page.cards();
        for (RoomCard* card : cards) {  // equal shares; a pixel left over goes to some of them
            QVERIFY2(qAbs(card->width() - cards[0]->width()) <= 1, qPrintable(QString::number(card->width())));
            QVERIFY2(qAbs(card->height() - cards[0]->height()) <= 1, qPrintable(QString::number(card->height())));
        }
        // Slot 3 is the last card of the first row, so if it ends inside the panel, the row fits
        // in the narrow window.
        QVERIFY(cards[3]->geometry().right() < page.panel->width());
        for (int slot : {0, 5, 6})
            QVERIFY(page.label(slot, "roomName")->geometry().right() <= cards[slot]->width());
    }

    void textReadsOnEveryColourThePaletteOffers() {
        QList<QColor> colours{QColor(QStringLiteral("#1565C0")), QColor(QStringLiteral("#455A64")),
                              QColor(QStringLiteral("#00897B")), QColor(QStringLiteral("#6D4C41"))};
        // QColorDialog offers 48 standard colours, with indexes 0 to 47.
        for (int index = 0; index < 48; ++index) colours.append(QColorDialog::standardColor(index));
        colours.append({Qt::white, Qt::black, Qt::yellow, QColor(QStringLiteral("#777777"))});
        QWidget parent;
        for (const QColor& colour : colours) {
            // The card is built directly, without a panel or a load. It is destroyed at the end of
            // each round, before its parent, so the parent never deletes it.
            RoomCard card(0, RoomEntry{1, QStringLiteral("Op 1"), QStringLiteral("Operatory"), colour.name()}, &parent);
            for (const char* part : {"roomName", "roomDescription", "roomBadge"}) {
                auto* label = card.findChild<QLabel*>(QLatin1String(part));
                // A style sheet's colour reaches the palette when the widget is polished. That
                // normally happens on showing it, and this card is never shown.
                label->ensurePolished();
                const QColor text = label->palette().color(label->foregroundRole());
                // The name is large text (bold, 14 points or more), which reads at 3:1.
                const bool large = label->font().bold() && label->font().pointSize() >= 14;
                // The name must be the one large text on the card. If the badge or description
                // became large, the weaker limit of 3:1 would apply to it unnoticed.
                QCOMPARE(large, QByteArray(part) == "roomName");
                QVERIFY2(contrastRatio(text, colour) >= (large ? 3.0 : 4.5),
                         qPrintable(QStringLiteral("%1 on %2: %3").arg(text.name(), colour.name())
                                        .arg(contrastRatio(text, colour))));
            }
        }
    }

    // Steps of 15 from 0 to 255 give 18 values per channel and so 5832 backgrounds, each tried
    // with three preferred colours and two limits.
    void textReadsOnAnyCustomColour() {
        for (int red = 0; red < 256; red += 15)
            for (int green = 0; green < 256; green += 15)
                for (int blue = 0; blue < 256; blue += 15) {
                    const QColor background(red, green, blue);
                    for (const QColor& preferred : {QColor(Qt::white), QColor(0xA0, 0xA0, 0xA0), QColor(0xC0, 0xC0, 0xC0)}) {
                        for (double minimum : {3.0, 4.5}) {
                            const QColor text = readableOn(background, preferred, minimum);
                            // The message is built only on failure, which spares the formatting of
                            // two colour names in almost 35000 passes.
                            if (contrastRatio(text, background) < minimum)
                                QFAIL(qPrintable(QStringLiteral("%1 on %2").arg(text.name(), background.name())));
                        }
                    }
                }
        // Where the preferred colour already reads, it stays.
        QCOMPARE(readableOn(QColor(QStringLiteral("#1565C0")), Qt::white), QColor(Qt::white));
        // Black and white give the largest possible ratio: (1 + 0.05) / (0 + 0.05) = 21.
        QCOMPARE(contrastRatio(Qt::white, Qt::black), 21.0);
    }

    void aNameMadeSmallerKeepsTheFullContrast() {
        // White on this green has a ratio of about 4.3, enough for large text at 3:1 but not for
        // small text at 4.5:1.
        putRoom(1, "Decontamination-Sterilization", "", "#00897B");  // white reads on it only as large text
        RoomsPage page;
        page.content.resize(740, 620);
        page.waitForLoad(0);
        QTest::qWait(50);
        ElidedLabel* name = page.label(0, "roomName");
        // The long word forces a font below 14 points, so the name no longer counts as large and
        // needs the stricter limit.
        QVERIFY(name->font().pointSize() < 14);
        name->ensurePolished();
        QVERIFY(contrastRatio(name->palette().color(name->foregroundRole()), QColor(QStringLiteral("#00897B"))) >= 4.5);
        // The name in slot 7 is short, and its text stays white, so the change of colour affects
        // just the card that needs it.
        QCOMPARE(page.label(7, "roomName")->palette().color(QPalette::WindowText), QColor(Qt::white));  // Consult 1
    }

    void draggingShowsTheCardAndTheDropTarget() {
        RoomsPage page;
        page.waitForLoad(0);
        RoomCard* from = page.cards()[2];
        RoomCard* to = page.cards()[5];
        const QPoint press(from->width() / 2, 2);
        QTest::mousePress(from, Qt::LeftButton, {}, press);
        // A press alone starts no drag, otherwise a picture would flash up at each click.
        QVERIFY(!page.panel->dragGhost());
        // Moves go to the pressed card, so the point over the target is expressed in the
        // coordinates of `from`.
        const QPoint over = from->mapFromGlobal(to->mapToGlobal(QPoint(to->width() / 2, 2)));
        QTest::mouseMove(from, over);
        QLabel* ghost = page.panel->dragGhost();
        QVERIFY(ghost);
        QVERIFY(ghost->isVisible());
        QCOMPARE(ghost->size(), from->size() * RoomsPanel::dragGhostScale);
        // It follows the pointer, held where the card was pressed.
        QCOMPARE(ghost->mapToGlobal(press * RoomsPanel::dragGhostScale), to->mapToGlobal(QPoint(to->width() / 2, 2)));
        QVERIFY(!ghost->pixmap().isNull());
        QVERIFY(to->isDropTarget());
        QVERIFY(!from->isDropTarget());
        test::saveShot(page.panel, QStringLiteral("rooms-dragging"));
        // Over an empty slot nothing is marked.
        QTest::mouseMove(from, from->mapFromGlobal(page.cards()[10]->mapToGlobal(QPoint(20, 20))));
        QVERIFY(!to->isDropTarget());
        // Goes back over the room, so the release happens on a marked target and the checks after
        // it show that the mark is cleared.
        QTest::mouseMove(from, over);
        QSignalSpy finished(page.panel, &RoomsPanel::exchangeFinished);
        QTest::mouseRelease(from, Qt::LeftButton, {}, over);
        // The picture and the mark vanish with the release itself, without waiting for the server
        // to answer.
        QVERIFY(!page.panel->dragGhost());
        QVERIFY(!to->isDropTarget());
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, answerWait);
        QCOMPARE(serverRooms()[2].name, QStringLiteral("Op 6"));
    }

    // Fills most slots with long names, dashes, an ampersand and light colours, then checks that
    // each label lies inside its card and is not squeezed before taking the picture.
    void screenshotWithLongRealisticNames() {
        putRoom(1, "Op 1 — Dr. Alvarez-Whitfield", "Restorative, crown & bridge", "#1565C0");
        putRoom(2, "Orthodontic Consultation and Treatment Planning", "Second chair by the window", "#FFEB3B");
        putRoom(3, "Hygiene 3", "Perio maintenance, Tue/Thu only", "#E0E0E0");
        putRoom(5, "Pediatric Open Bay", "Kids under 12 — bring the stickers", "#F48FB1");
        putRoom(6, "Surgical Suite (Implants)", "Sedation certified staff only", "#00897B");
        putRoom(7, "Front Desk", "Reception and check-out", "#455A64");
        putRoom(9, "Sterilization", "Sterile Area", "#8BC34A");
        RoomsPage page;
        page.content.resize(740, 620);
        page.waitForLoad(0);
        QTest::qWait(50);
        for (int slot = 0; slot < 9; ++slot) {
            RoomCard* card = page.cards()[slot];
            for (auto* label : card->findChildren<QLabel*>()) {
                // Maps through to the card, so the rectangle is right even if a label sits inside
                // another widget.
                const QRect inCard(label->mapTo(card, QPoint(0, 0)), label->size());
                QVERIFY2(card->rect().contains(inCard), qPrintable(label->text()));
                // A label that wraps needs the height for its present width; for the others the
                // minimum size hint is the measure.
                QVERIFY(label->height() >= (label->hasHeightForWidth() ? label->heightForWidth(label->width())
                                                                         : label->minimumSizeHint().height()));
            }
        }
        QVERIFY(!test::saveShot(page.panel, QStringLiteral("rooms-long-data")).isEmpty());
    }

    void screenshotWithRoomsNotesAndAPage() {
        for (const auto& [id, note] : std::vector<std::pair<int, std::string>>{
                 {1, "Crown prep, 2nd visit"}, {3, "Kids: Emma (7)"}, {8, "Invisalign consult"}})
            QCOMPARE(server().put("/rooms/" + std::to_string(id) + "/status",
                                  {{"status", "patient_seated"}, {"sticky_note", note}}, server().admin_headers())
                         .status,
                     200);
        const json types = server().get("/button-types").json_body();
        // Uses the first button type the server lists, so no id has to be assumed. The page goes
        // to room 2, which has no note.
        QCOMPARE(server().post("/pages", {{"room_id", 2}, {"button_type_id", types[0]["id"]}}).status, 201);
        putRoom(7, "Front Desk", "Reception", "#455A64");
        RoomsPage page;
        page.content.resize(960, 700);
        page.waitForLoad(0);
        // Notes and pages add nothing to the list, so there are still nine rooms.
        QCOMPARE(page.panel->rooms().size(), 9);
        QVERIFY(!test::saveShot(page.panel, QStringLiteral("rooms")).isEmpty());
    }
};

// Supplies main() with a QApplication and runs the private slots. The moc output is included below
// it because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(RoomsTest)
#include "rooms_test.moc"
