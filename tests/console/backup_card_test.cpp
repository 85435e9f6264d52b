// The backup card of the Server & Maintenance page against a real server:
// the newest backup's time and size, the folder, "Back up now" by mouse and
// keyboard, and a failed backup shown with its reason.
#include "console/panels/backup_status_card.h"
#include "console/panels/server_panel.h"
#include "console/toolkit/theme.h"
#include "tests/console/support/console_server.h"

#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <memory>

using namespace console;
using bw::test::json;

// The server lives for the whole run, while each test, and each data row, gets a new window and
// panel and starts without a backup folder.
class BackupCardTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ConsoleServer> m_server;
    // Owns the panel as its Qt parent. m_panel only points into it and is stale between cleanup()
    // and the next init().
    std::unique_ptr<QWidget> m_content;
    ServerPanel* m_panel = nullptr;

    bw::test::running_server& srv() { return m_server->server(); }
    std::filesystem::path folder() { return srv().data_dir() / "backups"; }

    // A missing label gives a text that names it, so the failed comparison says which one was not
    // found.
    QString text(const char* name) {
        auto* label = m_panel->findChild<QLabel*>(QLatin1String(name));
        return label ? label->text() : QStringLiteral("<no label %1>").arg(QLatin1String(name));
    }
    QLabel* status() { return m_panel->findChild<QLabel*>(QStringLiteral("backupStatus")); }
    QPushButton* button() { return m_panel->findChild<QPushButton*>(QStringLiteral("backUpNowButton")); }
    // Asks the server directly but formats with the card's own function. A match therefore proves
    // which backup is shown, not how it is worded; describesTheLastBackupInLocalTimeWithItsSize
    // covers the wording.
    QString newestShown() {
        const auto status = srv().get("/admin/backups", srv().admin_headers()).json_body();
        return BackupStatusCard::describeLast(status["last"]);
    }

private slots:
    void initTestCase() {
        applyTheme(*qApp);
        m_server = std::make_unique<test::ConsoleServer>();
    }
    void cleanupTestCase() { m_server.reset(); }
    void init() {
        // Done before the panel exists, so its first look at the server finds no backups.
        // remove_all accepts a missing path and also a plain file, such as the one
        // aFailedBackupSaysWhy creates.
        std::filesystem::remove_all(folder());
        m_content = std::make_unique<QWidget>();
        m_content->resize(960, 740);
        m_panel = new ServerPanel(m_content.get());
        m_panel->resize(m_content->size());
        m_content->show();
    }
    void cleanup() {
        m_content.reset();
        std::filesystem::remove_all(folder());
    }

    void showsNoneYetAndTheFolder() {
        QTRY_COMPARE(text("backupFolder"), QString::fromStdString(folder().string()));
        QCOMPARE(text("lastBackup"), QStringLiteral("None yet"));
        QVERIFY(!status()->isVisible());
    }

    void describesTheLastBackupInLocalTimeWithItsSize() {
        const json last = {{"file", "x.db"}, {"taken_at", "2026-12-21T03:00:00+00:00"}, {"reason", "daily"},
                           {"size", 1572864}};
        // The same instant as taken_at, converted to the local zone. Expected text uses the
        // default locale as well, so the test does not depend on the machine's settings. The size
        // is 1.5 × 1024 × 1024 bytes, or 1.50 MiB in English.
        const QDateTime local = QDateTime::fromString(QStringLiteral("2026-12-21T03:00:00Z"), Qt::ISODate).toLocalTime();
        QCOMPARE(BackupStatusCard::describeLast(last),
                 QLocale().toString(local, QLocale::ShortFormat) + QStringLiteral(" · ") +
                     QLocale().formattedDataSize(1572864));
        QCOMPARE(BackupStatusCard::describeLast(json(nullptr)), QStringLiteral("None yet"));
    }

    void backUpNowByMouseAndKeyboard_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("mouse") << "mouse";
        QTest::newRow("space") << "space";
        QTest::newRow("return") << "return";
    }
    void backUpNowByMouseAndKeyboard() {
        QFETCH(QString, how);
        // Waits for the card's first answer, so that the later change away from "None yet" can
        // only come from the button.
        QTRY_COMPARE(text("lastBackup"), QStringLiteral("None yet"));
        if (how == QLatin1String("mouse")) {
            QTest::mouseClick(button(), Qt::LeftButton);
        } else {
            button()->setFocus();
            // Outside a dialog a QPushButton usually reacts to Space by itself but not to Return,
            // so the two keys are tried separately.
            QTest::keyClick(button(), how == QLatin1String("space") ? Qt::Key_Space : Qt::Key_Return);
        }
        QTRY_VERIFY(text("lastBackup") != QLatin1String("None yet"));
        QCOMPARE(text("lastBackup"), newestShown());
        QVERIFY(!status()->isVisible());
        QVERIFY(button()->isEnabled());
        const auto files = srv().app().backups.list();
        // The folder began empty, so a press that triggered twice would show up here as two
        // backups.
        QCOMPARE(files.size(), size_t(1));
        QCOMPARE(QString::fromStdString(files[0].reason), QStringLiteral("manual"));
        if (how == QLatin1String("mouse")) test::saveShot(m_panel, QStringLiteral("server-backup-card"));
    }

    // A plain file stands where the backup folder should be, so the server cannot write a backup
    // into it. The temporary stream closes the file at the end of its statement, before the button
    // is pressed.
    void aFailedBackupSaysWhy() {
        { std::ofstream(folder()) << "in the way"; }
        QTRY_COMPARE(text("lastBackup"), QStringLiteral("None yet"));
        QTest::mouseClick(button(), Qt::LeftButton);
        QTRY_VERIFY2(status()->text().startsWith(QLatin1String("Backup failed: ")), qPrintable(status()->text()));
        QVERIFY(status()->isVisible());
        // The card puts its prefix in front of the server's reason, so the reason must not bring
        // the same words again.
        QVERIFY2(!status()->text().contains(QLatin1String("Backup failed: Backup failed")), qPrintable(status()->text()));
        QVERIFY(button()->isEnabled());
        test::saveShot(m_panel, QStringLiteral("server-backup-card-failed"));
        // Shown again the next time the page opens.
        m_content->hide();
        m_content->show();
        // The wording differs from the message after the click, which proves that the text was set
        // anew when the page was shown and not merely left standing.
        QTRY_VERIFY(status()->text().startsWith(QLatin1String("The last attempt failed: ")));
        std::filesystem::remove(folder());
    }
};

QTEST_MAIN(BackupCardTest)
#include "backup_card_test.moc"
