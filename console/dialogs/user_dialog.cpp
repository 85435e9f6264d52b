/*
 * Provides the frame of a small modal form that a subclass fills in. The subclass calls addField()
 * for each input, top to bottom, and then finishForm(), which creates the error line and the
 * buttons. showError(), errorText() and setBusy() use those widgets through their pointers, so
 * they must not be called before finishForm(). A click on the confirm button runs the subclass's
 * confirm(), and showError() makes that button usable again after a refusal.
 */
#include "console/dialogs/user_dialog.h"

#include "console/toolkit/fonts.h"
#include "console/toolkit/list_page_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace console {

UserDialog::UserDialog(QWidget* parent, const QString& title, int height, const QString& confirmText)
    : QDialog(parent), m_confirmText(confirmText) {
    setWindowTitle(title);
    setFixedSize(380, height);
    setModal(true);
    // Closing or cancelling also deletes the dialog, so it must be created with new, and callers
    // must not use a plain pointer to it afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("userDialog"));
    // The fields' look lives in the dialog's sheet: a sheet of the field's own
    // would not give password fields their "*" mask.
    setStyleSheet(QStringLiteral("QDialog#userDialog { background: #1e1e1e; }"
                                 "QLineEdit { background: #2a2a2a; color: #ffffff; border: none; border-radius: 0;"
                                 " padding: 4px 6px; selection-background-color: #1565C0;"
                                 " lineedit-password-character: 42; }"));
    m_layout = new QVBoxLayout(this);
    // No margin at top or bottom: addField() puts 10 pixels above each caption and finishForm()
    // puts 14 below the buttons.
    m_layout->setContentsMargins(20, 0, 20, 0);
    m_layout->setSpacing(0);
}

// The returned field belongs to the dialog; the subclass keeps the pointer to read the text in
// confirm().
QLineEdit* UserDialog::addField(const QString& caption, bool secret) {
    auto* label = ListPageStyle::label(caption, uiFont(11), QStringLiteral("#c8c8c8"), this);
    label->setWordWrap(true);
    auto* field = new QLineEdit(this);
    field->setFont(uiFont(11));
    field->setFrame(false);
    if (secret) field->setEchoMode(QLineEdit::Password);
    m_layout->addSpacing(10);
    m_layout->addWidget(label);
    m_layout->addSpacing(2);
    m_layout->addWidget(field);
    return field;
}

void UserDialog::finishForm() {
    m_error = ListPageStyle::label(QString(), uiFont(10), QStringLiteral("#f44336"), this);
    m_error->setObjectName(QStringLiteral("errorLine"));
    m_error->setTextFormat(Qt::PlainText);  // the server's answer, never HTML
    m_error->setWordWrap(true);
    // Reserves one line of text while the label is empty, so a short error does not push the
    // buttons down.
    m_error->setMinimumHeight(m_error->fontMetrics().height());
    m_layout->addSpacing(10);
    m_layout->addWidget(m_error);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_confirm = ListPageStyle::button(m_confirmText, {QStringLiteral("#1565C0"), QStringLiteral("#1040a0"),
                                                      QStringLiteral("#ffffff"), uiFont(11, true), 0, 32},
                                      this);
    m_confirm->setObjectName(QStringLiteral("confirmButton"));
    m_confirm->setMinimumWidth(80);
    m_confirm->setDefault(true);
    auto* cancel = ListPageStyle::button(QStringLiteral("Cancel"), {QStringLiteral("#444"), QStringLiteral("#555"),
                                                                    QStringLiteral("#ffffff"), uiFont(11), 0, 32},
                                         this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setMinimumWidth(80);
    buttons->addWidget(m_confirm);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    m_layout->addSpacing(14);
    m_layout->addLayout(buttons);
    m_layout->addSpacing(14);
    m_layout->addStretch(1);

    // confirm() is virtual, so the click reaches the subclass's version although the connection
    // names the base class.
    connect(m_confirm, &QPushButton::clicked, this, &UserDialog::confirm);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Unlocks the confirm button along with the message, so a caller that had set busy need not clear
// it.
void UserDialog::showError(const QString& text) {
    m_error->setText(text);
    setBusy(false);
}

QString UserDialog::errorText() const { return m_error->text(); }

void UserDialog::setBusy(bool busy) { m_confirm->setEnabled(!busy); }

// The range check is used instead of QChar::isDigit(), which also accepts digits of other scripts.
// "012345" passes; "12345" fails on its length.
bool UserDialog::isValidPin(const QString& pin) {
    if (pin.size() != 6) return false;
    return std::all_of(pin.begin(), pin.end(), [](QChar ch) { return ch >= u'0' && ch <= u'9'; });
}

// Counts code points because QString::size() counts UTF-16 units: two letters and an emoji have
// size 4 but count as 3 here. Blanks count as characters too.
bool UserDialog::isValidUsername(const QString& username) { return username.toUcs4().size() == 3; }

}  // namespace console
