#pragma once
// "💾  Backup & Restore": exports the server's rooms and alert types to a JSON
// file and restores them from one.
#include "console/dialogs/backup_dialogs.h"
#include "console/toolkit/page.h"

#include <QStringList>

#include <memory>

class QDateTime;
class QLabel;
class QPushButton;

namespace console {

class BackupFile;

class BackupPanel : public Page {
    Q_OBJECT
public:
    explicit BackupPanel(QWidget* contentArea);
    ~BackupPanel() override;

    /// Replaces the file dialogs and message boxes (tests answer them).
    void setDialogs(std::unique_ptr<BackupDialogs> dialogs);

    /// "bellwick_backup_YYYYMMDD_HHMMSS.json" for the local time `now`.
    static QString defaultFileName(const QDateTime& now);
    /// The text of the "Confirm Restore" box.
    static QString confirmationText(const BackupFile& file);

    QPushButton* exportButton() const { return m_exportButton; }
    QPushButton* restoreButton() const { return m_restoreButton; }
    QLabel* statusLine() const { return m_status; }

signals:
    /// Every message of the status line, with its level.
    void statusChanged(const QString& message, const QString& level);

private:
    void exportBackup();
    void importBackup();
    void setStatus(const QString& message, const QString& level = QStringLiteral("ok"));
    QWidget* makeActionCard(const QString& title, const QStringList& lines, QPushButton* button);

    std::unique_ptr<BackupDialogs> m_dialogs;
    QPushButton* m_exportButton = nullptr;
    QPushButton* m_restoreButton = nullptr;
    QLabel* m_status = nullptr;
};

}  // namespace console
