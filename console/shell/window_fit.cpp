/*
 * Computes window rectangles from a screen's available area. room() takes off the frame, the
 * smallest and the usual size are capped by that room, and a centred starting rectangle goes
 * through the same clamped() step as a remembered one.
 */
#include "console/shell/window_fit.h"

#include <algorithm>

namespace console {

QSize WindowFit::room(const QRect& available) {
    return (available.size() - frameAllowance).expandedTo(QSize(1, 1));
}

QSize WindowFit::minimumFor(const QRect& available) { return smallestSize.boundedTo(room(available)); }

QRect WindowFit::initialFor(const QRect& available) {
    QRect window(QPoint(0, 0), usualSize.boundedTo(room(available)));
    window.moveCenter(available.center());
    return clamped(window, available);
}

QRect WindowFit::clamped(const QRect& saved, const QRect& available) {
    const QSize size = saved.size().expandedTo(minimumFor(available)).boundedTo(room(available));
    // The client area's top left; the frame's title bar sits above it.
    const int titleBar = frameAllowance.height() - frameAllowance.width() / 2;
    const int left = available.left() + frameAllowance.width() / 2;
    const int top = available.top() + titleBar;
    // right() is the last pixel inside, hence the + 1: with pixels 0 to 1919 and width 1180, left
    // is at most 1919 - 8 - 1180 + 1 = 732.
    const int right = available.right() - frameAllowance.width() / 2 - size.width() + 1;
    const int bottom = available.bottom() - frameAllowance.width() / 2 - size.height() + 1;
    // std::clamp needs low <= high; on a tiny area the top left corner wins.
    return QRect(QPoint(std::clamp(saved.left(), left, std::max(left, right)),
                        std::clamp(saved.top(), top, std::max(top, bottom))),
                 size);
}

}  // namespace console
