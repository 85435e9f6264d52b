#pragma once
// Colour texts of the room cards: sanitising what the server holds and the
// darker shade of a card's top strip.
#include <QString>

namespace console {

/// The card colour of a new room and of a room whose colour is unusable.
inline constexpr const char* defaultRoomColor = "#1565C0";

/// `value` trimmed and prefixed with "#" when it is "#" and six hexadecimal
/// digits after that (letter case kept), otherwise `fallback`.
QString safeHexColor(const QString& value, const QString& fallback = QString::fromLatin1(defaultRoomColor));

/// Each channel of "#rrggbb" (any number of leading "#") multiplied by
/// `factor` and truncated, as lower-case "#rrggbb"; "#111111" when unreadable.
QString darken(const QString& color, double factor = 0.7);

}  // namespace console
