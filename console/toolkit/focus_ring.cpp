/*
 * An event filter on the whole application moves a single outline from button to button with the
 * keyboard focus. Gaining focus leads to follow(), which makes the frame if needed, positions it
 * through place() and shows it. Moving or resizing the target calls place() again, and losing
 * focus, hiding or disabling it ends in release(). The filter only observes: it returns false, so
 * the events go on to their widgets.
 */
#include "console/toolkit/focus_ring.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFocusEvent>

namespace console {

namespace {

// The application owns the ring; this pointer turns null when the ring is destroyed with it.
QPointer<FocusRing> installed;

}  // namespace

void FocusRing::install(QApplication& app) {
    if (installed) return;
    installed = new FocusRing(&app);
    app.installEventFilter(installed);
}

FocusRing* FocusRing::instance() { return installed; }

FocusRing::FocusRing(QObject* owner) : QObject(owner) {}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::FocusIn:
            if (auto* button = qobject_cast<QAbstractButton*>(watched)) {
                // A mouse click shows where it pressed already; the ring is for the keyboard.
                if (static_cast<QFocusEvent*>(event)->reason() == Qt::MouseFocusReason)
                    release();
                else
                    follow(button);
            }
            break;
        case QEvent::FocusOut:
            if (watched == m_target) release();
            break;
        case QEvent::Move:
        case QEvent::Resize:
            if (watched == m_target) place();
            break;
        case QEvent::Hide:
        case QEvent::EnabledChange:
            // EnabledChange is sent for enabling as well, so the button's present state decides.
            if (watched == m_target && (!m_target->isVisible() || !m_target->isEnabled())) release();
            break;
        default: break;
    }
    return false;
}

void FocusRing::follow(QAbstractButton* button) {
    QWidget* parent = button->parentWidget();
    if (!parent) return release();  // a window of its own: nothing to draw on
    m_target = button;
    // The frame is a sibling of the button, which lets place() use the button's geometry
    // unchanged; a button in another parent therefore needs a new frame.
    if (!m_outline || m_outline->parentWidget() != parent) {
        delete m_outline;
        m_outline = new QFrame(parent);
        m_outline->setObjectName(QStringLiteral("focusRing"));
        // The frame covers the whole button, so clicks have to pass through it.
        m_outline->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_outline->setFocusPolicy(Qt::NoFocus);
        // Light blue: reads on the dark and on the coloured buttons alike.
        m_outline->setStyleSheet(QStringLiteral("QFrame#focusRing { background: transparent;"
                                                " border: 2px solid #90caf9; border-radius: 8px; }"));
    }
    place();
    m_outline->show();
}

void FocusRing::place() {
    if (!m_target || !m_outline || m_outline->parentWidget() != m_target->parentWidget()) return;
    m_outline->setGeometry(m_target->geometry());
    m_outline->raise();
}

void FocusRing::release() {
    m_target = nullptr;
    if (m_outline) m_outline->hide();
}

}  // namespace console
