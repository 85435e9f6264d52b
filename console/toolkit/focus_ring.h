#pragma once
// The visible focus ring of the console's buttons: one outline that follows
// the button holding the keyboard focus. Buttons style themselves with their
// own style sheets (which beat any application-wide rule), so the ring is a
// frame laid over the button's edge rather than its own border; on the edge
// itself, so no layout margin can clip it.
#include <QAbstractButton>
#include <QFrame>
#include <QObject>
#include <QPointer>

class QApplication;

namespace console {

class FocusRing : public QObject {
    Q_OBJECT
public:
    /// Installs the one ring of `app` (again: nothing happens).
    static void install(QApplication& app);
    /// The installed ring, where one is.
    static FocusRing* instance();

    /// The button the ring is drawn around; null while no button has the keyboard focus.
    QAbstractButton* target() const { return m_target; }
    /// The outline's frame while it is shown (a child of the button's parent).
    QFrame* outline() const { return m_outline; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit FocusRing(QObject* owner);
    void follow(QAbstractButton* button);
    void place();
    void release();

    QPointer<QAbstractButton> m_target;
    QPointer<QFrame> m_outline;  // dies with the parent it is drawn in; made again when needed
};

}  // namespace console
