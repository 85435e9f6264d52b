#pragma once
// The offscreen platform's one screen at a chosen size (its default is
// 800 × 600), so console tests can lay the window out on a laptop's or a
// desktop's screen. Must run before the QApplication is made.
#include <QSize>
#include <QString>

namespace console::test {

/// Where QT_QPA_PLATFORM is unset or plain "offscreen": gives that platform one
/// screen of `size` device pixels; another platform is left alone.
void useOffscreenScreen(QSize size);
/// "1366x768" → 1366 × 768; anything else gives `fallback`.
QSize screenSizeFrom(const QString& text, QSize fallback);

}  // namespace console::test
