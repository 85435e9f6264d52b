#pragma once
// The contract every console page follows: a frame in C::bg placed in the
// window's content area, with the common header (title in FT, 1-pixel rule)
// and a body layout below it with 28-pixel side margins.
#include <QFrame>
#include <QString>

class QVBoxLayout;

namespace console {

class Page : public QFrame {
    Q_OBJECT
public:
    Page(QWidget* contentArea, const QString& title);

    /// Called by the shell every time the page is shown; must return at once.
    virtual void refresh() {}

protected:
    /// Where the page puts its widgets, below the header.
    QVBoxLayout* body() const { return m_body; }

private:
    QVBoxLayout* m_body = nullptr;
};

}  // namespace console
