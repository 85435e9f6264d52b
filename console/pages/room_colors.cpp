/*
 * Turns colour text into something the room cards can use: one function accepts or replaces a
 * stored value, the other computes a darker shade. Neither reports an error, since unusable text
 * simply yields a substitute colour.
 */
#include "console/pages/room_colors.h"

namespace console {

namespace {

bool isHexDigit(QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

bool allHexDigits(QStringView text) {
    for (QChar c : text)
        if (!isHexDigit(c)) return false;
    return true;
}

}  // namespace

QString safeHexColor(const QString& value, const QString& fallback) {
    QString color = value.trimmed();
    if (color.isEmpty()) return fallback;
    if (!color.startsWith(u'#')) color.prepend(u'#');
    // Seven characters are the "#" and six digits, so "#abc" gives the fallback.
    if (color.size() != 7 || !allHexDigits(QStringView(color).mid(1))) return fallback;
    return color;
}

QString darken(const QString& color, double factor) {
    QStringView digits(color);
    while (digits.startsWith(u'#')) digits = digits.mid(1);
    // Text after the sixth digit is ignored, as in "#1565C0ff".
    if (digits.size() < 6 || !allHexDigits(digits.left(6))) return QStringLiteral("#111111");
    QString result = QStringLiteral("#");
    for (int channel = 0; channel < 3; ++channel) {
        const int value = digits.mid(channel * 2, 2).toInt(nullptr, 16);
        // With 0.7, 0x15 is 21, becomes 14.7, then 14, written "0e".
        const int darker = static_cast<int>(value * factor);  // truncates toward zero
        result += QStringLiteral("%1").arg(darker, 2, 16, QLatin1Char('0'));
    }
    return result;
}

}  // namespace console
