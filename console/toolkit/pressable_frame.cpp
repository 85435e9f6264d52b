#include "console/toolkit/pressable_frame.h"

#include <QMouseEvent>

namespace console {

PressableFrame::PressableFrame(QWidget* parent) : QFrame(parent) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);  // for the :hover rules of the style sheets
}

void PressableFrame::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QFrame::mousePressEvent(event);
    event->accept();
    emit pressed();
}

}  // namespace console
