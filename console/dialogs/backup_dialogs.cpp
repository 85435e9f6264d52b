/*
 * Shows the file choosers, the confirmation and the error box of the backup page. Each chooser
 * sets up its own dialog and hands it to one helper, which runs it and returns the path.
 */
#include "console/dialogs/backup_dialogs.h"

#include "console/toolkit/confirm_action.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QStandardPaths>

namespace console {

namespace {

const QStringList fileFilters{QStringLiteral("JSON backup (*.json)"), QStringLiteral("All files (*.*)")};

// Blocks until the dialog closes; an accepted dialog with no selection counts as cancelled and
// also gives an empty string.
QString chosenFile(QFileDialog& dialog) {
    dialog.setNameFilters(fileFilters);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().constFirst();
}

}  // namespace

QString BackupDialogs::exportPath(QWidget* parent, const QString& defaultName) {
    QFileDialog dialog(parent, QStringLiteral("Export Backup"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // The file to be saved need not exist yet, unlike the one to be restored.
    dialog.setFileMode(QFileDialog::AnyFile);
    // Added when the typed name has no suffix: "ward" becomes "ward.json".
    dialog.setDefaultSuffix(QStringLiteral("json"));
    dialog.setDirectory(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    dialog.selectFile(defaultName);
    return chosenFile(dialog);
}

QString BackupDialogs::restorePath(QWidget* parent) {
    QFileDialog dialog(parent, QStringLiteral("Restore Backup"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    return chosenFile(dialog);
}

bool BackupDialogs::confirmRestore(QWidget* parent, const QString& text) {
    return ConfirmAction(QStringLiteral("Confirm Restore"), text, QStringLiteral("Confirm Restore")).ask(parent);
}

void BackupDialogs::showError(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);  // the text quotes the file's name and contents
    box.exec();
}

}  // namespace console
