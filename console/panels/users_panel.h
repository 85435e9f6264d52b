#pragma once
// "Staff Users": the staff accounts of the web client's sign-in, with add,
// edit and delete, and a status line that reports each outcome.
#include "console/toolkit/api.h"
#include "console/toolkit/page.h"

#include <nlohmann/json.hpp>

class QLabel;
class QScrollArea;

namespace console {

class UserDialog;

class UsersPanel : public Page {
    Q_OBJECT
public:
    explicit UsersPanel(QWidget* contentArea);

    /// Reloads the list from the server.
    void refresh() override;

    const nlohmann::ordered_json& users() const { return m_users; }

    /// The status line's text colour for a level: "ok", "warn", "danger", other.
    static QString statusColor(const QString& level);
    /// "Error: " and the server's detail (or the start of its reply, or "No response").
    static QString errorText(const ApiResult& result);

signals:
    /// A message was put in the status line (the reload that follows replaces its text).
    void statusShown(const QString& message, const QString& level);

private:
    QWidget* buildColumnHeader();
    void onUsersLoaded(const ApiResult& result);
    void render(const nlohmann::ordered_json& users);
    QWidget* buildRow(const nlohmann::ordered_json& user, int index);
    void openAddDialog();
    void openEditDialog(const nlohmann::ordered_json& user);
    void deleteUser(const nlohmann::ordered_json& user);
    void sendDelete(qint64 id, const QString& username);
    void setStatus(const QString& message, const QString& level = QStringLiteral("ok"));

    nlohmann::ordered_json m_users = nlohmann::ordered_json::array();
    QScrollArea* m_rowsArea = nullptr;
    QLabel* m_status = nullptr;
};

}  // namespace console
