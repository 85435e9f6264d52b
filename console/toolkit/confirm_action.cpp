/*
 * Asks for confirmation with a warning box that has one named action button and Cancel. ask()
 * waits in a nested event loop and returns the answer, while open() returns at once and calls back
 * on confirmation. Both use build() and wasConfirmed(), which finds the action button by its
 * object name.
 */
#include "console/toolkit/confirm_action.h"

#include <QMessageBox>
#include <QPushButton>

#include <memory>
#include <utility>

namespace console {

namespace {

const QString actionButtonName = QStringLiteral("confirmActionButton");

}  // namespace

ConfirmAction::ConfirmAction(QString title, QString text, QString actionText)
    : m_title(std::move(title)), m_text(std::move(text)), m_actionText(std::move(actionText)) {}

QMessageBox* ConfirmAction::build(QWidget* parent) const {
    auto* box = new QMessageBox(QMessageBox::Warning, m_title, m_text, QMessageBox::NoButton, parent);
    box->setObjectName(QStringLiteral("confirmAction"));
    // Names and file contents appear in these texts: never read them as HTML.
    box->setTextFormat(Qt::PlainText);
    QPushButton* action = box->addButton(m_actionText, QMessageBox::DestructiveRole);
    action->setObjectName(actionButtonName);
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    // Enter and Escape both lead to Cancel, so a stray key press does not confirm.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    cancel->setFocus();
    // A short question makes a narrow box, which would squeeze the named
    // button below the width its styled text needs.
    for (QPushButton* button : {action, cancel}) {
        // The style must be applied before sizeHint() is measured, or the hint could miss its
        // padding and font.
        button->ensurePolished();
        button->setMinimumWidth(button->sizeHint().width());
    }
    return box;
}

bool ConfirmAction::ask(QWidget* parent) const {
    const std::unique_ptr<QMessageBox> box(build(parent));
    box->exec();
    return wasConfirmed(*box);
}

void ConfirmAction::open(QWidget* parent, std::function<void()> confirmed) const {
    QMessageBox* box = build(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Deletion on close is deferred to the event loop, so the box still exists when this handler
    // reads it.
    QObject::connect(box, &QMessageBox::finished, box, [box, confirmed = std::move(confirmed)] {
        if (wasConfirmed(*box)) confirmed();
    });
    box->open();
}

QAbstractButton* ConfirmAction::actionButton(const QMessageBox& box) {
    return box.findChild<QPushButton*>(actionButtonName);
}

bool ConfirmAction::wasConfirmed(const QMessageBox& box) {
    const QAbstractButton* action = actionButton(box);
    // clickedButton() can be null; checking action first keeps two null pointers from counting as
    // a confirmation.
    return action && box.clickedButton() == action;
}

}  // namespace console
