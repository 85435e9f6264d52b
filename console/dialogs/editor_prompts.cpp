/*
 * Puts the editors' messages, questions and colour choice on screen as modal dialogs, each
 * blocking its caller until it is answered. The methods keep no state between calls, so one shared
 * object is enough.
 */
#include "console/dialogs/editor_prompts.h"

#include "console/toolkit/confirm_action.h"

#include <QColor>
#include <QColorDialog>
#include <QMessageBox>

namespace console {

namespace {

/// A message box whose text (names, the server's answers) is never read as HTML.
void showPlain(QWidget* owner, QMessageBox::Icon icon, const QString& title, const QString& text) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, owner);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace

void EditorPrompts::warn(QWidget* owner, const QString& title, const QString& text) {
    showPlain(owner, QMessageBox::Warning, title, text);
}

void EditorPrompts::error(QWidget* owner, const QString& title, const QString& text) {
    showPlain(owner, QMessageBox::Critical, title, text);
}

bool EditorPrompts::confirm(QWidget* owner, const ConfirmAction& question) { return question.ask(owner); }

std::optional<QString> EditorPrompts::chooseColor(QWidget* owner, const QString& title, const QString& current) {
    const QColor chosen = QColorDialog::getColor(QColor(current), owner, title);
    // A cancelled dialog gives an invalid colour, whose name() would read as black, so it is
    // caught first.
    if (!chosen.isValid()) return std::nullopt;
    return chosen.name(QColor::HexRgb);
}

EditorPrompts& interactivePrompts() {
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static EditorPrompts prompts;
    return prompts;
}

}  // namespace console
