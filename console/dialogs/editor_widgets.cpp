/*
 * Builds the buttons, captions, fields and headings of the editors with one look. Each widget
 * function creates its widget under the given parent, sets font and palette colours and returns it
 * for the caller to place and connect; a parent deletes it along with itself. swatchStyle creates
 * nothing and only returns a style text for the caller to apply.
 */
#include "console/dialogs/editor_widgets.h"

#include "console/toolkit/fonts.h"
#include "console/toolkit/palette.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace console {

QPushButton* editorButton(const QString& text, QSize size, const QString& background, const QString& hover,
                          const QString& textColor, const QFont& font, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFixedSize(size);
    button->setFont(font);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoDefault(true);  // Return presses it, as Space does, also outside dialogs
    // The markers follow the order of the arguments, not of the text: %4 and %5 colour the
    // disabled state and %6 the focus border. Rules of equal weight are settled by order, so the
    // disabled rule stays last to win over hover.
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %3; border: none; border-radius: 6px; }"
                                         "QPushButton:hover { background: %2; }"
                                         "QPushButton:focus { border: 2px solid %6; }"
                                         "QPushButton:disabled { background: %4; color: %5; }")
                              .arg(background, hover, textColor, QLatin1String(C::hover), QLatin1String(C::text2),
                                   QLatin1String(C::accent2)));
    return button;
}

QLabel* editorCaption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(FM());
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(QLatin1String(C::text2)));
    return label;
}

QLineEdit* editorField(const QString& placeholder, int height, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setFixedHeight(height);
    edit->setFont(FB());
    edit->setPlaceholderText(placeholder);
    edit->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3;"
                                       " border-radius: 6px; padding: 0 8px; }"
                                       "QLineEdit:focus { border-color: %4; }")
                            .arg(QLatin1String(C::bg), QLatin1String(C::text), QLatin1String(C::border),
                                 QLatin1String(C::info)));
    return edit;
}

QLabel* editorHeading(const QString& text, QWidget* parent) {
    auto* heading = new QLabel(text, parent);
    heading->setFont(FH());
    heading->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(QLatin1String(C::accent)));
    return heading;
}

// The name selector keeps the border off child frames; the frame's object name must equal
// `objectName`, or the style has no effect on it.
QString swatchStyle(const QString& objectName, const QString& color) {
    return QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; border-radius: 8px; }")
        .arg(objectName, color, QLatin1String(C::border));
}

}  // namespace console
