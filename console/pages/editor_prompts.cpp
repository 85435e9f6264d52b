/*
 * Asks the user through Qt's modal message boxes and colour dialog, so each question returns only
 * once its box is closed.
 */
#include "console/pages/editor_prompts.h"

#include <QColor>
#include <QColorDialog>
#include <QMessageBox>

namespace console {

void EditorPrompts::warn(QWidget* owner, const QString& title, const QString& text) {
    QMessageBox::warning(owner, title, text);
}

void EditorPrompts::error(QWidget* owner, const QString& title, const QString& text) {
    QMessageBox::critical(owner, title, text);
}

bool EditorPrompts::confirm(QWidget* owner, const QString& title, const QString& text) {
    // No is the default button, so pressing Enter does not confirm by accident.
    return QMessageBox::question(owner, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

std::optional<QString> EditorPrompts::chooseColor(QWidget* owner, const QString& title, const QString& current) {
    const QColor chosen = QColorDialog::getColor(QColor(current), owner, title);
    // Cancelling the dialog yields an invalid colour, which becomes nullopt.
    if (!chosen.isValid()) return std::nullopt;
    return chosen.name(QColor::HexRgb);
}

EditorPrompts& interactivePrompts() {
    static EditorPrompts prompts;
    return prompts;
}

}  // namespace console
