#pragma once
// Where the administration window goes on a screen: its usual size where that
// fits, smaller where the screen is smaller, and a remembered place kept on it.
#include <QRect>
#include <QSize>

namespace console {

class WindowFit {
public:
    static constexpr QSize usualSize{1180, 760};
    static constexpr QSize smallestSize{960, 620};
    /// Room that the window's frame and title bar take outside its client area.
    static constexpr QSize frameAllowance{16, 40};

    /// The largest client area that fits in `available` with its frame.
    static QSize room(const QRect& available);
    /// The smallest size the user may drag the window to on that screen.
    static QSize minimumFor(const QRect& available);
    /// The usual size (or what fits), centred in `available`.
    static QRect initialFor(const QRect& available);
    /// A remembered geometry made to fit: shrunk to the room, moved fully inside.
    static QRect clamped(const QRect& saved, const QRect& available);
};

}  // namespace console
