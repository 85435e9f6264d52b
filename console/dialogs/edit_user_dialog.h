#pragma once
// "Edit User — {username}": a new display name and, optionally, a new PIN.
#include "console/dialogs/user_dialog.h"

namespace console {

class EditUserDialog : public UserDialog {
    Q_OBJECT
public:
    /// `username` is the listed user name, sent back unchanged.
    EditUserDialog(QWidget* parent, const QString& username, const QString& displayName);

protected:
    void confirm() override;

private:
    QString m_username;
    QLineEdit* m_displayName = nullptr;
    QLineEdit* m_pin = nullptr;
};

}  // namespace console
