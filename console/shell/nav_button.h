#pragma once
// A sidebar entry: a flat, left-aligned button that is marked while its page is shown.
#include <QPushButton>

namespace console {

class NavButton : public QPushButton {
    Q_OBJECT
public:
    NavButton(QWidget* parent, const QString& label);

    /// Active: background C::active, text C::text; inactive: transparent, text C::accent.
    void setActive(bool active);
    bool isActive() const { return m_active; }
    /// The label as given (text() holds it with "&" escaped for display).
    QString label() const { return m_label; }

private:
    QString m_label;
    bool m_active = false;
};

}  // namespace console
