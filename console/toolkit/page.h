#pragma once
// The contract every console page follows: a frame in C::bg placed in the
// window's content area, with the common header (title in FT, 1-pixel rule)
// and a body layout below it with 28-pixel side margins.
#include <QFrame>
#include <QString>

class QHBoxLayout;
class QVBoxLayout;

namespace console {

class Page : public QFrame {
    Q_OBJECT
public:
    Page(QWidget* contentArea, const QString& title);

    /// Called by the shell every time the page is shown; must return at once.
    virtual void refresh() {}

protected:
    /// The header row: the title at the left; a page adds its buttons at the right.
    QHBoxLayout* header() const { return m_header; }
    /// Where the page puts its widgets, below the header's rule.
    QVBoxLayout* body() const { return m_body; }

private:
    QHBoxLayout* m_header = nullptr;
    QVBoxLayout* m_body = nullptr;
};

}  // namespace console
