#pragma once
// The dialogs of the backup page behind one interface, so that tests can
// answer them without opening a window.
#include <QString>

class QWidget;

namespace console {

class BackupDialogs {
public:
    virtual ~BackupDialogs() = default;

    /// The save dialog "Export Backup"; empty when cancelled.
    virtual QString exportPath(QWidget* parent, const QString& defaultName);
    /// The open dialog "Restore Backup"; empty when cancelled.
    virtual QString restorePath(QWidget* parent);
    /// The "Confirm Restore" yes/no box; true for yes.
    virtual bool confirmRestore(QWidget* parent, const QString& text);
    /// An error box.
    virtual void showError(QWidget* parent, const QString& title, const QString& text);
};

}  // namespace console
