// Safety of the console's pages against a real server: every box before an
// irreversible action runs it only from its named button (never from Return,
// Space on the focused default or Escape), icon-only buttons carry names, and
// text that users typed shows as the characters they typed.
#include "console/dialogs/backup_dialogs.h"
#include "console/dialogs/editor_prompts.h"
#include "console/panels/alert_editor.h"
#include "console/panels/alerts_panel.h"
#include "console/panels/backup_panel.h"
#include "console/panels/rooms_panel.h"
#include "console/panels/server_panel.h"
#include "console/panels/users_panel.h"
#include "console/toolkit/confirm_action.h"
#include "console/toolkit/plain_tooltip.h"
#include "console/toolkit/theme.h"
#include "tests/console/support/console_server.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>
#include <optional>

using namespace console;
using json = nlohmann::ordered_json;

namespace {

// Upper limit in milliseconds for polled waits. A wait ends as soon as its condition holds, so
// only a failing check takes the full 8 seconds.
constexpr int answerWait = 8000;
/// How long a test watches for an action that must not happen.
constexpr int quietWait = 400;

enum class Answer { pressReturn, pressSpace, pressEscape, clickCancel, clickAction };

// `runs` is the expected outcome of each answer, not an instruction to the watcher. It also
// decides which round saves a picture, so with one true row each confirmation is shot once.
const struct {
    Answer answer;
    const char* name;
    bool runs;
} answers[] = {
    {Answer::pressReturn, "Return", false},
    {Answer::pressSpace, "Space on the focused button", false},
    {Answer::pressEscape, "Escape", false},
    {Answer::clickCancel, "Cancel", false},
    {Answer::clickAction, "the named button", true},
};

/// What a confirmation looked like when it came up.
struct SeenConfirmation {
    QString title;
    QString text;
    QString actionText;
    QString defaultText;
    QString escapeText;
    QString focusedText;
    Qt::TextFormat format = Qt::AutoText;
    bool buttonsFit = false;  // each button is as wide as its text
};

/// Stands in for the person at the console: answers the next confirmation
/// box (modal or not) with `answer` and closes every other box, noting it.
class BoxWatcher : public QObject {
public:
    // Must be built before the action is triggered. A modal box keeps the triggering call from
    // returning, and then only this timer, firing inside the box's own event loop, can answer it.
    BoxWatcher(Answer answer, QString shotName) : m_answer(answer), m_shotName(std::move(shotName)) {
        connect(&m_timer, &QTimer::timeout, this, &BoxWatcher::look);
        m_timer.start(10);
    }

    std::optional<SeenConfirmation> confirmation;
    QStringList others;  // "title|text" of the boxes that followed

private:
    // Polls the top-level windows, because a test has no pointer to a box that the page creates
    // itself. Boxes that exist but are not yet shown are passed over until a later tick finds them
    // visible.
    void look() {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(window);
            if (!box || !box->isVisible() || box->property("answered").toBool()) continue;
            // Marked on the box itself and before it is answered, so that no later tick handles
            // the same box twice.
            box->setProperty("answered", true);
            // Only the first box named `confirmAction` gets the chosen answer. Once `confirmation`
            // is filled, a second one would be noted and closed like any other box.
            if (box->objectName() == QLatin1String("confirmAction") && !confirmation)
                answer(box);
            else
                closeOther(box);
        }
    }

    // Records the box first and answers it afterwards, since the answer closes it. The checks in
    // `checkEveryAnswer` therefore read this copy and never the box.
    void answer(QMessageBox* box) {
        QAbstractButton* action = ConfirmAction::actionButton(*box);
        // A window's `focusWidget()` is the child that has or would get the focus, so this works
        // even when the window system has not made the box active.
        QWidget* focused = box->focusWidget();
        auto* focusedButton = qobject_cast<QAbstractButton*>(focused);
        // The values must follow the field order of `SeenConfirmation`. A missing button leaves an
        // empty string, which then fails the comparison with the expected text.
        confirmation = SeenConfirmation{box->windowTitle(),
                                        box->text(),
                                        action ? action->text() : QString(),
                                        box->defaultButton() ? box->defaultButton()->text() : QString(),
                                        box->escapeButton() ? box->escapeButton()->text() : QString(),
                                        focusedButton ? focusedButton->text() : QString(),
                                        box->textFormat(),
                                        fits(box->buttons())};
        // Taken while the box is still up; the answer below closes it.
        if (!m_shotName.isEmpty()) test::saveShot(box, m_shotName);
        // Keys go where the keyboard would send them: the focused widget.
        QWidget* target = focused ? focused : box;
        // The key answers depend on which button holds the focus. With Cancel focused, Space
        // presses Cancel and nothing runs; were the action button focused, the same key would run
        // the action and the quiet check would catch it.
        switch (m_answer) {
            case Answer::pressReturn: QTest::keyClick(target, Qt::Key_Return); break;
            case Answer::pressSpace: QTest::keyClick(target, Qt::Key_Space); break;
            case Answer::pressEscape: QTest::keyClick(target, Qt::Key_Escape); break;
            case Answer::clickCancel: box->button(QMessageBox::Cancel)->click(); break;
            case Answer::clickAction: action->click(); break;
        }
        // A box that ignored the answer would stay up and hold the test.
        if (box->isVisible()) box->done(QMessageBox::Cancel);
    }

    // Compares the bare text width with the whole button, leaving out padding: a text 90 pixels
    // wide on an 80 pixel button fails. An empty list counts as not fitting, so a box without
    // buttons cannot pass.
    static bool fits(const QList<QAbstractButton*>& buttons) {
        for (const QAbstractButton* button : buttons)
            if (button->width() < button->fontMetrics().horizontalAdvance(button->text())) return false;
        return !buttons.isEmpty();
    }

    void closeOther(QMessageBox* box) {
        // Joined as title, bar, text, so a test can look for a whole box with a single string.
        others << box->windowTitle() + QLatin1Char('|') + box->text();
        box->done(QMessageBox::Ok);
    }

    Answer m_answer;
    // Empty means that no picture is saved.
    QString m_shotName;
    QTimer m_timer;
};

/// A page of type Panel in a content area of the console's size.
template <typename Panel>
struct Shown {
    QWidget content;
    // Owned by `content` through Qt's parent link, so it must not be deleted separately. `content`
    // is declared first because the panel's constructor needs it already built.
    Panel* panel;
    Shown() : panel(new Panel(&content)) {
        content.resize(960, 740);
        // No layout ties the panel to `content`, so it is given the size by hand.
        panel->resize(content.size());
        content.show();
    }
};

/// The backup page's file dialogs answered by the test; its confirmation is the real one.
class FileChoices : public BackupDialogs {
public:
    explicit FileChoices(QString restoreFrom) : m_restoreFrom(std::move(restoreFrom)) {}
    QString restorePath(QWidget*) override { return m_restoreFrom; }
    // Ends the whole test program, because none of the restore rounds expects an error box; the
    // title and text go into the message.
    void showError(QWidget*, const QString& title, const QString& text) override {
        qFatal("unexpected error box %s: %s", qPrintable(title), qPrintable(text));
    }

private:
    QString m_restoreFrom;
};

// Looks through all levels below `page` and returns the first match, or null when there is none.
// Accessible names identify buttons that show only an icon and have no text to search for.
QPushButton* buttonNamed(QWidget* page, const QString& accessibleName) {
    for (auto* button : page->findChildren<QPushButton*>())
        if (button->accessibleName() == accessibleName) return button;
    return nullptr;
}

}  // namespace

// All tests share one server and run in the order they are declared, so whatever one leaves behind
// is seen by the next. Each test creates the records it needs, and some remove what they leave at
// the end.
class SafetyTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ConsoleServer> m_server;
    QTemporaryDir m_folder;

    // Valid only between `initTestCase` and `cleanupTestCase`, while `m_server` is set.
    bw::test::running_server& srv() { return m_server->server(); }
    bw::test::http_result post(const std::string& target, const json& body) {
        return srv().post(target, body, srv().admin_headers());
    }
    json list(const std::string& target) { return srv().get(target, srv().admin_headers()).json_body(); }
    // Asks the server anew on every call, so it can be polled while a request is still under way.
    // The match is exact, including case, and `key` must be a field that every row has.
    bool listed(const std::string& target, const char* key, const std::string& value) {
        for (const auto& row : list(target))
            if (row[key] == value) return true;
        return false;
    }

    /// Runs `trigger` once per answer and checks that only the named button
    /// made `happened` true; every confirmation names `actionText`.
    void checkEveryAnswer(const QString& shotName, const QString& title, const QString& actionText,
                          const std::function<void()>& prepare, const std::function<void(BoxWatcher&)>& trigger,
                          const std::function<bool()>& happened) {
        for (const auto& c : answers) {
            prepare();
            // Guards the round: if the effect were already there, left by an earlier round or by a
            // failed `prepare`, the check after the answer would prove nothing.
            QVERIFY2(!happened(), c.name);
            // Made afresh for each round, so that `confirmation` and `others` start empty.
            BoxWatcher watcher(c.answer, c.runs ? shotName : QString());
            trigger(watcher);
            // With a modal box the answer has already been given when `trigger` returns and this
            // passes at once. With a non-modal box the wait runs the event loop until the
            // watcher's timer finds it.
            QTRY_VERIFY2_WITH_TIMEOUT(watcher.confirmation.has_value(), c.name, answerWait);
            const SeenConfirmation& seen = *watcher.confirmation;
            QCOMPARE(seen.title, title);
            QCOMPARE(seen.actionText, actionText);
            // Default, escape and focused button are checked separately because Return, Escape and
            // Space can each reach a different one.
            QCOMPARE(seen.defaultText, QStringLiteral("Cancel"));
            QCOMPARE(seen.escapeText, QStringLiteral("Cancel"));
            QCOMPARE(seen.focusedText, QStringLiteral("Cancel"));
            QCOMPARE(seen.format, Qt::PlainText);
            QVERIFY2(seen.buttonsFit, qPrintable(actionText));
            if (c.runs) {
                // The effect may arrive after the click has returned, so it is polled for.
                QTRY_VERIFY2_WITH_TIMEOUT(happened(), c.name, answerWait);
            } else {
                // Keeps the event loop running, so a request sent by mistake has time to take
                // effect before the check. The four refusing answers add 4 x 400 = 1600 ms to each
                // test.
                QTest::qWait(quietWait);
                QVERIFY2(!happened(), c.name);
            }
        }
    }

private slots:
    void initTestCase() {
        // Set before any page or box exists, so that the button widths are measured with the
        // console's own look.
        applyTheme(*qApp);
        m_server = std::make_unique<test::ConsoleServer>();
    }
    void cleanupTestCase() { m_server.reset(); }

    // The room "Lab" is the marker: `prepare` puts it on the server, and its disappearance shows
    // that the reset ran. If the post failed, the check before the trigger would already report
    // it.
    void resetToFactoryDefaultsRunsOnlyFromItsButton() {
        Shown<ServerPanel> page;
        checkEveryAnswer(
            QStringLiteral("confirm-reset"), QStringLiteral("Confirm"), QStringLiteral("Reset to Factory Defaults"),
            [&] { post("/rooms", json{{"name", "Lab"}}); },
            [&](BoxWatcher&) { page.panel->findChild<QPushButton*>(QStringLiteral("resetButton"))->click(); },
            [&] { return !listed("/rooms", "name", "Lab"); });
    }

    // Nothing on the server is compared here. The sign that the action ran is the box the page
    // shows afterwards, which the watcher notes as title and text.
    void deactivateAllDevicesRunsOnlyFromItsButton() {
        Shown<ServerPanel> page;
        BoxWatcher* current = nullptr;
        checkEveryAnswer(
            QStringLiteral("confirm-deactivate"), QStringLiteral("Confirm"), QStringLiteral("Deactivate All Devices"),
            [] {},
            [&](BoxWatcher& watcher) {
                current = &watcher;
                page.panel->findChild<QPushButton*>(QStringLiteral("deactivateButton"))->click();
            },
            [&] {
                return current &&
                       current->others.contains(QStringLiteral("Done|Disconnect broadcast sent to all devices."));
            });
    }

    void restoreRunsOnlyFromItsButton() {
        QFile file(m_folder.filePath(QStringLiteral("backup.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"version": 1, "exported_at": "2026-12-20T17:30:00", "rooms": [{"name": "Restored Room"}]})");
        // Closed so that the content is written out before the page reads the file.
        file.close();
        std::unique_ptr<Shown<BackupPanel>> page;
        checkEveryAnswer(
            QStringLiteral("confirm-restore"), QStringLiteral("Confirm Restore"), QStringLiteral("Confirm Restore"),
            [&] {
                // A new page for each round starts with a fresh status line, which is what the
                // check below reads.
                page = std::make_unique<Shown<BackupPanel>>();
                page->panel->setDialogs(std::make_unique<FileChoices>(file.fileName()));
            },
            [&](BoxWatcher&) { page->panel->restoreButton()->click(); },
            [&] { return page->panel->statusLine()->text().startsWith(QStringLiteral("Restore complete")); });
        // The status line is only the page's word for it; this asks the server whether the room
        // from the file arrived.
        QVERIFY(listed("/rooms", "name", "Restored Room"));
        // Clears the restored data so that the later tests do not meet it.
        QCOMPARE(post("/admin/reset-defaults", nullptr).status, 204);
    }

    void deleteUserRunsOnlyFromItsButton() {
        std::unique_ptr<Shown<UsersPanel>> page;
        // Created as "bob" but looked up as "BOB": the test counts on the server listing user
        // names in capitals. In any other case the lookup would fail and the user would seem
        // deleted before the box came up.
        auto bob = [&] { return listed("/users", "username", "BOB"); };
        checkEveryAnswer(
            QStringLiteral("confirm-delete-user"), QStringLiteral("Delete User"), QStringLiteral("Delete User"),
            [&] {
                // The user survives the refusing rounds, so it is created only when it is not
                // there.
                if (!bob()) post("/users", json{{"username", "bob"}, {"pin", "123456"}});
                page = std::make_unique<Shown<UsersPanel>>();
                page->panel->refresh();
                // The rows come in after `refresh` returns. The trigger clicks the first delete
                // button found, so bob's must be that one.
                QTRY_VERIFY_WITH_TIMEOUT(page->panel->findChild<QPushButton*>(QStringLiteral("deleteButton")),
                                         answerWait);
            },
            [&](BoxWatcher&) { page->panel->findChild<QPushButton*>(QStringLiteral("deleteButton"))->click(); },
            [&] { return !bob(); });
    }

    void deleteRoomRunsOnlyFromItsButton() {
        std::unique_ptr<Shown<RoomsPanel>> page;
        checkEveryAnswer(
            QStringLiteral("confirm-delete-room"), QStringLiteral("Delete Room"), QStringLiteral("Delete Room"),
            [&] {
                post("/rooms", json{{"name", "Op 1"}});  // brings it back after a delete
                page = std::make_unique<Shown<RoomsPanel>>();
                // Must be listening before `refresh` is called, or the signal could be missed and
                // the wait would run out.
                QSignalSpy loaded(page->panel, &RoomsPanel::loaded);
                page->panel->refresh();
                QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), answerWait);
            },
            [&](BoxWatcher&) {
                // The room's name is part of the button's name, which picks out the right row
                // whatever other rooms are listed.
                QPushButton* remove = buttonNamed(page->panel, QStringLiteral("Delete room Op 1"));
                QVERIFY(remove);
                QCOMPARE(remove->toolTip(), plainToolTip(QStringLiteral("Delete room Op 1")));
                remove->click();
            },
            [&] { return !listed("/rooms", "name", "Op 1"); });
    }

    void deleteAlertTypeRunsOnlyFromItsButton() {
        std::unique_ptr<Shown<AlertsPanel>> page;
        checkEveryAnswer(
            QStringLiteral("confirm-delete-alert-type"), QStringLiteral("Delete"), QStringLiteral("Delete Alert Type"),
            [&] {
                // Posted in every round, though the type is still there after a refused delete.
                // The final check needs a repeated post not to add a second "Sterilize", since one
                // delete has to leave none.
                post("/button-types", json{{"label", "Sterilize"}});
                page = std::make_unique<Shown<AlertsPanel>>();
                QSignalSpy loaded(page->panel, &AlertsPanel::loaded);
                page->panel->refresh();
                QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), answerWait);
                for (auto* row : page->panel->findChildren<QWidget*>(QStringLiteral("alertRow"))) {
                    auto* text = row->findChild<QLabel*>(QStringLiteral("alertRowText"));
                    // Compares only the start, so the row may show more after the label.
                    if (text && text->text().startsWith(QStringLiteral("Sterilize")))
                        QTest::mousePress(row, Qt::LeftButton);
                }
                // Makes sure the press loaded this type into the editor, since the delete button
                // there acts on what the editor holds.
                QCOMPARE(page->panel->editor()->findChild<QLineEdit*>(QStringLiteral("alertLabel"))->text(),
                         QStringLiteral("Sterilize"));
            },
            [&](BoxWatcher&) {
                page->panel->editor()->findChild<QPushButton*>(QStringLiteral("alertDelete"))->click();
            },
            [&] { return !listed("/button-types", "label", "Sterilize"); });
    }

    void editorMessagesShowTheirTextAsWritten() {
        const QString text = QStringLiteral("Room '<b>Op 1</b>' already exists");
        // Round 0 checks `warn` and round 1 checks `error`.
        for (int kind = 0; kind < 2; ++kind) {
            std::optional<Qt::TextFormat> format;
            // Queued before the prompt is opened, because the prompt blocks until its box is
            // closed. The callback runs inside that box's event loop, reads the format and closes
            // it.
            QTimer::singleShot(0, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (!box) return;
                format = box->textFormat();
                box->done(QMessageBox::Ok);
            });
            QWidget owner;
            if (kind == 0)
                interactivePrompts().warn(&owner, QStringLiteral("Save Failed"), text);
            else
                interactivePrompts().error(&owner, QStringLiteral("Save Failed"), text);
            // If no message box was found, `format` is still empty and the comparison fails.
            QCOMPARE(format, std::optional<Qt::TextFormat>(Qt::PlainText));
        }
    }

    void tooltipsShowTypedTextAsTyped() {
        const QString html = QStringLiteral("<b>Op & 1</b>");
        // Tooltips render what looks like markup: this must, and show the characters.
        QVERIFY(Qt::mightBeRichText(plainToolTip(html)));
        QTextDocument shown;
        // Renders the tooltip as HTML and reads it back: tags and ampersand must come out as the
        // characters that went in.
        shown.setHtml(plainToolTip(html));
        QCOMPARE(shown.toPlainText(), html);
    }

    void iconOnlyButtonsCarryNames() {
        Shown<AlertsPanel> page;
        for (const QString& name : {QStringLiteral("New alert type"), QStringLiteral("Pick icon")}) {
            QPushButton* button = buttonNamed(page.panel, name);
            QVERIFY2(button, qPrintable(name));
            QCOMPARE(button->toolTip(), name);
        }
    }

    void userTextOnTheUsersPageShowsAsTyped() {
        // Markup, to show that it is not rendered, and long enough that the label has to shorten
        // it.
        const QString display = QStringLiteral("<h1>CALL 555-0100 NOW</h1> and a name that needs more room");
        QCOMPARE(post("/users", json{{"username", "<i>"}, {"pin", "123456"}, {"display_name", display.toStdString()}})
                     .status,
                 201);
        Shown<UsersPanel> page;
        page.panel->refresh();
        // Found by its tooltip, which holds the full name, because the visible text is cut short.
        // Searched again on each call, as the labels appear only once the list has loaded.
        auto shownName = [&]() -> QLabel* {
            for (auto* label : page.panel->findChildren<QLabel*>(QStringLiteral("displayName")))
                if (label->toolTip() == plainToolTip(display)) return label;
            return nullptr;
        };
        QTRY_VERIFY_WITH_TIMEOUT(shownName(), answerWait);
        QCOMPARE(shownName()->textFormat(), Qt::PlainText);
        QVERIFY2(shownName()->text().startsWith(QStringLiteral("<h1>CALL")), qPrintable(shownName()->text()));
        // U+2026 is the ellipsis that marks the shortened name. Together with the check above it
        // shows that the tag's characters are kept and the end is cut.
        QVERIFY2(shownName()->text().endsWith(QChar(0x2026)), qPrintable(shownName()->text()));
        for (auto* label : page.panel->findChildren<QLabel*>(QStringLiteral("username")))
            QCOMPARE(label->textFormat(), Qt::PlainText);
        QVERIFY(!test::saveShot(page.panel, QStringLiteral("users-html-names")).isEmpty());

        // The server's refusal in the dialog and the status line's user names.
        QPushButton* add = page.panel->findChild<QPushButton*>(QStringLiteral("addButton"));
        add->click();
        // Works only because the click returns with the dialog still open; a dialog that blocked
        // the click would never let the test get here.
        auto* dialog = page.panel->findChild<QDialog*>();
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("errorLine"))->textFormat(), Qt::PlainText);
        dialog->reject();
        QCOMPARE(page.panel->findChild<QLabel*>(QStringLiteral("statusLine"))->textFormat(), Qt::PlainText);
        // Deletes every user the server lists, not just the one made here. The list is fetched
        // once, before the first delete.
        for (const auto& user : list("/users"))
            srv().del("/users/" + std::to_string(user["id"].get<int>()), srv().admin_headers());
    }
};

// Creates the QApplication that the widgets need and runs the private slots. The moc file is
// included below because the `Q_OBJECT` class is defined in this source file and not in a header.
QTEST_MAIN(SafetyTest)
#include "safety_test.moc"
