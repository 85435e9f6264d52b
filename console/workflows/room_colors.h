#pragma once
// Colour texts of the room cards: sanitising what the server holds, the
// darker shade of a card's top strip and text colours that read on a card.
#include <QColor>
#include <QString>

namespace console {

/// The card colour of a new room and of a room whose colour is unusable.
inline constexpr const char* defaultRoomColor = "#1565C0";

/// `value` trimmed and prefixed with "#" when it is "#" and six hexadecimal
/// digits after that (letter case kept), otherwise `fallback`.
QString safeHexColor(const QString& value, const QString& fallback = QString::fromLatin1(defaultRoomColor));

/// The smallest contrast ratio of text to its background that reads well (WCAG AA).
inline constexpr double readableContrast = 4.5;

/// The contrast ratio of two colours, 1 to 21 (WCAG relative luminance).
double contrastRatio(const QColor& first, const QColor& second);

/// `preferred` when it reads on `background`; otherwise the nearest lighter
/// shade that does, or, when even white does not, a dark shade of the
/// background itself. The result always has at least `minimum` (at most
/// readableContrast; large text needs only 3).
QColor readableOn(const QColor& background, const QColor& preferred, double minimum = readableContrast);

/// Each channel of "#rrggbb" (any number of leading "#") multiplied by
/// `factor` and truncated, as lower-case "#rrggbb"; "#111111" when unreadable.
QString darken(const QString& color, double factor = 0.7);

}  // namespace console
