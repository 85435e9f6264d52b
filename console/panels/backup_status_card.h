#pragma once
// The server page's backup card: when the server last backed up the database
// and how large the copy is, where the copies are, and "Back up now".
#include <QFrame>

#include <nlohmann/json.hpp>

class QLabel;
class QPushButton;

namespace console {

class BackupStatusCard : public QFrame {
    Q_OBJECT
public:
    explicit BackupStatusCard(QWidget* parent = nullptr);

    /// Asks the server for its newest backup (GET /admin/backups).
    void reload();
    /// Makes one now (POST /admin/backups) and shows it.
    void backUpNow();

    /// "21/12/2026 03:00 · 1.2 MiB": the local time and size of `last`, or "None yet".
    static QString describeLast(const nlohmann::ordered_json& last);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showStatus(const nlohmann::ordered_json& status);
    void showProblem(const QString& text);

    QLabel* m_last = nullptr;
    QLabel* m_folder = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_backUp = nullptr;
};

}  // namespace console
