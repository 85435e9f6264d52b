// The room grid page against a real server: loading and sanitising, the room
// dialog, delete, the staged exchange of two rooms, and the outage state.
#include "console/pages/outage_notice.h"
#include "console/pages/room_card.h"
#include "console/pages/room_colors.h"
#include "console/pages/room_dialog.h"
#include "console/pages/room_entry.h"
#include "console/pages/rooms_panel.h"
#include "console/toolkit/api.h"
#include "console/toolkit/theme.h"
#include "tests/console/editor_fixtures.h"
#include "tests/console/support/console_server.h"

#include <QApplication>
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

struct RoomsPage : console::test::EditorPage<RoomsPanel> {
    /// The cards of the grid on show, by slot.
    QList<RoomCard*> cards() const {
        QList<RoomCard*> shown;
        for (RoomCard* card : panel->findChildren<RoomCard*>())
            if (card->isVisibleTo(panel)) shown.append(card);
        std::sort(shown.begin(), shown.end(), [](RoomCard* a, RoomCard* b) { return a->slot() < b->slot(); });
        return shown;
    }

    QString cardName(int slot) const {
        auto* name = cards().value(slot)->findChild<QLabel*>(QStringLiteral("roomName"));
        return name ? name->text() : QString();
    }

    bool showsOutage() const {
        for (auto* notice : panel->findChildren<OutageNotice*>())
            if (notice->isVisibleTo(panel)) return true;
        return false;
    }

    QString outageText() const {
        QStringList lines;
        for (auto* notice : panel->findChildren<OutageNotice*>())
            if (notice->isVisibleTo(panel))
                for (auto* label : notice->findChildren<QLabel*>()) lines.append(label->text());
        return lines.join(u'\n');
    }

    void click(RoomCard* card, const char* buttonName) {
        auto* button = card->findChild<QPushButton*>(QLatin1String(buttonName));
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    /// Presses on `from` and releases over the top strip of `to`, as a drag does.
    void drag(RoomCard* from, QWidget* over, QPoint at) {
        QTest::mousePress(from, Qt::LeftButton, {}, QPoint(from->width() / 2, 2));
        QTest::mouseRelease(from, Qt::LeftButton, {}, from->mapFromGlobal(over->mapToGlobal(at)));
    }
};

struct RoomView {
    qint64 id;
    QString name;
    QString description;
    QString color;
};

}  // namespace

class RoomsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test::ConsoleServer> m_server;

    bw::test::running_server& server() { return m_server->server(); }

    QList<RoomView> serverRooms() {
        QList<RoomView> rooms;
        for (const auto& row : server().get("/rooms").json_body())
            rooms.append({row["id"].get<qint64>(), QString::fromStdString(row["name"].get<std::string>()),
                          QString::fromStdString(row["description"].get<std::string>()),
                          QString::fromStdString(row["color"].get<std::string>())});
        return rooms;
    }

    void putRoom(qint64 id, const std::string& name, const std::string& description, const std::string& color) {
        const auto answer = server().put("/rooms/" + std::to_string(id),
                                         {{"name", name}, {"description", description}, {"color", color}},
                                         server().admin_headers());
        QCOMPARE(answer.status, 200);
    }

    /// Rows written straight into the database, for lists the server's own checks would refuse.
    void insertRooms(const QList<QPair<QString, QString>>& nameAndColor) {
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
    void init() { m_server = std::make_unique<test::ConsoleServer>(); }
    void cleanup() { m_server.reset(); }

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
        QCOMPARE(safeHexColor(value, QStringLiteral("#222222")),
                 expected == QLatin1String("#1565C0") ? QStringLiteral("#222222") : expected);
    }

    void darkens_data() {
        QTest::addColumn<QString>("color");
        QTest::addColumn<QString>("expected");
        QTest::newRow("factory blue") << "#1565C0" << "#0e4686";
        QTest::newRow("white truncates 178.5") << "#FFFFFF" << "#b2b2b2";
        QTest::newRow("170 x 0.7 is below 119") << "#AAAAAA" << "#767676";
        QTest::newRow("black") << "#000000" << "#000000";
        QTest::newRow("without hash") << "00897b" << "#005f56";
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
        QVERIFY2(cards.size() == 12, qPrintable(page.outageText()));
        const QList<RoomView> rooms = serverRooms();
        QCOMPARE(rooms.size(), 9);
        for (int slot = 0; slot < 12; ++slot) {
            QCOMPARE(cards[slot]->holdsRoom(), slot < 9);
            if (slot >= 9) continue;
            QCOMPARE(page.cardName(slot), rooms[slot].name);
            QCOMPARE(cards[slot]->findChild<QLabel*>(QStringLiteral("roomBadge"))->text(),
                     QStringLiteral("#%1").arg(slot + 1));
            QCOMPARE(cards[slot]->findChild<QLabel*>(QStringLiteral("roomDescription"))->text(),
                     rooms[slot].description);
        }
        // Rows and columns share the area evenly.
        QCOMPARE(cards[0]->size(), cards[11]->size());
        QVERIFY(cards[1]->x() > cards[0]->x() && cards[4]->y() > cards[0]->y());
    }

    void namesAreNeverCut_data() {
        QTest::addColumn<int>("width");
        QTest::newRow("smallest window") << 740;
        QTest::newRow("default window") << 960;
    }
    void namesAreNeverCut() {
        QFETCH(int, width);
        putRoom(1, "Decontamination", "Sterile Area", "#6D4C41");
        putRoom(2, "Consultation Orthodontics", "Second chair by the window, used for implant consults", "#00897B");
        RoomsPage page;
        page.content.resize(width, 620);
        page.waitForLoad(0);
        QTest::qWait(50);
        for (int slot : {0, 1, 8}) {
            auto* name = page.cards()[slot]->findChild<QLabel*>(QStringLiteral("roomName"));
            const QFontMetrics metrics(name->font());
            for (const QString& word : name->text().split(u' '))
                QVERIFY2(metrics.horizontalAdvance(word) <= name->width(),
                         qPrintable(QStringLiteral("%1 in %2 px").arg(word).arg(name->width())));
            QVERIFY(name->height() >= name->heightForWidth(name->width()));
        }
        test::saveShot(page.panel, QStringLiteral("rooms-w%1").arg(width));
    }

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
            QCOMPARE(image.pixelColor(6, image.height() / 2).name(), expected[slot].toLower());
            // The top strip is the darker shade.
            QCOMPARE(image.pixelColor(image.width() / 2, 2).name(), darken(expected[slot]));
        }
    }

    void aListOfFourteenShowsTwelveAndRefusesAdd() {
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

        QTest::mouseClick(page.panel->findChild<QPushButton*>(QStringLiteral("addRoom")), Qt::LeftButton);
        QCOMPARE(page.prompts.prompts.size(), 1);
        QCOMPARE(page.prompts.prompts[0].title, QStringLiteral("Full"));
        QCOMPARE(page.prompts.prompts[0].text, QStringLiteral("Maximum 12 rooms reached."));
        QVERIFY(!page.panel->dialog());
    }

    void addsARoomWithTrimmedFieldsFromAnEmptySlot() {
        RoomsPage page;
        page.waitForLoad(0);
        RoomCard* empty = page.cards()[9];
        QTest::mousePress(empty->findChild<QLabel*>(), Qt::LeftButton);  // the "+" label
        RoomDialog* dialog = page.panel->dialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Add Room"));
        QCOMPARE(dialog->size(), QSize(400, 310));
        QCOMPARE(dialog->currentColor(), QStringLiteral("#1565C0"));
        test::saveShot(dialog, QStringLiteral("room-dialog"));

        dialog->findChild<QLineEdit*>(QStringLiteral("roomNameField"))->setText(QStringLiteral("  Implants  "));
        dialog->findChild<QLineEdit*>(QStringLiteral("roomDescriptionField"))->setText(QStringLiteral("  Surgery 2 "));
        page.prompts.colorAnswer = QStringLiteral("#00897b");
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("roomChooseColor")), Qt::LeftButton);
        QCOMPARE(page.prompts.colorTitle, QStringLiteral("Room Color"));
        QCOMPARE(page.prompts.colorPreset, QStringLiteral("#1565C0"));
        QCOMPARE(dialog->currentColor(), QStringLiteral("#00897b"));

        const int loads = page.loads;
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("roomSave")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!page.panel->dialog(), answerWait);
        page.waitForLoad(loads);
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
        page.api.sent.clear();
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("roomSave")), Qt::LeftButton);
        QCOMPARE(page.prompts.prompts.size(), 1);
        QCOMPARE(page.prompts.prompts[0].kind, QStringLiteral("warn"));
        QCOMPARE(page.prompts.prompts[0].title, QStringLiteral("Required"));
        QCOMPARE(page.prompts.prompts[0].text, QStringLiteral("Room name is required."));
        QVERIFY(page.api.sent.isEmpty());
        QVERIFY(page.panel->dialog());
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("roomCancel")), Qt::LeftButton);
        QTRY_VERIFY(!page.panel->dialog());
        QVERIFY(page.api.sent.isEmpty());
    }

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
        QCOMPARE(page.panel->dialog(), dialog);
        QCOMPARE(name->text(), QStringLiteral("op 1"));
        QCOMPARE(page.loads, loads);  // the grid is not reloaded

        // Corrected, the same dialog saves and closes.
        name->setText(QStringLiteral("Op 2 Hygiene"));
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("roomSave")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!page.panel->dialog(), answerWait);
        page.waitForLoad(loads);
        QCOMPARE(serverRooms()[1].name, QStringLiteral("Op 2 Hygiene"));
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
        page.prompts.confirmAnswer = answer;
        page.api.sent.clear();
        page.click(page.cards()[6], "roomDelete");
        QCOMPARE(page.prompts.prompts.size(), 1);
        QCOMPARE(page.prompts.prompts[0].title, QStringLiteral("Delete Room"));
        QCOMPARE(page.prompts.prompts[0].text, QStringLiteral("Remove 'Front Desk'?"));
        if (answer) QTRY_VERIFY_WITH_TIMEOUT(page.panel->rooms().size() == roomsLeft, answerWait);
        QCOMPARE(int(serverRooms().size()), roomsLeft);
        QCOMPARE(page.api.withMethod("delete").size(), answer ? 1 : 0);
    }

    void dragExchangesContentsAndKeepsIds() {
        putRoom(6, "Op 6", "Implants", "#00897B");
        RoomsPage page;
        page.waitForLoad(0);
        const QList<RoomView> before = serverRooms();
        page.api.sent.clear();
        QSignalSpy finished(page.panel, &RoomsPanel::exchangeFinished);
        page.drag(page.cards()[2], page.cards()[5], QPoint(page.cards()[5]->width() / 2, 2));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, answerWait);
        QCOMPARE(finished[0][0].toString(), QString());
        QVERIFY(page.prompts.prompts.isEmpty());

        const QList<RoomView> after = serverRooms();
        QCOMPARE(after[2].id, before[2].id);
        QCOMPARE(after[5].id, before[5].id);
        QCOMPARE(after[2].name, QStringLiteral("Op 6"));
        QCOMPARE(after[2].description, QStringLiteral("Implants"));
        QCOMPARE(after[2].color, QStringLiteral("#00897B"));
        QCOMPARE(after[5].name, QStringLiteral("Op 3"));
        QCOMPARE(after[5].description, QStringLiteral("Operatory 3"));
        QCOMPARE(after[5].color, QStringLiteral("#1565C0"));
        for (int other : {0, 1, 3, 4, 6, 7, 8}) QCOMPARE(after[other].name, before[other].name);
        QTRY_COMPARE_WITH_TIMEOUT(page.cardName(2), QStringLiteral("Op 6"), answerWait);
        QCOMPARE(page.cardName(5), QStringLiteral("Op 3"));
    }

    void theNoteStaysWithTheSlotInAnExchange() {
        QCOMPARE(server().put("/rooms/1/status", {{"status", "patient_seated"}, {"sticky_note", "Crown prep"}},
                              server().admin_headers()).status, 200);
        RoomsPage page;
        page.waitForLoad(0);
        QSignalSpy finished(page.panel, &RoomsPanel::exchangeFinished);
        page.drag(page.cards()[0], page.cards()[1], QPoint(20, page.cards()[1]->height() - 4));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, answerWait);
        const json room = server().get("/rooms").json_body()[0];
        QCOMPARE(room["name"].get<std::string>(), std::string("Op 2"));
        QCOMPARE(room["sticky_note"].get<std::string>(), std::string("Crown prep"));
        QCOMPARE(room["status"].get<std::string>(), std::string("patient_seated"));
    }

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
        QWidget* overWidget = over == QLatin1String("card") ? targetCard : targetCard->findChild<QWidget*>(over);
        QVERIFY(overWidget);
        const QPoint at = over == QLatin1String("card") ? QPoint(targetCard->width() / 2, 2)
                                                        : overWidget->rect().center();
        page.api.sent.clear();
        page.drag(page.cards()[source], overWidget, at);
        QTest::qWait(200);
        QVERIFY(page.api.sent.isEmpty());
        QVERIFY(!page.panel->dialog());  // a click on a card opens no editor
    }

    void anExchangeThatFailsMidwayRestoresTheRooms_data() {
        QTest::addColumn<QList<int>>("failing");
        QTest::addColumn<QString>("third");  // the pattern of slot 2's name afterwards
        QTest::addColumn<QString>("sixth");  // and of slot 5's
        QTest::addColumn<QString>("outcome");
        const QString unchanged = QStringLiteral(" Both rooms are as they were.");
        QTest::newRow("staging refused") << QList<int>{1} << "^Op 3$" << "^Op 6$" << unchanged;
        QTest::newRow("second room refused") << QList<int>{2} << "^Op 3$" << "^Op 6$" << unchanged;
        QTest::newRow("last step refused") << QList<int>{3} << "^Op 3$" << "^Op 6$" << unchanged;
        QTest::newRow("restore refused too")
            << QList<int>{2, 3} << "^Op 3 ⇄ [0-9a-f]{12}$" << "^Op 6$"
            << " Restoring 'Op 3' failed too (Missing or invalid X-BW-Key header.); correct it with Edit.";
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
        page.api.failing = QSet<int>(failing.begin(), failing.end());
        QSignalSpy finished(page.panel, &RoomsPanel::exchangeFinished);
        page.drag(page.cards()[2], page.cards()[5], QPoint(page.cards()[5]->width() / 2, 2));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, answerWait);

        const QString expected = QStringLiteral("Unable to exchange 'Op 3' and 'Op 6': Missing or invalid X-BW-Key header.") + outcome;
        QCOMPARE(finished[0][0].toString(), expected);
        QCOMPARE(page.prompts.prompts.size(), 1);
        QCOMPARE(page.prompts.prompts[0].title, QStringLiteral("Exchange Failed"));
        QCOMPARE(page.prompts.prompts[0].text, expected);

        const QList<RoomView> after = serverRooms();
        QVERIFY2(QRegularExpression(third).match(after[2].name).hasMatch(), qPrintable(after[2].name));
        QVERIFY2(QRegularExpression(sixth).match(after[5].name).hasMatch(), qPrintable(after[5].name));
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
        server().stop();
        const int loads = page.loads;
        page.panel->refresh();
        page.waitForLoad(loads);
        QVERIFY(page.showsOutage());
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
        QCOMPARE(page.prompts.prompts[0].text, QStringLiteral("Unable to save room."));
        QCOMPARE(page.panel->dialog(), dialog);
        QCOMPARE(dialog->findChild<QLineEdit*>(QStringLiteral("roomNameField"))->text(), QStringLiteral("Op 7"));

        server().start();
        setBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(server().port()));
        dialog->reject();
        QPushButton* retry = nullptr;
        for (auto* button : page.panel->findChildren<QPushButton*>(QStringLiteral("outageRetry")))
            if (button->isVisibleTo(page.panel)) retry = button;
        QVERIFY(retry);
        QTest::mouseClick(retry, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(page.cards().size(), 12, answerWait);
        QVERIFY(!page.showsOutage());
    }

    void aLoadAnsweredWithAnErrorShowsTheServersReason() {
        const QString real = baseUrl();
        setBaseUrl(real + QStringLiteral("/missing"));
        RoomsPage page;
        page.waitForLoad(0);
        setBaseUrl(real);
        QVERIFY(page.showsOutage());
        QVERIFY2(page.outageText().contains(QStringLiteral("The server answered 404: Not Found")),
                 qPrintable(page.outageText()));
    }

    void aReplyThatIsNotJsonShowsTheErrorView() {
        const QString real = baseUrl();
        setBaseUrl(real + QStringLiteral("/?from="));  // the web client's page, HTML
        RoomsPage page;
        page.waitForLoad(0);
        setBaseUrl(real);
        auto* error = page.panel->findChild<QLabel*>(QStringLiteral("roomsError"));
        QVERIFY(error);
        QCOMPARE(error->text(), QStringLiteral("Unable to load rooms: the server's reply is not JSON"));
        QVERIFY(page.cards().isEmpty());
    }

    void screenshotWithRoomsNotesAndAPage() {
        for (const auto& [id, note] : std::vector<std::pair<int, std::string>>{
                 {1, "Crown prep, 2nd visit"}, {3, "Kids: Emma (7)"}, {8, "Invisalign consult"}})
            QCOMPARE(server().put("/rooms/" + std::to_string(id) + "/status",
                                  {{"status", "patient_seated"}, {"sticky_note", note}}, server().admin_headers())
                         .status,
                     200);
        const json types = server().get("/button-types").json_body();
        QCOMPARE(server().post("/pages", {{"room_id", 2}, {"button_type_id", types[0]["id"]}}).status, 201);
        putRoom(7, "Front Desk", "Reception", "#455A64");
        RoomsPage page;
        page.content.resize(960, 700);
        page.waitForLoad(0);
        QCOMPARE(page.panel->rooms().size(), 9);
        QVERIFY(!test::saveShot(page.panel, QStringLiteral("rooms")).isEmpty());
    }
};

QTEST_MAIN(RoomsTest)
#include "rooms_test.moc"
