#pragma once
// The form window shared by the add and edit dialogs of the users page:
// captioned fields, an error line and a confirm / Cancel row. The dialog
// validates what was typed; the page sends it and reports the outcome back.
#include <QDialog>

#include <nlohmann/json.hpp>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace console {

class UserDialog : public QDialog {
    Q_OBJECT
public:
    /// Shows `text` in the error line and allows another try.
    void showError(const QString& text);
    QString errorText() const;
    /// While a request runs, the confirm button is disabled.
    void setBusy(bool busy);

    /// True when `pin` is exactly 6 characters, each a decimal digit 0-9.
    static bool isValidPin(const QString& pin);
    /// True when `username` is exactly 3 characters (code points).
    static bool isValidUsername(const QString& username);

signals:
    /// The validated request body, keys in wire order.
    void submitted(const nlohmann::ordered_json& body);

protected:
    UserDialog(QWidget* parent, const QString& title, int height, const QString& confirmText);
    /// Adds a caption and a single-line field below the previous ones.
    QLineEdit* addField(const QString& caption, bool secret = false);
    /// Adds the error line and the button row; call after the last field.
    void finishForm();
    /// Validates the fields: emits submitted() or shows the error.
    virtual void confirm() = 0;

private:
    QVBoxLayout* m_layout = nullptr;
    QString m_confirmText;
    QLabel* m_error = nullptr;
    QPushButton* m_confirm = nullptr;
};

}  // namespace console
