#pragma once
// "Add Staff User": user name, display name and PIN of a new account.
#include "console/dialogs/user_dialog.h"

namespace console {

class AddUserDialog : public UserDialog {
    Q_OBJECT
public:
    explicit AddUserDialog(QWidget* parent);

    /// The normalised user name of the last submission (trimmed, upper case).
    QString username() const { return m_submittedName; }

protected:
    void confirm() override;

private:
    QLineEdit* m_username = nullptr;
    QLineEdit* m_displayName = nullptr;
    QLineEdit* m_pin = nullptr;
    QString m_submittedName;
};

}  // namespace console
