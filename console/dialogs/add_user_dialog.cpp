/*
 * Collects a new account's fields and emits them as a JSON body once they pass the checks. The
 * base class supplies the fields, the error display and the busy state, and confirm() does the
 * checking and sending.
 */
#include "console/dialogs/add_user_dialog.h"

#include <QLineEdit>

namespace console {

AddUserDialog::AddUserDialog(QWidget* parent)
    : UserDialog(parent, QStringLiteral("Add Staff User"), 300, QStringLiteral("OK")) {
    m_username = addField(QStringLiteral("Username (3 chars, e.g. JOE):"));
    m_username->setObjectName(QStringLiteral("usernameField"));
    m_displayName = addField(QStringLiteral("Display Name:"));
    m_displayName->setObjectName(QStringLiteral("displayNameField"));
    m_pin = addField(QStringLiteral("PIN (6 digits):"), true);
    m_pin->setObjectName(QStringLiteral("pinField"));
    finishForm();
}

void AddUserDialog::confirm() {
    // Normalised before the check, so " joe " passes as three characters and is sent as JOE.
    const QString username = m_username->text().trimmed().toUpper();
    const QString displayName = m_displayName->text().trimmed();
    const QString pin = m_pin->text().trimmed();
    if (!isValidUsername(username)) return showError(QStringLiteral("Username must be exactly 3 characters."));
    if (!isValidPin(pin)) return showError(QStringLiteral("PIN must be exactly 6 digits."));
    // Set only after both checks, so a rejected entry leaves username() as it was.
    m_submittedName = username;
    setBusy(true);
    emit submitted({{"username", username.toStdString()},
                    {"display_name", displayName.toStdString()},
                    {"pin", pin.toStdString()}});
}

}  // namespace console
