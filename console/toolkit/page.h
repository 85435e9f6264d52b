#pragma once
// The contract every console page follows: a frame in C::bg placed in the
// window's content area, with the common header (title in FT, 1-pixel rule)
// and a body layout below it with 28-pixel side margins.
#include <QFrame>
#include <QPointer>
#include <QString>

class QHBoxLayout;
class QSpacerItem;
class QVBoxLayout;

namespace console {

class Page : public QFrame {
    Q_OBJECT
public:
    Page(QWidget* contentArea, const QString& title);

    /// Called by the shell every time the page is shown; must return at once.
    virtual void refresh() {}

    /// The control that takes the keyboard focus when the page is opened from
    /// the keyboard or a rebuild removes the focused control; absent: the page.
    QWidget* primaryControl() const { return m_primary; }
    /// Gives the keyboard focus to the primary control (the page itself without one).
    void focusPrimaryControl();
    /// Call before a page removes `leaving` (rows it rebuilds): when the window's
    /// focus is inside it, the focus goes to that page's primary control instead
    /// of falling to the window's next control (the shell's Restart / Stop).
    static void keepFocusFrom(QWidget* leaving);

    /// Space above and below the header's rule unless a page sets its own.
    static constexpr int defaultSpaceAboveRule = 12;
    static constexpr int defaultSpaceBelowRule = 16;

protected:
    void setPrimaryControl(QWidget* control) { m_primary = control; }
    /// The header row: the title at the left; a page adds its buttons at the right.
    QHBoxLayout* header() const { return m_header; }
    /// Puts `widget` under the header row and above the rule (a subtitle or a
    /// hint), below any added before it.
    void addBelowHeader(QWidget* widget);
    /// The space in pixels between what is above the rule and the rule, and
    /// between the rule and the body.
    void setRuleSpacing(int above, int below);
    /// Where the page puts its widgets, below the header's rule.
    QVBoxLayout* body() const { return m_body; }

private:
    QVBoxLayout* m_outer = nullptr;
    QHBoxLayout* m_header = nullptr;
    QVBoxLayout* m_belowHeader = nullptr;
    QSpacerItem* m_aboveRule = nullptr;
    QSpacerItem* m_belowRule = nullptr;
    QVBoxLayout* m_body = nullptr;
    QPointer<QWidget> m_primary;
};

}  // namespace console
