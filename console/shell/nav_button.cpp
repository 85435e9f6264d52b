#include "console/shell/nav_button.h"

#include "console/toolkit/fonts.h"
#include "console/toolkit/palette.h"

namespace console {

NavButton::NavButton(QWidget* parent, const QString& label) : QPushButton(parent), m_label(label) {
    // A single "&" would be taken as a keyboard mnemonic ("Backup & Restore").
    setText(QString(label).replace(u'&', QStringLiteral("&&")));
    setFont(FB());
    setFixedHeight(42);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);  // the sidebar is reachable with Tab; a click leaves the focus where it was
    setActive(false);
}

void NavButton::setActive(bool active) {
    m_active = active;
    setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding-left: 14px; border: none; border-radius: 8px;"
                                 " background: %1; color: %2; }"
                                 "QPushButton:hover { background: %3; }")
                      .arg(active ? C::active : "transparent", active ? C::text : C::accent, C::hover));
}

}  // namespace console
