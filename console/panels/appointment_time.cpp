/*
 * Turns timestamp text into a 12-hour clock text, checking the range of each part and cutting the
 * time straight out of the text when it cannot be read.
 */
#include "console/panels/appointment_time.h"

#include <QDate>
#include <QRegularExpression>

#include <optional>

namespace console {

namespace {

struct WallTime {
    int hour = 0;
    int minute = 0;
};

// The pattern fixes the shape, so "+05:30" and "+0530" both give 5 and 30. The offset is only
// checked; it does not shift the time.
bool validOffset(const QString& offset) {
    if (offset.isEmpty() || offset == QLatin1String("Z")) return true;
    const int hours = offset.mid(1, 2).toInt();
    const int minutes = offset.right(2).toInt();
    return hours < 24 && minutes < 60;
}

std::optional<WallTime> readIso(const QString& text) {
    static const QRegularExpression iso(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,]\d{1,6})?)?(Z|[+-]\d{2}:?\d{2})?)?$)"));
    const auto m = iso.match(text);
    if (!m.hasMatch()) return std::nullopt;
    if (!QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()).isValid()) return std::nullopt;
    // A date alone has no hour group and reads as midnight, shown as "12:00 AM".
    if (!m.hasCaptured(4)) return WallTime{};
    const WallTime t{m.captured(4).toInt(), m.captured(5).toInt()};
    const int seconds = m.hasCaptured(6) ? m.captured(6).toInt() : 0;
    if (t.hour > 23 || t.minute > 59 || seconds > 59 || !validOffset(m.captured(7))) return std::nullopt;
    return t;
}

QString twelveHour(WallTime t) {
    // Hours 0 and 12 both show as 12: 0:05 gives "12:05 AM", 13:05 gives "1:05 PM".
    const int hour = t.hour % 12 == 0 ? 12 : t.hour % 12;
    return QStringLiteral("%1:%2 %3")
        .arg(hour)
        .arg(t.minute, 2, 10, QLatin1Char('0'))
        .arg(t.hour < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

}  // namespace

QString appointmentTimeText(const QString& aptDatetime) {
    if (const auto t = readIso(aptDatetime)) return twelveHour(*t);
    // "2026-02-30T09:15:00" is no real date, yet its 19 characters still give "09:15".
    if (aptDatetime.size() > 16) return aptDatetime.mid(11, 5);
    return aptDatetime;
}

}  // namespace console
