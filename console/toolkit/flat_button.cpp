#include "console/toolkit/flat_button.h"

namespace console {

FlatButton::FlatButton(const QString& text, const FlatButtonStyle& style, QWidget* parent)
    : QPushButton(text, parent) {
    setFont(style.font);
    // At least the given size; wider where the platform's font needs it, so
    // the label is never cut.
    setFixedHeight(style.size.height());
    setMinimumWidth(style.size.width());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %3; border: none; border-radius: 6px;"
                                 " padding: 0px 12px; }"
                                 "QPushButton:hover { background: %2; }"
                                 "QPushButton:pressed { background: %2; padding-top: 1px; }"
                                 "QPushButton:disabled { color: #666666; }")
                      .arg(style.color, style.hoverColor, style.textColor));
}

}  // namespace console
