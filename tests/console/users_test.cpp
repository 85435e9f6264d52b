// The staff users page against a real server: the list, the add and edit
// dialogs with their validation, delete with confirmation, the status line.
#include "console/dialogs/add_user_dialog.h"
#include "console/dialogs/edit_user_dialog.h"
#include "console/panels/users_panel.h"
#include "console/toolkit/admin_key.h"
#include "console/toolkit/api.h"
#include "console/toolkit/confirm_action.h"
#include "console/toolkit/palette.h"
#include "console/toolkit/theme.h"
#include "tests/console/support/console_server.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using namespace console;
using json = nlohmann::ordered_json;

namespace {

// A style sheet's colours reach the palette only when the widget is polished, so that is forced
// before reading. The result is lower-case #rrggbb, to be compared with lower() of a palette
// constant.
QString textColor(QWidget* widget) {
    widget->ensurePolished();
    return widget->palette().color(widget->foregroundRole()).name(QColor::HexRgb).toLower();
}

QString lower(const char* color) { return QString::fromLatin1(color).toLower(); }

// The panel on a visible page of fixed size. The panel is a member and also a child of content, so
// content must stay declared first: the panel is then destroyed earlier and takes itself off its
// parent, which would otherwise delete a member.
struct ShownPanel {
    ShownPanel() : panel(&content) {
        content.resize(960, 700);
        panel.resize(content.size());
        content.show();
    }
    // Null when no label has the name; tests use this to check that a message is present or
    // absent.
    QLabel* child(const char* name) { return panel.findChild<QLabel*>(QString::fromLatin1(name)); }
    // Collects the text of each label with this name. Rows share their object names, so the result
    // is one column of the list, for example all user names from top to bottom.
    QStringList texts(const char* name) {
        QStringList out;
        for (const QLabel* label : panel.findChildren<QLabel*>(QString::fromLatin1(name))) out << label->text();
        return out;
    }
    QString status() { return child("statusLine")->text(); }
    // Buttons repeat by row under one name: row 1 is the button of the second user. value() gives
    // null for a row that does not exist.
    QPushButton* button(const char* name, int row = 0) {
        return panel.findChildren<QPushButton*>(QString::fromLatin1(name)).value(row);
    }

    QWidget content;
    UsersPanel panel;
};

// Asks the server directly, past the panel, so a check on stored data does not depend on what the
// page shows.
json serverUsers(test::ConsoleServer& server) {
    return server.server().get("/users", server.server().admin_headers()).json_body();
}

// The default PIN is the one that later sign-ins expect. A failure aborts through qFatal, because
// a QVERIFY in a helper would leave just the helper and let the test run on.
void createUser(test::ConsoleServer& server, const std::string& name, const std::string& display,
                const std::string& pin = "123456") {
    const auto created = server.server().post("/users", {{"username", name}, {"pin", pin}, {"display_name", display}},
                                              server.server().admin_headers());
    if (created.status != 201) qFatal("user %s not created: %d", name.c_str(), created.status);
}

// Works only because the click returns while the dialog is still open. A dialog run with a
// blocking exec() would hold the test inside click() and never reach the search.
template <typename Dialog>
Dialog* openDialog(ShownPanel& shown, QPushButton* opener) {
    opener->click();
    return shown.panel.findChild<Dialog*>();
}

// Replaces what the field holds, so it also serves the edit dialog, whose display name is filled
// in beforehand. An empty text just leaves the field cleared.
void type(QDialog* dialog, const char* field, const QString& text) {
    auto* edit = dialog->findChild<QLineEdit*>(QString::fromLatin1(field));
    if (!edit) qFatal("no field %s", field);
    edit->clear();
    // Key events exist for ASCII only; other text goes in as an input method would put it.
    const bool ascii = std::all_of(text.begin(), text.end(), [](QChar ch) { return ch.unicode() < 128; });
    if (ascii)
        QTest::keyClicks(edit, text);
    else
        edit->insert(text);
}

QString errorLine(QDialog* dialog) { return dialog->findChild<QLabel*>(QStringLiteral("errorLine"))->text(); }

void confirm(QDialog* dialog) { dialog->findChild<QPushButton*>(QStringLiteral("confirmButton"))->click(); }

}  // namespace

class UsersTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { applyTheme(*qApp); }

    void listShowsUsersInServerOrder() {
        test::ConsoleServer server;
        createUser(server, "amy", "Amy Carter");
        createUser(server, "BOB", "");
        createUser(server, "Zed", "Dr. Zed Okafor");
        ShownPanel shown;
        shown.panel.refresh();
        // refresh() returns before the answer is there, so the first comparison polls. The others
        // can follow directly, as the rows are on the page by then. "amy" is shown as "AMY".
        QTRY_COMPARE(shown.texts("username"), (QStringList{"AMY", "BOB", "ZED"}));
        // An empty display name shows the user name in its place.
        QCOMPARE(shown.texts("displayName"), (QStringList{"Amy Carter", "BOB", "Dr. Zed Okafor"}));
        // The list shows the first ten characters of the server's timestamp, the length of a date
        // such as 2000-01-31. left(10) would pass on a shorter text unchanged, hence the separate
        // check of the length.
        const QString today = QString::fromStdString(serverUsers(server)[0]["created_at"].get<std::string>()).left(10);
        QCOMPARE(shown.texts("created"), (QStringList{today, today, today}));
        QCOMPARE(today.size(), 10);
        QCOMPARE(shown.status(), QStringLiteral("3 user(s)"));
        QCOMPARE(textColor(shown.child("statusLine")), lower(C::text2));
        QVERIFY(!test::saveShot(&shown.panel, QStringLiteral("users")).isEmpty());
    }

    void emptyListInvitesToAdd() {
        test::ConsoleServer server;
        ShownPanel shown;
        shown.panel.refresh();
        // The label does not exist until the empty answer has arrived, so its presence is what the
        // test waits for.
        QTRY_VERIFY(shown.child("emptyMessage"));
        QCOMPARE(shown.child("emptyMessage")->text(), QStringLiteral("No users found. Click '+ Add User' to create one."));
        QCOMPARE(shown.status(), QStringLiteral("0 users"));
    }

    void addDialogValidatesBeforeSending_data() {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("pin");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("stored");  // the user name the server holds afterwards, empty: none
        // Trimmed to "joe" and then put in upper case, so the server holds "JOE".
        QTest::newRow("lower case with blanks") << "  joe " << "123456" << "" << "JOE";
        QTest::newRow("two characters") << "jo" << "123456" << "Username must be exactly 3 characters." << "";
        QTest::newRow("four characters") << "joey" << "123456" << "Username must be exactly 3 characters." << "";
        // Trimming leaves "j o": the blank inside counts as a character, which makes exactly
        // three.
        QTest::newRow("blanks only count after trimming") << " j o " << "123456" << "" << "J O";
        // Three characters but six bytes in UTF-8, so the length has to be counted in characters,
        // and upper case has to work beyond ASCII.
        QTest::newRow("three letters outside ASCII") << "äöü" << "123456" << "" << "ÄÖÜ";
        QTest::newRow("five digits") << "ann" << "12345" << "PIN must be exactly 6 digits." << "";
        QTest::newRow("seven digits") << "ann" << "1234567" << "PIN must be exactly 6 digits." << "";
        QTest::newRow("a letter") << "ann" << "12a456" << "PIN must be exactly 6 digits." << "";
        // Six digits by Unicode's rules, yet refused: only 0 to 9 will do, so a check such as
        // QChar::isDigit() would be too wide.
        QTest::newRow("digits of another script") << "ann" << "١٢٣٤٥٦" << "PIN must be exactly 6 digits." << "";
        QTest::newRow("PIN with blanks around") << "ann" << " 654321 " << "" << "ANN";
        // Both fields are wrong here, and just the user name's error is shown.
        QTest::newRow("user name checked first") << "an" << "12" << "Username must be exactly 3 characters." << "";
    }
    void addDialogValidatesBeforeSending() {
        QFETCH(QString, username);
        QFETCH(QString, pin);
        QFETCH(QString, error);
        QFETCH(QString, stored);
        test::ConsoleServer server;
        ShownPanel shown;
        shown.panel.refresh();
        // Lets the first load finish, so that a late answer to it cannot be mistaken for the
        // reload after the user is added.
        QTRY_COMPARE(shown.status(), QStringLiteral("0 users"));

        auto* dialog = openDialog<AddUserDialog>(shown, shown.button("addButton"));
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Add Staff User"));
        QCOMPARE(dialog->size(), QSize(380, 300));
        QVERIFY(dialog->isModal());
        type(dialog, "usernameField", username);
        type(dialog, "displayNameField", QStringLiteral("  Front Desk  "));
        type(dialog, "pinField", pin);
        const auto* pinField = dialog->findChild<QLineEdit*>(QStringLiteral("pinField"));
        // The field shows one star for each typed character, blanks included: " 654321 " shows
        // eight, since trimming comes later.
        QCOMPARE(pinField->displayText(), QString(pin.size(), u'*'));
        confirm(dialog);

        // The error has to be there at once, without polling, because no server is asked. The
        // pause gives a request sent by mistake time to arrive before the server is checked for
        // users.
        if (!error.isEmpty()) {
            QCOMPARE(errorLine(dialog), error);
            QTest::qWait(100);
            QVERIFY(shown.panel.findChild<AddUserDialog*>());
            QCOMPARE(serverUsers(server).size(), 0u);
            return;
        }
        // The dialog goes away after the server has accepted the user, so this waits for an answer
        // and not just for the click.
        QTRY_VERIFY(!shown.panel.findChild<AddUserDialog*>());
        QTRY_COMPARE(shown.texts("username"), QStringList{stored});
        const json users = serverUsers(server);
        QCOMPARE(QString::fromStdString(users[0]["username"].get<std::string>()), stored);
        QCOMPARE(users[0]["display_name"], "Front Desk");
        // The PIN was sent trimmed: signing in with it works.
        const auto login = server.server().post("/users/login", {{"username", stored.toStdString()},
                                                                 {"pin", pin.trimmed().toStdString()}});
        QCOMPARE(login.status, 200);
        // The success message gives way to the count, in the success colour.
        QCOMPARE(shown.status(), QStringLiteral("1 user(s)"));
        QCOMPARE(textColor(shown.child("statusLine")), lower(C::success));
    }

    void successMessageShowsUntilTheReloadArrives() {
        test::ConsoleServer server;
        ShownPanel shown;
        // The reload soon replaces the message in the status line, perhaps between two looks of a
        // polling check. The spy records it however briefly it is shown.
        QSignalSpy messages(&shown.panel, &UsersPanel::statusShown);
        // No refresh() comes first: the add button has to work before the list has ever been
        // loaded.
        auto* dialog = openDialog<AddUserDialog>(shown, shown.button("addButton"));
        type(dialog, "usernameField", QStringLiteral("kim"));
        type(dialog, "pinField", QStringLiteral("246810"));
        confirm(dialog);
        QTRY_COMPARE(messages.size(), 1);
        QCOMPARE(messages[0], (QList<QVariant>{"User 'KIM' created.", "ok"}));
        QTRY_COMPARE(shown.status(), QStringLiteral("1 user(s)"));
    }

    void addingAnExistingUserKeepsTheDialogOpen() {
        test::ConsoleServer server;
        createUser(server, "JOE", "Joe");
        ShownPanel shown;
        shown.panel.refresh();
        QTRY_COMPARE(shown.status(), QStringLiteral("1 user(s)"));
        auto* dialog = openDialog<AddUserDialog>(shown, shown.button("addButton"));
        type(dialog, "usernameField", QStringLiteral("joe"));
        type(dialog, "displayNameField", QStringLiteral("Another Joe"));
        type(dialog, "pinField", QStringLiteral("111111"));
        confirm(dialog);
        // The name was typed as "joe" and the refusal speaks of 'JOE', so it was sent in upper
        // case and met the existing user. This error comes from the server, hence the polling.
        QTRY_COMPARE(errorLine(dialog), QStringLiteral("Error: User 'JOE' already exists"));
        QVERIFY(dialog->isVisible());
        // What was typed is kept and the button is enabled, so the user can correct the name and
        // try again.
        QCOMPARE(dialog->findChild<QLineEdit*>(QStringLiteral("displayNameField"))->text(), QStringLiteral("Another Joe"));
        QVERIFY(dialog->findChild<QPushButton*>(QStringLiteral("confirmButton"))->isEnabled());
        QVERIFY(!test::saveShot(dialog, QStringLiteral("users-add-dialog")).isEmpty());
        dialog->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
        QTRY_VERIFY(!shown.panel.findChild<AddUserDialog*>());
        QCOMPARE(serverUsers(server).size(), 1u);
    }

    void editChangesDisplayNameAndOptionallyThePin_data() {
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QString>("pin");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("shown");        // the list's display name afterwards
        QTest::addColumn<QString>("workingPin");   // the PIN that signs in afterwards
        QTest::newRow("blank PIN keeps the PIN") << "  Dr. Amy Carter " << "" << "" << "Dr. Amy Carter" << "123456";
        QTest::newRow("new PIN") << "Amy" << "654321" << "" << "Amy" << "654321";
        // An empty display name is valid: the server stores it empty, and the list falls back to
        // the user name "AMY".
        QTest::newRow("emptied display name") << "" << "" << "" << "AMY" << "123456";
        // With a bad PIN nothing is sent at all, so the valid new name "Amy" is not stored either
        // and "Amy Carter" remains.
        QTest::newRow("short PIN") << "Amy" << "12345" << "PIN must be exactly 6 digits (or blank)." << "Amy Carter"
                                   << "123456";
        QTest::newRow("PIN with a letter") << "Amy" << "12345x" << "PIN must be exactly 6 digits (or blank)."
                                           << "Amy Carter" << "123456";
    }
    void editChangesDisplayNameAndOptionallyThePin() {
        QFETCH(QString, displayName);
        QFETCH(QString, pin);
        QFETCH(QString, error);
        QFETCH(QString, shown);
        QFETCH(QString, workingPin);
        test::ConsoleServer server;
        createUser(server, "amy", "Amy Carter");
        ShownPanel page;
        page.panel.refresh();
        QTRY_COMPARE(page.status(), QStringLiteral("1 user(s)"));

        auto* dialog = openDialog<EditUserDialog>(page, page.button("editButton"));
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Edit User — AMY"));
        QCOMPARE(dialog->size(), QSize(380, 280));
        QCOMPARE(dialog->findChild<QLineEdit*>(QStringLiteral("displayNameField"))->text(), QStringLiteral("Amy Carter"));
        type(dialog, "displayNameField", displayName);
        type(dialog, "pinField", pin);
        confirm(dialog);
        if (!error.isEmpty()) {
            QCOMPARE(errorLine(dialog), error);
            QVERIFY(!test::saveShot(dialog, QStringLiteral("users-edit-dialog")).isEmpty());
        } else {
            QTRY_VERIFY(!page.panel.findChild<EditUserDialog*>());
            QTRY_COMPARE(page.texts("displayName"), QStringList{shown});
        }
        // For the emptied name the server must hold an empty text although the list shows "AMY";
        // the substitute belongs to the display and is not written back.
        QCOMPARE(QString::fromStdString(serverUsers(server)[0]["display_name"].get<std::string>()),
                 error.isEmpty() ? displayName.trimmed() : QStringLiteral("Amy Carter"));
        // Signing in is the proof for the PIN: the old one must still work after a blank field or
        // an error, the new one after a change.
        const auto login =
            server.server().post("/users/login", {{"username", "AMY"}, {"pin", workingPin.toStdString()}});
        QCOMPARE(login.status, 200);
    }

    void editSuccessSaysSo() {
        test::ConsoleServer server;
        createUser(server, "amy", "Amy");
        ShownPanel page;
        page.panel.refresh();
        QTRY_COMPARE(page.status(), QStringLiteral("1 user(s)"));
        // Attached after the first load, so that load cannot add to the count and the first entry
        // belongs to the edit.
        QSignalSpy messages(&page.panel, &UsersPanel::statusShown);
        auto* dialog = openDialog<EditUserDialog>(page, page.button("editButton"));
        type(dialog, "displayNameField", QStringLiteral("Amy C."));
        confirm(dialog);
        QTRY_COMPARE(messages.size(), 1);
        QCOMPARE(messages[0], (QList<QVariant>{"User 'AMY' updated.", "ok"}));
        QTRY_COMPARE(page.texts("displayName"), QStringList{"Amy C."});
        // The count takes over the status line after the reload but keeps the success colour of
        // the message before it.
        QCOMPARE(page.status(), QStringLiteral("1 user(s)"));
        QCOMPARE(textColor(page.child("statusLine")), lower(C::success));
    }

    void deleteAsksFirst() {
        test::ConsoleServer server;
        createUser(server, "amy", "Amy");
        createUser(server, "bob", "Bob");
        ShownPanel page;
        page.panel.refresh();
        QTRY_COMPARE(page.status(), QStringLiteral("2 user(s)"));

        // "Cancel" sends nothing.
        page.button("deleteButton", 1)->click();
        auto* box = page.panel.findChild<QMessageBox*>(QStringLiteral("confirmAction"));
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Delete User"));
        QCOMPARE(box->text(), QStringLiteral("Permanently delete user 'BOB'?\nThis cannot be undone."));
        QCOMPARE(box->icon(), QMessageBox::Warning);
        box->button(QMessageBox::Cancel)->click();
        // Gives a request sent by mistake time to arrive. It also runs the event loop, so deferred
        // deletions can happen before a box of the same name is looked up again below.
        QTest::qWait(150);
        QCOMPARE(serverUsers(server).size(), 2u);

        page.button("deleteButton", 1)->click();
        box = page.panel.findChild<QMessageBox*>(QStringLiteral("confirmAction"));
        QVERIFY(box);
        QSignalSpy messages(&page.panel, &UsersPanel::statusShown);
        // The confirming button is fetched through ConfirmAction, so the test does not depend on
        // its label or role.
        ConfirmAction::actionButton(*box)->click();
        QTRY_COMPARE(messages.size(), 1);
        QCOMPARE(messages[0], (QList<QVariant>{"User 'BOB' deleted.", "ok"}));
        QTRY_COMPARE(page.texts("username"), QStringList{"AMY"});
        QCOMPARE(serverUsers(server).size(), 1u);
        QCOMPARE(textColor(page.child("statusLine")), lower(C::success));
    }

    void failedDeleteReportsInDanger() {
        auto server = std::make_unique<test::ConsoleServer>();
        createUser(*server, "amy", "Amy");
        ShownPanel page;
        page.panel.refresh();
        QTRY_COMPARE(page.status(), QStringLiteral("1 user(s)"));
        // Stopped after the list has loaded, so the row and its delete button exist while the
        // request gets no answer.
        server->server().stop();

        page.button("deleteButton")->click();
        ConfirmAction::actionButton(*page.panel.findChild<QMessageBox*>(QStringLiteral("confirmAction")))->click();
        QTRY_COMPARE(page.status(), QStringLiteral("Error: No response"));
        QCOMPARE(textColor(page.child("statusLine")), lower(C::danger));
        // A failed delete leaves the list as it was; the user is not removed from the page before
        // the server agrees.
        QCOMPARE(page.texts("username"), QStringList{"AMY"});
    }

    void serverDownIsSaidSoAndAddStillAnswers() {
        // Nothing listens on this port, so the connection fails. The address has to be set before
        // refresh(), which sends the request.
        setBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(bw::test::closed_loopback_port()));
        ShownPanel page;
        page.panel.refresh();
        QTRY_VERIFY(page.child("unreachableHeading"));
        QCOMPARE(page.child("unreachableHeading")->text(), QStringLiteral("Server unreachable"));
        QCOMPARE(page.child("unreachableReason")->text(), QStringLiteral("No answer from %1.").arg(baseUrl()));
        // A list that could not be loaded must not look like an empty one.
        QVERIFY(!page.child("emptyMessage"));
        QVERIFY(page.button("addButton")->isEnabled());

        auto* dialog = openDialog<AddUserDialog>(page, page.button("addButton"));
        type(dialog, "usernameField", QStringLiteral("joe"));
        type(dialog, "pinField", QStringLiteral("123456"));
        confirm(dialog);
        // The input is valid, so it passes the dialog's own checks, and the error comes from the
        // request that got no answer. The dialog stays open and is closed by hand below.
        QTRY_COMPARE(errorLine(dialog), QStringLiteral("Error: No response"));
        QVERIFY(!test::saveShot(&page.panel, QStringLiteral("users-unreachable")).isEmpty());
        dialog->reject();
    }

    void refusedKeyShowsTheServersReason() {
        test::ConsoleServer server;
        bw::test::scoped_env noKey("BELLWICK_DB", (server.server().data_dir() / "missing.db").string());
        // Comes after the variable is changed: the key is then looked up again with the database
        // path that leads nowhere, instead of one remembered from an earlier test.
        adminKeyReader().forget();
        ShownPanel page;
        page.panel.refresh();
        QTRY_VERIFY(page.child("unreachableReason"));
        QCOMPARE(page.child("unreachableReason")->text(),
                 QStringLiteral("The server answered with status 401: Missing or invalid X-BW-Key header."));
    }

    void errorTextPrefersTheDetail_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        QTest::newRow("detail") << 409 << QByteArray(R"({"detail":"User 'JOE' already exists"})")
                                << "Error: User 'JOE' already exists";
        // A body of 90 characters is cut to 80. The "Error: " in front is not counted, so the
        // whole text has 87.
        QTest::newRow("not JSON: the start of the body") << 502 << QByteArray(90, 'x') << "Error: " + QString(80, 'x');
        // The same limit holds for a detail taken from JSON: 100 characters become 80.
        QTest::newRow("long detail cut at 80") << 400 << QByteArray(R"({"detail":")" + QByteArray(100, 'd') + R"("})")
                                               << "Error: " + QString(80, 'd');
        // With neither a detail nor a body to quote, the status number is what remains to report.
        QTest::newRow("empty body") << 500 << QByteArray() << "Error: status 500";
    }
    void errorTextPrefersTheDetail() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        // Called on the class with a response made by hand, so these rows need neither a server
        // nor a panel.
        QCOMPARE(UsersPanel::errorText(ApiResponse{status, body}), text);
    }
};

QTEST_MAIN(UsersTest)
#include "users_test.moc"
