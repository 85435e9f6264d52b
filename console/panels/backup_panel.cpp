/*
 * Lets the user write the server's rooms and alert types to a file or replace them from one. Each
 * of the two buttons asks its questions through m_dialogs, then starts a job object that does the
 * work and reports back through signals. Those reports end in setStatus(), which updates the
 * status line and passes the message on as statusChanged(). A restore starts only after the file
 * has been read, parsed, found to hold something and confirmed.
 */
#include "console/panels/backup_panel.h"

#include "console/toolkit/fonts.h"
#include "console/toolkit/palette.h"
#include "console/toolkit/widgets.h"
#include "console/workflows/backup_export.h"
#include "console/workflows/backup_file.h"
#include "console/workflows/backup_restore.h"

#include <QBoxLayout>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QPushButton>

namespace console {

namespace {

QLabel* label(const QString& text, const QFont& font, const char* colour, QWidget* parent) {
    auto* result = new QLabel(text, parent);
    result->setFont(font);
    result->setTextFormat(Qt::PlainText);  // file names and server answers are shown as written
    result->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;").arg(colour));
    return result;
}

QPushButton* actionButton(const QString& text, const QString& colour, const QString& hover, QWidget* parent) {
    QPushButton* button = makeButton(text, colour, hover, parent);
    button->setFont(FB());
    button->setFixedSize(200, 38);
    return button;
}

// A level other than the three named here, such as the "info" of running work, gets the colour of
// secondary text.
QString levelColour(const QString& level) {
    if (level == QLatin1String("ok")) return QStringLiteral("#4CAF50");
    if (level == QLatin1String("warn")) return QStringLiteral("#FF9800");
    if (level == QLatin1String("danger")) return QStringLiteral("#F44336");
    return QString::fromLatin1(C::text2);
}

}  // namespace

BackupPanel::BackupPanel(QWidget* contentArea)
    : Page(contentArea, QStringLiteral("💾  Backup & Restore")), m_dialogs(std::make_unique<BackupDialogs>()) {
    // Both buttons start as children of the panel; makeActionCard() moves each into its card.
    m_exportButton = actionButton(QStringLiteral("Export Backup…"), QString::fromLatin1(C::accent),
                                  QString::fromLatin1(C::accent2), this);
    // White text on the light accent cannot be read: dark text instead.
    m_exportButton->setStyleSheet(m_exportButton->styleSheet() +
                                  QStringLiteral("QPushButton { color: %1; }").arg(C::bg));
    m_restoreButton = actionButton(QStringLiteral("Restore Backup…"), QStringLiteral("#C0392B"),
                                   QStringLiteral("#922B21"), this);

    body()->addWidget(makeActionCard(QStringLiteral("Export Backup"),
                                     {QStringLiteral("Save your rooms and alert types to a .json file."),
                                      QStringLiteral("Use this before moving to a new server or after major changes.")},
                                     m_exportButton));
    body()->addWidget(makeActionCard(
        QStringLiteral("Restore Backup"),
        {QStringLiteral("Load a previously exported .json file to restore rooms and alert types."),
         QStringLiteral("⚠  This will replace all current rooms and alert types.")},
        m_restoreButton));

    m_status = label(QString(), FS(), C::text2, this);
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body()->addWidget(m_status);
    body()->addStretch(1);

    connect(m_exportButton, &QPushButton::clicked, this, &BackupPanel::exportBackup);
    connect(m_restoreButton, &QPushButton::clicked, this, &BackupPanel::importBackup);
}

BackupPanel::~BackupPanel() = default;

// The former dialogs are destroyed here. The new ones must not be null, since both button handlers
// call them without a check.
void BackupPanel::setDialogs(std::unique_ptr<BackupDialogs> dialogs) { m_dialogs = std::move(dialogs); }

QWidget* BackupPanel::makeActionCard(const QString& title, const QStringList& lines, QPushButton* button) {
    QFrame* card = makeCard(this);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(20, 16, 20, 18);
    column->setSpacing(0);
    column->addWidget(label(title, FB(), C::text, card));
    column->addSpacing(6);
    column->addWidget(label(lines.join(QLatin1Char('\n')), FS(), C::text2, card));
    column->addSpacing(12);
    // The card takes over the button, which is then laid out and deleted with it; the panel keeps
    // only a plain pointer.
    button->setParent(card);
    column->addWidget(button, 0, Qt::AlignLeft);
    return card;
}

QString BackupPanel::defaultFileName(const QDateTime& now) {
    // The fields run from year to second and are zero-padded, so the names sort by time: 5 March
    // 2026, 14:07:09 ends in "20260305_140709.json".
    return QStringLiteral("bellwick_backup_%1.json").arg(now.toString(QStringLiteral("yyyyMMdd_HHmmss")));
}

QString BackupPanel::confirmationText(const BackupFile& file) {
    // The empty strings become blank lines when the list is joined.
    return QStringList{QStringLiteral("Backup from: %1").arg(BackupFile::localExportedAt(file.exportedAt)), QString(),
                       QStringLiteral("  • %1 room(s)").arg(file.rooms.size()),
                       QStringLiteral("  • %1 alert type(s)").arg(file.buttonTypes.size()), QString(),
                       QStringLiteral("This will replace ALL current rooms and alert types."),
                       QStringLiteral("Continue?")}
        .join(QLatin1Char('\n'));
}

void BackupPanel::exportBackup() {
    const QString path = m_dialogs->exportPath(this, defaultFileName(QDateTime::currentDateTime()));
    // An empty path ends the export before any work, leaving the status line as it was.
    if (path.isEmpty()) return;
    setStatus(QStringLiteral("Exporting…"), QStringLiteral("info"));
    // The panel is the job's parent, so the job cannot outlive it. The connection is made before
    // start(), so a result reported during start() still reaches the status line.
    auto* job = new BackupExport(path, this);
    connect(job, &BackupExport::finished, this, [this](const QString& message, const QString& level) {
        setStatus(message, level);
    });
    job->start();
}

void BackupPanel::importBackup() {
    const QString path = m_dialogs->restorePath(this);
    if (path.isEmpty()) return;
    const QString invalid = QStringLiteral("Invalid File");
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly)) {
        // exists() is asked only after the open has failed, to tell a missing file from one that
        // may not be read.
        const QString why = source.exists() ? QStringLiteral("The file could not be opened; check that you may read it.")
                                            : QStringLiteral("The file does not exist.");
        m_dialogs->showError(this, invalid, QStringLiteral("Could not read backup:\n%1").arg(why));
        return;
    }
    QString error;
    const std::optional<BackupFile> file = BackupFile::parse(source.readAll(), error);
    // Without a file, the reason that parse() left in error goes into the message.
    if (!file) {
        m_dialogs->showError(this, invalid, QStringLiteral("Could not read backup:\n%1").arg(error));
        return;
    }
    // A restore replaces what is there, so a file with nothing to put in its place is refused
    // before the question is asked. One filled list is enough: 0 rooms and 3 alert types pass.
    if (file->rooms.empty() && file->buttonTypes.empty()) {
        m_dialogs->showError(this, invalid, QStringLiteral("Backup file has no rooms or alert types."));
        return;
    }
    // Up to here nothing has been changed, so declining leaves the rooms, the alert types and the
    // status line untouched.
    if (!m_dialogs->confirmRestore(this, confirmationText(*file))) return;

    auto* job = new BackupRestore(*file, this);
    // Progress is shown as "info" throughout, while the final message brings its own level.
    connect(job, &BackupRestore::progress, this, [this](const QString& message) {
        setStatus(message, QStringLiteral("info"));
    });
    connect(job, &BackupRestore::finished, this, [this](const QString& message, const QString& level) {
        setStatus(message, level);
    });
    job->start();
}

void BackupPanel::setStatus(const QString& message, const QString& level) {
    m_status->setText(message);
    m_status->setStyleSheet(
        QStringLiteral("color: %1; background: transparent; border: none;").arg(levelColour(level)));
    // Emitted after the label is updated, so a listener that reads statusLine() finds the new
    // message.
    emit statusChanged(message, level);
}

}  // namespace console
