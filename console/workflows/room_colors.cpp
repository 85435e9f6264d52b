/*
 * Cleans and darkens colour texts, and picks text colours by measured contrast. readableOn() tries
 * blends from mix() in small steps and returns the first that contrastRatio() accepts, so the
 * result stays as near the starting colour as the steps allow. The functions keep no state.
 */
#include "console/workflows/room_colors.h"

#include <cmath>

namespace console {

namespace {

bool isHexDigit(QChar c) {
    // Compared by range because QChar::isDigit() also accepts digits of other scripts.
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

bool allHexDigits(QStringView text) {
    // Empty text passes, so callers check the length themselves.
    for (QChar c : text)
        if (!isHexDigit(c)) return false;
    return true;
}

double luminance(const QColor& color) {
    const auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    // The weights add up to 1: black gives 0 and white 1, hence the largest ratio of 1.05 / 0.05 =
    // 21.
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

QColor mix(const QColor& from, const QColor& to, double share) {
    const auto channel = [share](int a, int b) { return int(std::lround(a + (b - a) * share)); };
    return QColor(channel(from.red(), to.red()), channel(from.green(), to.green()), channel(from.blue(), to.blue()));
}

}  // namespace

double contrastRatio(const QColor& first, const QColor& second) {
    const double a = luminance(first) + 0.05;
    const double b = luminance(second) + 0.05;
    return a > b ? a / b : b / a;
}

QColor readableOn(const QColor& background, const QColor& preferred, double minimum) {
    constexpr int steps = 20;
    // Step 0 is the preferred colour itself and step 20 is white, each step adding 5 percent. A
    // channel of 100 becomes 107.75, rounded to 108, at step 1.
    for (int step = 0; step <= steps; ++step) {
        const QColor lighter = mix(preferred, Qt::white, double(step) / steps);
        if (contrastRatio(lighter, background) >= minimum) return lighter;
    }
    // Too light a card for light text: a dark shade of the card, as dark as it
    // must be. Black reads on any colour on which white does not.
    for (int step = steps / 2; step < steps; ++step) {
        const QColor darker = mix(background, Qt::black, double(step) / steps);
        if (contrastRatio(darker, background) >= minimum) return darker;
    }
    // White failing at 4.5 means the background's luminance plus 0.05 exceeds 1.05 / 4.5 = 0.233,
    // so black reaches more than 0.233 / 0.05 = 4.66.
    return Qt::black;
}

QString safeHexColor(const QString& value, const QString& fallback) {
    QString color = value.trimmed();
    if (color.isEmpty()) return fallback;
    if (!color.startsWith(u'#')) color.prepend(u'#');
    // "1565C0" has gained its "#" and passes; the short form "#fff" gives the fallback, which is
    // returned unchecked.
    if (color.size() != 7 || !allHexDigits(QStringView(color).mid(1))) return fallback;
    return color;
}

QString darken(const QString& color, double factor) {
    QStringView digits(color);
    while (digits.startsWith(u'#')) digits = digits.mid(1);
    // Digits after the sixth are ignored.
    if (digits.size() < 6 || !allHexDigits(digits.left(6))) return QStringLiteral("#111111");
    QString result = QStringLiteral("#");
    for (int channel = 0; channel < 3; ++channel) {
        const int value = digits.mid(channel * 2, 2).toInt(nullptr, 16);
        // With 0.7, "#1565C0" has channels 21, 101 and 192, which become 14, 70 and 134:
        // "#0e4686". A factor from 0 to 1 keeps each channel within two digits.
        const int darker = static_cast<int>(value * factor);  // truncates toward zero
        result += QStringLiteral("%1").arg(darker, 2, 16, QLatin1Char('0'));
    }
    return result;
}

}  // namespace console
