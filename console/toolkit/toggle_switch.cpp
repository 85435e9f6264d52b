/*
 * Paints a checkable button as a track with a knob at one end, and adds key handling to what the
 * base class does with the mouse. The on/off state is kept in QAbstractButton; painting only reads
 * it, so a click, a key and a setChecked() call all show through the same repaint.
 */
#include "console/toolkit/toggle_switch.h"

#include <QKeyEvent>
#include <QPainter>

namespace console {

namespace {

const QColor OFF_TRACK{"#4a4a4a"};
const QColor KNOB{"#f0f0f0"};
constexpr int KNOB_INSET = 3;

}  // namespace

ToggleSwitch::ToggleSwitch(const QColor& onColor, QWidget* parent) : QAbstractButton(parent), m_onColor(onColor) {
    setCheckable(true);
    setAttribute(Qt::WA_Hover);  // repaint when the pointer enters or leaves
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ToggleSwitch::sizeHint() const { return {44, 24}; }

void ToggleSwitch::keyPressEvent(QKeyEvent* event) {
    // The base class answers Space (on release); Return and Enter click at once,
    // as a push button's do.
    const bool confirmKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (confirmKey && event->modifiers() == Qt::NoModifier) {
        // Holding the key flips the switch once: the repeats are accepted without a click, so they
        // do not travel on to the parent either.
        if (!event->isAutoRepeat()) click();
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The half-pixel inset keeps the smoothed edge inside the widget; at 44 x 24 the track is 43 x
    // 23.
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = track.height() / 2;
    QColor trackColor = isChecked() ? m_onColor : OFF_TRACK;
    if (underMouse()) trackColor = trackColor.lighter(112);
    painter.setBrush(trackColor);
    painter.drawRoundedRect(track, radius, radius);

    // At that size the knob is 23 - 6 = 17 wide and starts at x 3.5 when off, at 43.5 - 3 - 17 =
    // 23.5 when on.
    const qreal knob = track.height() - 2 * KNOB_INSET;
    const qreal x = isChecked() ? track.right() - KNOB_INSET - knob : track.left() + KNOB_INSET;
    painter.setBrush(KNOB);
    painter.drawEllipse(QRectF(x, track.top() + KNOB_INSET, knob, knob));
}

}  // namespace console
