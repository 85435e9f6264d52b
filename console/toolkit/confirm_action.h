#pragma once
// The question before an irreversible action. Its buttons are Cancel and one
// named after the action; Cancel is the default, holds the focus and answers
// Escape, so that neither Return nor Space runs the action by accident.
#include <QString>

#include <functional>

class QAbstractButton;
class QMessageBox;
class QWidget;

namespace console {

class ConfirmAction {
public:
    /// `actionText` names the action on its button, e.g. "Delete Room".
    ConfirmAction(QString title, QString text, QString actionText);

    const QString& title() const { return m_title; }
    const QString& text() const { return m_text; }
    const QString& actionText() const { return m_actionText; }

    /// The warning box, owned by `parent` and not yet shown; its text is plain text.
    QMessageBox* build(QWidget* parent) const;
    /// Runs the box modally; true only when its action button was pressed.
    bool ask(QWidget* parent) const;
    /// Opens the box window-modally; `confirmed` runs only once its action button was pressed.
    void open(QWidget* parent, std::function<void()> confirmed) const;

    /// The action's button of a box made by build().
    static QAbstractButton* actionButton(const QMessageBox& box);
    /// True when `box`, made by build(), was closed with its action button.
    static bool wasConfirmed(const QMessageBox& box);

private:
    QString m_title;
    QString m_text;
    QString m_actionText;
};

}  // namespace console
