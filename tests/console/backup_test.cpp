// The Backup & Restore page against a real server: the file format, export,
// the checks before a restore, and restores that succeed, partly fail, stop
// midway or meet stored pages.
#include "console/pages/backup_file.h"
#include "console/pages/backup_panel.h"
#include "console/toolkit/admin_key.h"
#include "console/toolkit/theme.h"
#include "tests/console/support/console_server.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <SQLiteCpp/SQLiteCpp.h>

#include <memory>
#include <optional>

using namespace console;
using json = nlohmann::ordered_json;

namespace {

// Upper limit in milliseconds for the waits on a job's result. The QTRY macros poll and go on as
// soon as their condition holds, so a passing test does not spend this time; only a failing one
// does.
constexpr int jobTimeoutMs = 20000;

/// Answers the page's dialogs the way a test scripted them.
class ScriptedDialogs : public BackupDialogs {
public:
    // An empty path stands for a cancelled dialog, so a test that sets nothing here behaves like a
    // user who pressed Cancel.
    QString exportTo;
    QString restoreFrom;
    // Yes by default, so that a restore runs through unless a test wants the refusal.
    bool answerYes = true;
    QString defaultName;
    // Stays empty until the page asks. Tests read the empty text as proof that the page stopped
    // before the question.
    QString confirmation;
    QStringList errors;  // "title|text"

    // A real dialog would run a modal loop and hold the test up. This one records the proposed
    // name and returns at once, within the button click.
    QString exportPath(QWidget*, const QString& name) override {
        defaultName = name;
        return exportTo;
    }
    QString restorePath(QWidget*) override { return restoreFrom; }
    bool confirmRestore(QWidget*, const QString& text) override {
        confirmation = text;
        return answerYes;
    }
    // Errors are appended and not overwritten, so a test can tell one error box from two.
    void showError(QWidget*, const QString& title, const QString& text) override { errors << title + '|' + text; }
};

/// A server, the page in a content area of the console's size, and a folder for files.
struct Practice {
    // Declared first and therefore destroyed last: the folder and the widgets go away while the
    // server still exists.
    test::ConsoleServer server;
    QTemporaryDir folder;
    QWidget content;
    // Not owned here. The page is created with content as its parent, and Qt deletes it together
    // with content.
    BackupPanel* page = nullptr;
    // A view of the object the page owns since setDialogs. It is valid for as long as the page
    // keeps those dialogs.
    ScriptedDialogs* dialogs = nullptr;
    QString finalMessage;  // the last status that is not progress
    // The click helpers do not clear this, unlike finalMessage. A wait on the level is therefore
    // only meaningful for the first job of a Practice; later jobs must wait on the message.
    QString finalLevel;

    Practice() {
        content.resize(960, 760);
        page = new BackupPanel(&content);
        // No layout ties the page to content, so its size has to be set by hand.
        page->resize(content.size());
        auto scripted = std::make_unique<ScriptedDialogs>();
        // The raw pointer must be taken before the move on the next line, because scripted is null
        // afterwards.
        dialogs = scripted.get();
        page->setDialogs(std::move(scripted));
        QObject::connect(page, &BackupPanel::statusChanged, [this](const QString& message, const QString& level) {
            // Progress texts come with the level "info". Dropping them makes a non-empty
            // finalMessage mean that the job has ended, which is what the tests wait for.
            if (level == QLatin1String("info")) return;
            finalMessage = message;
            finalLevel = level;
        });
        content.show();
    }

    // Only joins the names and creates nothing, so it also serves for files that must not exist.
    QString path(const QString& name) const { return folder.filePath(name); }
    json list(const std::string& target) { return server.server().get(target).json_body(); }
    // Changes the server directly with the admin headers and not through the page, so a test can
    // set up its data without the code it is testing.
    bw::test::http_result post(const std::string& target, const json& body) {
        return server.server().post(target, body, server.server().admin_headers());
    }
    QString writeFile(const QString& name, const QByteArray& bytes) const {
        QFile file(path(name));
        // An empty result would look to clickRestore like a cancelled dialog: no restore starts,
        // and the waiting test fails by timeout.
        if (!file.open(QIODevice::WriteOnly)) return {};
        file.write(bytes);
        // The name is copied out first, then the QFile destructor flushes and closes the file. The
        // bytes are on disk before the caller passes the path on.
        return file.fileName();
    }
    void clickExport(const QString& target) {
        // Clearing comes before the click. Otherwise the next wait could be satisfied at once by
        // the message of an earlier job.
        finalMessage.clear();
        dialogs->exportTo = target;
        // The click runs the page's handler before it returns, so the dialog has been answered by
        // then. The job itself goes on in the event loop, which is why callers wait for
        // finalMessage.
        QTest::mouseClick(page->exportButton(), Qt::LeftButton);
    }
    void clickRestore(const QString& source) {
        finalMessage.clear();
        dialogs->restoreFrom = source;
        QTest::mouseClick(page->restoreButton(), Qt::LeftButton);
    }
    QByteArray readFile(const QString& file) const {
        QFile in(file);
        // A file that cannot be opened gives the same empty array as an empty file.
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }
};

json room(const std::string& name, const std::string& description, const std::string& color) {
    // nlohmann makes an object of a braced list when each element is a pair that begins with a
    // string. There is no "id" key, so backups built from these entries carry no ids.
    return json{{"name", name}, {"description", description}, {"color", color}};
}

json buttonType(const std::string& label, const std::string& color, const std::string& flash) {
    // Icon and sound are fixed because the tests vary only the label, the colour and the flash
    // speed.
    return json{{"label", label}, {"color", color}, {"icon", "bell"}, {"flash_speed", flash}, {"sound_file", ""}};
}

// Builds a valid file around the given lists. The export time is fixed, so a test can compute the
// date the page should show, and dump() without an argument writes one line, so reading does not
// depend on the indented layout of an export.
QByteArray backupBytes(const json& rooms, const json& buttonTypes) {
    return QByteArray::fromStdString(
        json{{"version", 1}, {"exported_at", "2026-12-20T17:30:00"}, {"rooms", rooms}, {"button_types", buttonTypes}}
            .dump());
}

/// A date and time as the local format writes it, without seconds.
QString localDate(const QDateTime& when) {
    // Built with QLocale and not written out as text, so the expected value fits whatever locale
    // the test machine uses.
    return QLocale().toString(when.date(), QLocale::LongFormat) + ' ' + QLocale().toString(when.time(), QLocale::ShortFormat);
}

// Keeps the order of the rows, so comparing the result with a list checks the order as well as the
// names.
QStringList namesOf(const json& rows, const char* key) {
    QStringList names;
    for (const auto& row : rows) names << QString::fromStdString(row[key].get<std::string>());
    return names;
}

}  // namespace

class BackupTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once before the first test; the theme applies to the whole application and
    // so to each page made later.
    void initTestCase() { applyTheme(*qApp); }

    void fileIsWrittenWithTwoSpaceIndentUnescapedUtf8AndNoFinalNewline() {
        BackupFile file;
        file.exportedAt = QStringLiteral("2026-12-21T09:15:02.000250");
        // Mixes a number, letters outside ASCII and a null, to show that each value is written
        // with its own type and that keys keep the order in which they were inserted.
        file.rooms = json::array({json{{"id", 3}, {"name", "Zahnärztin Ü"}, {"active", 1}, {"snooze_until", nullptr}}});
        const QByteArray expected =
            "{\n"
            "  \"version\": 1,\n"
            "  \"exported_at\": \"2026-12-21T09:15:02.000250\",\n"
            "  \"rooms\": [\n"
            "    {\n"
            "      \"id\": 3,\n"
            "      \"name\": \"Zahn\xC3\xA4rztin \xC3\x9C\",\n"
            "      \"active\": 1,\n"
            "      \"snooze_until\": null\n"
            "    }\n"
            "  ],\n"
            "  \"button_types\": []\n"
            "}";
        // A byte-for-byte comparison: any change of indent, key order, escaping or line ending
        // fails here. An empty list stays on one line as [].
        QCOMPARE(file.serialize(), expected);
    }

    void exportedAtIsLocalTimeWithMicrosecondsUnlessTheyAreZero() {
        const auto noon = bw::test::local_noon(2026, 12, 21);
        QCOMPARE(BackupFile::formatExportedAt(noon), QStringLiteral("2026-12-21T12:00:00"));
        // 250 microseconds must be padded to six digits, .000250; without the zeros the text would
        // read as a quarter of a second.
        QCOMPARE(BackupFile::formatExportedAt(noon + std::chrono::microseconds(250)),
                 QStringLiteral("2026-12-21T12:00:00.000250"));
        // The largest fraction stays within its second: it is written as .999999 and not rounded
        // up to 12:00:01.
        QCOMPARE(BackupFile::formatExportedAt(noon + std::chrono::microseconds(999999)),
                 QStringLiteral("2026-12-21T12:00:00.999999"));
    }

    void defaultNameAndConfirmationText() {
        // Single digits are padded with a zero, 5:06:07 on 4 March giving 20260304_050607, so
        // sorting the names also sorts the backups by time.
        QCOMPARE(BackupPanel::defaultFileName(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7))),
                 QStringLiteral("bellwick_backup_20260304_050607.json"));
        QString error;
        // The file has neither "exported_at" nor "button_types". Both may be missing: the time
        // then reads as unknown and the list counts as empty.
        const auto file = BackupFile::parse("{\"rooms\": [{\"name\": \"Op 1\"}, {\"name\": \"Op 2\"}]}", error);
        // Besides printing the parser's reason, this ends the test on failure, so the dereference
        // in the next check has a value to work on.
        QVERIFY2(file, qPrintable(error));
        QCOMPARE(BackupPanel::confirmationText(*file),
                 QStringLiteral("Backup from: unknown\n\n  • 2 room(s)\n  • 0 alert type(s)\n\n"
                                "This will replace ALL current rooms and alert types.\nContinue?"));
    }

    void exportTimesShowInTheLocalFormat_data() {
        QTest::addColumn<QString>("exportedAt");
        QTest::addColumn<QString>("shown");
        // One expected text for two rows: the shown format has no fraction, so the microseconds
        // must simply disappear.
        const QString evening = localDate(QDateTime(QDate(2026, 12, 20), QTime(17, 30)));
        QTest::newRow("whole seconds") << "2026-12-20T17:30:00" << evening;
        QTest::newRow("microseconds") << "2026-12-20T17:30:00.000250" << evening;
        QTest::newRow("unknown") << "unknown" << "unknown";
        // A text that is no date is passed through unchanged, so whatever somebody typed into the
        // file still appears in the question.
        QTest::newRow("hand-written") << "last Tuesday" << "last Tuesday";
    }
    void exportTimesShowInTheLocalFormat() {
        QFETCH(QString, exportedAt);
        QFETCH(QString, shown);
        QCOMPARE(BackupFile::localExportedAt(exportedAt), shown);
        // Guards the expected value itself: if it held the raw ISO form, the comparison above
        // would prove nothing about local formatting.
        QVERIFY(!shown.contains(QStringLiteral("T17")));
    }

    void theSaveDialogOpensInDocuments() {
        QTemporaryDir home;
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral("Documents")));
        // Three variables together decide where Qt looks for Documents: the home folder, a direct
        // setting, and a user-dirs file in the configuration folder. All three are redirected or
        // unset, so the tester's own settings have no influence.
        bw::test::scoped_env homeVariable("HOME", home.path().toStdString());
        bw::test::scoped_env documents("XDG_DOCUMENTS_DIR", std::nullopt);
        bw::test::scoped_env configHome("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toStdString());
        const QString expected = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        // Checks the precondition first: if the redirected environment had no effect, the test
        // fails here and not with a puzzling folder below.
        QCOMPARE(expected, home.filePath(QStringLiteral("Documents")));
        QString shownFolder, shownName;
        // Has to be queued before exportPath is called, since that call blocks in the dialog's own
        // event loop. The timer fires inside that loop, reads the dialog and closes it.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            shownFolder = dialog->directory().absolutePath();
            const QStringList chosen = dialog->selectedFiles();
            shownName = chosen.isEmpty() ? QString() : QFileInfo(chosen.first()).fileName();
            dialog->reject();
        });
        QWidget owner;
        // The real dialogs, not the scripted ones, as the folder and the name are set there.
        BackupDialogs dialogs;
        // Cancelling yields an empty path, the same signal ScriptedDialogs uses.
        QCOMPARE(dialogs.exportPath(&owner, QStringLiteral("bellwick_backup_20260304_050607.json")), QString());
        QCOMPARE(shownFolder, expected);
        QCOMPARE(shownName, QStringLiteral("bellwick_backup_20260304_050607.json"));
    }

    void errorBoxesShowTheFileTextAsWritten() {
        const QString text = QStringLiteral("Could not read backup:\n<h1>CALL 555-0100 NOW</h1>");
        // Qt::PlainText has the value 0. With an optional, a callback that never ran is told apart
        // from a box that really uses plain text.
        std::optional<Qt::TextFormat> format;
        QString shown;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            format = box->textFormat();
            shown = box->text();
            // Ends the box's modal loop without a click, so showError returns and the checks below
            // can run.
            box->done(QMessageBox::Ok);
        });
        QWidget owner;
        BackupDialogs().showError(&owner, QStringLiteral("Invalid File"), text);
        QCOMPARE(format, std::optional<Qt::TextFormat>(Qt::PlainText));
        QCOMPARE(shown, text);
    }

    void userTextOnThePageShowsAsTyped() {
        Practice p;
        // The tag is closed with a backslash because the text becomes a file name, and a slash
        // would split it into folders.
        const QString html = QStringLiteral("<h1>CALL 555-0100 NOW<\\h1>");
        const QString target = p.path(html + QStringLiteral(".json"));
        p.clickExport(target);
        QTRY_VERIFY_WITH_TIMEOUT(!p.finalMessage.isEmpty(), jobTimeoutMs);
        // The counts are those of a fresh server: 9 rooms and 6 alert types from the factory
        // defaults.
        QCOMPARE(p.page->statusLine()->text(), QStringLiteral("Exported 9 rooms + 6 alert types → %1").arg(target));
        QCOMPARE(p.page->statusLine()->textFormat(), Qt::PlainText);

        // A refused room of that name is quoted in the status line as written.
        json rooms = json::array();
        // Twelve rooms fill the limit exactly, so the thirteenth, whose name contains markup, is
        // the one refused.
        for (int i = 1; i <= 12; ++i) rooms.push_back(room("R" + std::to_string(i), "", "#424242"));
        rooms.push_back(room("<b>Lab</b>", "", "#424242"));
        p.clickRestore(p.writeFile(QStringLiteral("b.json"), backupBytes(rooms, json::array())));
        QTRY_VERIFY_WITH_TIMEOUT(!p.finalMessage.isEmpty(), jobTimeoutMs);
        QCOMPARE(p.page->statusLine()->text(),
                 QStringLiteral("Restore completed with some errors:\n"
                                "Room '<b>Lab</b>': The server refused: Maximum 12 rooms reached"));
        QVERIFY(!test::saveShot(&p.content, QStringLiteral("backup-html-names")).isEmpty());
    }

    void refusalsOfTheRequestFormAreWordedToo() {
        Practice p;
        // Both entries have a value of the wrong type, a number as name and a list as colour. The
        // server refuses them for their form, before any rule such as the room limit comes into
        // play.
        const json rooms = json::array({json{{"name", 5}}, json{{"name", "Op 9"}, {"color", json::array()}}});
        p.clickRestore(p.writeFile(QStringLiteral("b.json"), backupBytes(rooms, json::array())));
        QTRY_VERIFY_WITH_TIMEOUT(!p.finalMessage.isEmpty(), jobTimeoutMs);
        QVERIFY2(p.finalMessage.startsWith(QStringLiteral("Restore completed with some errors:\n")), qPrintable(p.finalMessage));
        // Drops the heading, so that one line per refused entry remains.
        const QStringList lines = p.finalMessage.split(QLatin1Char('\n')).mid(1);
        QCOMPARE(lines.size(), 2);
        for (const QString& line : lines) {
            QVERIFY2(line.contains(QStringLiteral(": The server refused: ")), qPrintable(line));
            // A brace would mean that the server's raw JSON answer had reached the user.
            QVERIFY2(!line.contains(QLatin1Char('{')), qPrintable(line));
        }
        // The field at fault is named at the end, so the user can find it in the file.
        QVERIFY2(lines[1].endsWith(QStringLiteral("(color)")), qPrintable(lines[1]));
    }

    void exportWritesBothListsAsTheServerSentThem() {
        Practice p;
        const QString target = p.path(QStringLiteral("practice.json"));
        p.clickExport(target);
        QTRY_VERIFY_WITH_TIMEOUT(!p.finalMessage.isEmpty(), jobTimeoutMs);
        QCOMPARE(p.finalMessage, QStringLiteral("Exported 9 rooms + 6 alert types → %1").arg(target));
        QCOMPARE(p.finalLevel, QStringLiteral("ok"));
        QCOMPARE(p.page->statusLine()->text(), p.finalMessage);
        // Only the pattern is checked, because the name contains the time of the click.
        QVERIFY(QRegularExpression(QStringLiteral("^bellwick_backup_\\d{8}_\\d{6}\\.json$"))
                    .match(p.dialogs->defaultName)
                    .hasMatch());

        const QByteArray bytes = p.readFile(target);
        const json written = json::parse(bytes.toStdString());
        // ordered_json keeps the keys in the order of the file, so this list shows the order in
        // which they were written. A plain nlohmann::json would sort them.
        std::vector<std::string> keys;
        for (const auto& item : written.items()) keys.push_back(item.key());
        QCOMPARE(keys, (std::vector<std::string>{"version", "exported_at", "rooms", "button_types"}));
        QCOMPARE(written["version"], json(1));
        // Nothing has changed on the server since the export, so its present answer can stand for
        // the one that was saved.
        QVERIFY(written["rooms"] == p.list("/rooms"));
        QVERIFY(written["button_types"] == p.list("/button-types"));
        QVERIFY(bytes.endsWith('}'));
        // The folder holds the finished file and nothing else, so no temporary file stays behind
        // after writing.
        QCOMPARE(QDir(p.folder.path()).entryList(QDir::Files), QStringList{QStringLiteral("practice.json")});
    }

    void exportWithoutTheServerWritesNoFile() {
        Practice p;
        // The page was made while the server was running; only the export meets the stopped one.
        p.server.server().stop();
        const QString target = p.path(QStringLiteral("practice.json"));
        p.clickExport(target);
        QTRY_VERIFY_WITH_TIMEOUT(!p.finalMessage.isEmpty(), jobTimeoutMs);
        QCOMPARE(p.finalMessage, QStringLiteral("Export failed: could not reach server."));
        QCOMPARE(p.finalLevel, QStringLiteral("danger"));
        // Not even an empty file may appear, as it could later be taken for a backup.
        QVERIFY(!QFile::exists(target));
    }

    void exportThatCannotWriteKeepsTheOldFileAndLeavesNoPartOne() {
        Practice p;
        // A folder where the file should be: nothing can replace it.
        const QString target = p.path(QStringLiteral("taken.json"));
        // mkpath creates a folder named taken.json.
        QVERIFY(QDir().mkpath(target));
        p.clickExport(target);
        QTRY_VERIFY_WITH_TIMEOUT(!p.finalMessage.isEmpty(), jobTimeoutMs);
        QCOMPARE(p.finalMessage,
                 QStringLiteral("Export error: a folder already has that name; choose another name."));
        QCOMPARE(p.finalLevel, QStringLiteral("danger"));
        // Lists folders as well as files, so both the untouched folder and any leftover temporary
        // file would show.
        QCOMPARE(QDir(p.folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("taken.json")});

        // A second failure on the same page, this time because the parent folders do not exist.
        // The page must still accept clicks after the first error.
        p.clickExport(p.path(QStringLiteral("missing/folder/practice.json")));
        QTRY_VERIFY_WITH_TIMEOUT(!p.finalMessage.isEmpty(), jobTimeoutMs);
        QCOMPARE(p.finalMessage, QStringLiteral("Export error: the file could not be created; check that the folder "
                                                "exists and that you may write there."));
    }

    void cancelledDialogsDoNothing() {
        Practice p;
        p.clickExport(QString());
        p.clickRestore(QString());
        // Checked without waiting: with an empty path no job starts, so no later status can
        // follow.
        QCOMPARE(p.page->statusLine()->text(), QString());
        QCOMPARE(p.dialogs->confirmation, QString());
        QVERIFY(p.dialogs->errors.isEmpty());
    }

    void unusableFilesAreRefusedAndNothingIsRestored_data() {
        QTest::addColumn<QByteArray>("content");
        // Compared as a beginning only, so a row may leave out details that follow.
        QTest::addColumn<QString>("expected");
        const QString unreadable = QStringLiteral("Could not read backup:\n");
        QTest::newRow("truncated") << QByteArray("{\"rooms\": [") << unreadable + "The file ends too early (line 1)";
        QTest::newRow("truncated on line 3") << QByteArray("{\n  \"rooms\": [\n    {\"name\": \"Op")
                                             << unreadable + "The file ends too early (line 3)";
        // The stray word follows two spaces on the third line, hence column 3: both numbers count
        // from 1.
        QTest::newRow("stray text") << QByteArray("{\n  \"rooms\": [],\n  oops\n}")
                                    << unreadable + "The file is not a valid backup: unexpected text at line 3, column 3";
        // White space alone counts as empty. The array itself is not empty, so a file is really
        // written, unlike in the last row.
        QTest::newRow("empty file") << QByteArray(" \n") << unreadable + "The file is empty";
        // A valid backup follows the mark, so the mark is the only possible reason for the
        // refusal.
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF") + backupBytes(json::array({room("A", "", "#111111")}), json::array())
                                         << unreadable + QStringLiteral("The file begins with a byte-order mark");
        QTest::newRow("top level is a list") << QByteArray("[{\"name\": \"Op 1\"}]")
                                             << unreadable + QStringLiteral("The file does not hold a backup object.");
        // The other list is usable here, yet the whole file is refused. One bad list must not lead
        // to a restore of half the data.
        QTest::newRow("rooms is not a list")
            << QByteArray("{\"rooms\": {\"name\": \"Op 1\"}, \"button_types\": [{\"label\": \"Urgent\"}]}")
            << unreadable + QStringLiteral("\"rooms\" is not a list.");
        QTest::newRow("button_types is not a list") << QByteArray("{\"rooms\": [{\"name\": \"Op 1\"}], \"button_types\": \"Urgent\"}")
                                                    << unreadable + QStringLiteral("\"button_types\" is not a list.");
        QTest::newRow("entry is not an object") << QByteArray("{\"rooms\": [\"Op 1\"]}")
                                                << unreadable + QStringLiteral("\"rooms\" holds an entry that is not an object.");
        QTest::newRow("no lists") << QByteArray("{\"version\": 1}")
                                  << QStringLiteral("Backup file has no rooms or alert types.");
        QTest::newRow("empty lists") << QByteArray("{\"rooms\": [], \"button_types\": []}")
                                     << QStringLiteral("Backup file has no rooms or alert types.");
        // Empty content is the sign for the test body to pass a path at which no file exists.
        QTest::newRow("missing file") << QByteArray() << unreadable + "The file does not exist.";
    }
    void unusableFilesAreRefusedAndNothingIsRestored() {
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        Practice p;
        // Makes the server differ from its factory state, so even a reset to defaults alone would
        // be noticed in the comparison at the end.
        p.post("/rooms", room("Lab", "", "#222222"));
        const json roomsBefore = p.list("/rooms");
        const json typesBefore = p.list("/button-types");

        const QString file = content.isEmpty() ? p.path(QStringLiteral("absent.json"))
                                               : p.writeFile(QStringLiteral("backup.json"), content);
        p.clickRestore(file);
        // Read straight after the click: the file is checked within the click, before any job is
        // started.
        QCOMPARE(p.dialogs->errors.size(), 1);
        QVERIFY2(p.dialogs->errors[0].startsWith(QStringLiteral("Invalid File|") + expected),
                 qPrintable(p.dialogs->errors[0]));
        // The parser's own error codes must be replaced by wording a user can follow.
        QVERIFY2(!p.dialogs->errors[0].contains(QStringLiteral("json.exception")), qPrintable(p.dialogs->errors[0]));
        // The file was turned down before the user was asked to confirm anything.
        QCOMPARE(p.dialogs->confirmation, QString());
        QCOMPARE(p.page->statusLine()->text(), QString());
        QVERIFY(p.list("/rooms") == roomsBefore);
        QVERIFY(p.list("/button-types") == typesBefore);
    }

    void answeringNoChangesNothing() {
        Practice p;
        const json roomsBefore = p.list("/rooms");
        p.dialogs->answerYes = false;
        p.clickRestore(p.writeFile(QStringLiteral("b.json"), backupBytes(json::array({room("X", "", "#123456")}), json::array())));
        // Proves that the question was really put, with the date and count from the file, so the
        // unchanged rooms are due to the answer No.
        QVERIFY2(p.dialogs->confirmation.startsWith(QStringLiteral("Backup from: %1\n\n  • 1 room(s)\n")
                                                         .arg(localDate(QDateTime(QDate(2026, 12, 20), QTime(17, 30))))),
                 qPrintable(p.dialogs->confirmation));
        QCOMPARE(p.page->statusLine()->text(), QString());
        QVERIFY(p.list("/rooms") == roomsBefore);
    }

    void exportResetRestoreExportGivesTheSameFile() {
        Practice p;
        // A practice of its own: a room with letters outside ASCII, a changed
        // factory room, a retired one, and an alert type of its own.
        QCOMPARE(p.post("/rooms", room("Zahnärztin Ü", "Behandlung", "#8E24AA")).status, 201);
        // Index 1 is the second factory room; the room just added is not expected to shift it.
        const json op2 = p.list("/rooms")[1];
        QCOMPARE(p.server.server()
                     .put("/rooms/" + std::to_string(op2["id"].get<int>()), room("Op 2", "Surgery", "#C62828"),
                          p.server.server().admin_headers())
                     .status,
                 200);
        // Rooms are picked by position, so the next line checks that the seventh is the one meant.
        const json frontDesk = p.list("/rooms")[6];
        QCOMPARE(frontDesk["name"], json("Front Desk"));
        // One room was added and one is removed, which leaves 9 rooms; with its own type below the
        // practice has 7 alert types. These are the counts expected after the restore.
        p.server.server().del("/rooms/" + std::to_string(frontDesk["id"].get<int>()), p.server.server().admin_headers());
        json xray = buttonType("Röntgen", "#795548", "fast");
        xray["escalate_after_minutes"] = 10;
        QCOMPARE(p.post("/button-types", xray).status, 201);

        const QString first = p.path(QStringLiteral("first.json"));
        p.clickExport(first);
        // Waiting on the level works here because this is the first job and the level is still
        // empty.
        QTRY_COMPARE_WITH_TIMEOUT(p.finalLevel, QStringLiteral("ok"), jobTimeoutMs);
        const QByteArray before = p.readFile(first);
        QVERIFY(before.contains("\"name\": \"Zahn\xC3\xA4rztin \xC3\x9C\""));

        // Returns to the factory state and then adds a room the backup does not contain, so the
        // restore has to remove something as well as bring things back.
        QCOMPARE(p.post("/admin/reset-defaults", json::object()).status, 204);
        QCOMPARE(p.post("/rooms", room("Temporary", "", "#000000")).status, 201);

        p.clickRestore(first);
        QVERIFY(p.dialogs->confirmation.contains(QStringLiteral("  • 9 room(s)\n  • 7 alert type(s)")));
        QTRY_VERIFY_WITH_TIMEOUT(!p.finalMessage.isEmpty(), jobTimeoutMs);
        QCOMPARE(p.finalMessage, QStringLiteral("Restore complete — 9 rooms + 7 alert types loaded."));
        QCOMPARE(p.finalLevel, QStringLiteral("ok"));
        QVERIFY(test::saveShot(&p.content, QStringLiteral("backup")).size() > 0);

        const QString second = p.path(QStringLiteral("second.json"));
        p.clickExport(second);
        // Waits for the text of success itself, so a failed export ends in a timeout and cannot be
        // mistaken for a finished one.
        QTRY_VERIFY_WITH_TIMEOUT(p.finalMessage.startsWith(QStringLiteral("Exported 9 rooms + 7 alert types")),
                                 jobTimeoutMs);
        QString error;
        // Not const, because its ids and its export time are overwritten below to make the two
        // files comparable.
        auto again = BackupFile::parse(p.readFile(second), error);
        const auto original = BackupFile::parse(before, error);
        QVERIFY(again && original);
        // Rooms come back with their ids; alert types are created anew, so
        // only their ids differ.
        QVERIFY(again->rooms == original->rooms);
        QCOMPARE(again->buttonTypes.size(), original->buttonTypes.size());
        for (std::size_t i = 0; i < again->buttonTypes.size(); ++i) {
            // The ids must differ first and are then copied over. Once this one permitted
            // difference is gone, the files can be compared byte by byte.
            QVERIFY(again->buttonTypes[i]["id"] != original->buttonTypes[i]["id"]);
            again->buttonTypes[i]["id"] = original->buttonTypes[i]["id"];
        }
        // The two exports were made at different times, so the time is levelled out like the ids.
        again->exportedAt = original->exportedAt;
        QCOMPARE(again->serialize(), before);
        // The field added by hand at the start survives the whole round trip on the last type in
        // the list.
        QCOMPARE(p.list("/button-types").back()["escalate_after_minutes"], json(10));
    }

    void fileWithOnlyAlertTypesLeavesNoActiveRooms() {
        Practice p;
        // The file has no "rooms" key at all. That counts as an empty list, so the existing rooms
        // go and none replace them.
        p.clickRestore(p.writeFile(QStringLiteral("b.json"),
                                   QByteArray("{\"button_types\": [{\"label\": \"Sterilize\", \"color\": \"#00FF00\"}]}")));
        QTRY_VERIFY_WITH_TIMEOUT(!p.finalMessage.isEmpty(), jobTimeoutMs);
        QCOMPARE(p.finalMessage, QStringLiteral("Restore complete — 0 rooms + 1 alert types loaded."));
        QVERIFY(p.list("/rooms").empty());
        const json types = p.list("/button-types");
        QCOMPARE(types.size(), std::size_t(1));
        QCOMPARE(types[0]["label"], json("Sterilize"));
        // The file gives no flash speed; the server fills in "solid".
        QCOMPARE(types[0]["flash_speed"], json("solid"));
    }

    void refusedEntriesAreListedFiveAtMost() {
        Practice p;
        json rooms = json::array({json{{"name", "R1"}, {"description", "no colour"}}});
        // Fourteen rooms meet a limit of 12: R1 to R12 fit, R13 and R14 are refused.
        for (int i = 2; i <= 14; ++i) rooms.push_back(room("R" + std::to_string(i), "", "#424242"));
        json types = json::array();
        // The first "Dup" is created and the other six collide with it. With the two rooms that
        // makes eight refusals, of which five are shown: both rooms and three alerts.
        for (int i = 0; i < 7; ++i) types.push_back(buttonType("Dup", "#101010", "slow"));
        p.clickRestore(p.writeFile(QStringLiteral("b.json"), backupBytes(rooms, types)));
        QTRY_VERIFY_WITH_TIMEOUT(!p.finalMessage.isEmpty(), jobTimeoutMs);

        const QString full = QStringLiteral("The server refused: Maximum 12 rooms reached");
        const QString taken = QStringLiteral("The server refused: Label already exists");
        QCOMPARE(p.finalMessage, QStringList({QStringLiteral("Restore completed with some errors:"),
                                              QStringLiteral("Room 'R13': ") + full, QStringLiteral("Room 'R14': ") + full,
                                              QStringLiteral("Alert 'Dup': ") + taken,
                                              QStringLiteral("Alert 'Dup': ") + taken,
                                              QStringLiteral("Alert 'Dup': ") + taken})
                                     .join(QLatin1Char('\n')));
        QCOMPARE(p.finalLevel, QStringLiteral("warn"));
        QVERIFY(!test::saveShot(&p.content, QStringLiteral("backup-errors")).isEmpty());
        const json active = p.list("/rooms");
        QCOMPARE(active.size(), std::size_t(12));
        QCOMPARE(active[0]["name"], json("R1"));
        // R1 came without a colour and got the default one, so a missing colour is no reason for a
        // refusal.
        QCOMPARE(active[0]["color"], json("#2196F3"));
        QCOMPARE(namesOf(p.list("/button-types"), "label"), QStringList{QStringLiteral("Dup")});
    }

    void restoreWithoutTheServerChangesNothing() {
        Practice p;
        // Stopped before the restore begins, so its first request already fails and the message
        // can promise that nothing was changed.
        p.server.server().stop();
        p.clickRestore(p.writeFile(QStringLiteral("b.json"), backupBytes(json::array({room("X", "", "#123456")}), json::array())));
        QTRY_VERIFY_WITH_TIMEOUT(!p.finalMessage.isEmpty(), jobTimeoutMs);
        QCOMPARE(p.finalMessage, QStringLiteral("Restore failed: could not reach server. Nothing was changed."));
        QCOMPARE(p.finalLevel, QStringLiteral("danger"));
    }

    void restoreWithARefusedKeyChangesNothing() {
        Practice p;
        QTemporaryDir other;
        const std::string otherDb = other.filePath(QStringLiteral("bellwick.db")).toStdString();
        {
            // The inner block closes the database before the page opens it to read the key.
            SQLite::Database db(otherDb, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            db.exec("CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT)");
            db.exec("INSERT INTO settings VALUES ('admin_api_key', 'not-the-key')");
        }
        bw::test::scoped_env database("BELLWICK_DB", otherDb);
        // The key reader keeps what it read earlier. Without this call it could go on using the
        // real key and the server would accept the restore.
        adminKeyReader().forget();
        const json roomsBefore = p.list("/rooms");
        const json typesBefore = p.list("/button-types");

        p.clickRestore(p.writeFile(QStringLiteral("b.json"), backupBytes(json::array({room("X", "", "#123456")}), json::array())));
        QTRY_VERIFY_WITH_TIMEOUT(!p.finalMessage.isEmpty(), jobTimeoutMs);
        // The refusal must come before the first deletion; the comparisons below confirm that with
        // the server's own lists.
        QCOMPARE(p.finalMessage, QStringLiteral("Restore failed: the server refused the admin key. Nothing was changed."));
        QCOMPARE(p.finalLevel, QStringLiteral("danger"));
        QVERIFY(p.list("/rooms") == roomsBefore);
        QVERIFY(p.list("/button-types") == typesBefore);
        // Drops the wrong key again, so the next test reads its own from the restored environment.
        adminKeyReader().forget();
    }

    void serverStoppingMidwayIsReportedWithWhatWasDone() {
        Practice p;
        // Uses the progress text as a trigger: the server stops as soon as the page announces room
        // 2, after room 1 has been stored. The wording must match exactly, or the server keeps
        // running and the restore succeeds.
        QObject::connect(p.page, &BackupPanel::statusChanged, [&p](const QString& message) {
            if (message == QStringLiteral("Restoring… room 2 of 3")) p.server.server().stop();
        });
        const json rooms = json::array({room("Lab", "Lab bench", "#111111"), room("Op 1", "", "#222222"),
                                        room("Op 2", "", "#333333")});
        p.clickRestore(p.writeFile(QStringLiteral("b.json"), backupBytes(rooms, json::array({buttonType("A", "#1", "fast")}))));
        QTRY_VERIFY_WITH_TIMEOUT(!p.finalMessage.isEmpty(), jobTimeoutMs);
        QCOMPARE(p.finalMessage, QStringLiteral("Restore stopped: the server stopped answering.\n"
                                                "Done before it stopped: factory defaults restored; 9 of 9 rooms removed; "
                                                "1 of 3 rooms restored."));
        QCOMPARE(p.finalLevel, QStringLiteral("danger"));

        // The report is exact: the server holds just what it says.
        p.server.server().start();
        // Only the first room of the file arrived, and the nine factory rooms are gone.
        QCOMPARE(namesOf(p.list("/rooms"), "name"), QStringList{QStringLiteral("Lab")});
        // Six are the factory types: the restore stopped during the rooms and did not get as far
        // as the file's type "A".
        QCOMPARE(p.list("/button-types").size(), std::size_t(6));
    }

    void restoreOntoAPracticeWithStoredPagesUpdatesUsedAlertTypesInPlace() {
        Practice p;
        const json opOne = p.list("/rooms")[0];
        const json doctorNeeded = p.list("/button-types")[0];
        QCOMPARE(doctorNeeded["label"], json("Doctor Needed"));
        // A stored page now refers to the first room and the first alert type. The restore has to
        // replace the lists without breaking that reference.
        QCOMPARE(p.server.server()
                     .post("/pages", json{{"room_id", opOne["id"]}, {"button_type_id", doctorNeeded["id"]}})
                     .status,
                 201);

        const json rooms = json::array({room("Op 1", "Chair one", "#0D47A1"), room("Lab", "", "#5D4037")});
        const json types = json::array({buttonType("Doctor Needed", "#FFEB3B", "fast"), buttonType("Suction", "#607D8B", "solid")});
        p.clickRestore(p.writeFile(QStringLiteral("b.json"), backupBytes(rooms, types)));
        QTRY_VERIFY_WITH_TIMEOUT(!p.finalMessage.isEmpty(), jobTimeoutMs);
        QCOMPARE(p.finalMessage, QStringLiteral("Restore complete — 2 rooms + 2 alert types loaded."));
        QCOMPARE(p.finalLevel, QStringLiteral("ok"));

        const json active = p.list("/rooms");
        QCOMPARE(namesOf(active, "name"), (QStringList{QStringLiteral("Op 1"), QStringLiteral("Lab")}));
        // The file contains no ids, yet Op 1 keeps its earlier one, so the stored page still
        // belongs to it.
        QCOMPARE(active[0]["id"], opOne["id"]);
        QCOMPARE(active[0]["description"], json("Chair one"));
        const json after = p.list("/button-types");
        QCOMPARE(namesOf(after, "label"), (QStringList{QStringLiteral("Doctor Needed"), QStringLiteral("Suction")}));
        // The type in use is changed in place: same id, but colour, flash speed and icon come from
        // the file. The factory types not in the file are gone.
        QCOMPARE(after[0]["id"], doctorNeeded["id"]);
        QCOMPARE(after[0]["color"], json("#FFEB3B"));
        QCOMPARE(after[0]["flash_speed"], json("fast"));
        QCOMPARE(after[0]["icon"], json("bell"));
    }
};

// Creates the QApplication and runs the private slots. The moc include below is needed because the
// class with Q_OBJECT is declared in a .cpp file.
QTEST_MAIN(BackupTest)
#include "backup_test.moc"
