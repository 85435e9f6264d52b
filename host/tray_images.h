#pragma once
// The tray's two images: the normal icon and the red one it blinks with.
#include <QImage>
#include <QString>

namespace host {

/// assets/server_icon.png (else assets/logo.png) under `resourceDir`, scaled to
/// `size`; a dark grey square (30, 30, 30) when neither exists.
QImage makeIconImage(int size, const QString& resourceDir);

/// assets/server_icon_red.png under `resourceDir` when present; otherwise a red
/// rounded square with a light outline and a white "BW".
QImage makeRedIcon(int size, const QString& resourceDir);

/// The drawn red image alone (used when no red asset exists).
QImage drawRedIcon(int size);

}  // namespace host
