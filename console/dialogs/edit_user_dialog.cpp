/*
 * Edits an existing account and emits the changes as a JSON body. The form opens with the current
 * display name but a blank PIN, and confirm() treats a blank PIN as no change.
 */
#include "console/dialogs/edit_user_dialog.h"

#include <QLineEdit>

namespace console {

// Only the title shows the name in upper case; the request carries it as given.
EditUserDialog::EditUserDialog(QWidget* parent, const QString& username, const QString& displayName)
    : UserDialog(parent, QStringLiteral("Edit User — ") + username.toUpper(), 280, QStringLiteral("Save")),
      m_username(username) {
    m_displayName = addField(QStringLiteral("Display Name:"));
    m_displayName->setObjectName(QStringLiteral("displayNameField"));
    m_displayName->setText(displayName);
    m_pin = addField(QStringLiteral("New PIN (6 digits — leave blank to keep existing):"), true);
    m_pin->setObjectName(QStringLiteral("pinField"));
    finishForm();
}

void EditUserDialog::confirm() {
    const QString displayName = m_displayName->text().trimmed();
    const QString pin = m_pin->text().trimmed();
    if (!pin.isEmpty() && !isValidPin(pin)) return showError(QStringLiteral("PIN must be exactly 6 digits (or blank)."));
    nlohmann::ordered_json body{{"username", m_username.toStdString()}, {"display_name", displayName.toStdString()}};
    // For a blank PIN the key is left out altogether, not sent as an empty string.
    if (!pin.isEmpty()) body["pin"] = pin.toStdString();
    setBusy(true);
    emit submitted(body);
}

}  // namespace console
