/*
 * Turns one JSON device entry, or the whole list, into the texts, colours, sort order and keys
 * that a device table needs. The functions keep no state and can be called in any order. Text
 * fields are read through entryText(), which gives an empty string for a missing, null or non-text
 * value, so its callers need only test for emptiness.
 */
#include "console/panels/device_presentation.h"

#include "console/toolkit/palette.h"

#include <QDateTime>
#include <QStringList>

#include <cmath>

namespace console {

DeviceStatusStyle deviceStatusStyle(const QString& status) {
    if (status == QLatin1String("warning"))
        return {QStringLiteral("◑"), QStringLiteral("No Response"), QStringLiteral("#FB8C00"), QStringLiteral("#1a1200")};
    if (status == QLatin1String("offline"))
        return {QStringLiteral("○"), QStringLiteral("Offline"), QStringLiteral("#E53935"), QStringLiteral("#1a0000")};
    DeviceStatusStyle online{QStringLiteral("●"), QStringLiteral("Online"), QStringLiteral("#E0E0E0"), QString()};
    // An entry without a status is an online row; an unknown status gets the online tint.
    if (!status.isEmpty() && status != QLatin1String("online")) online.tint = QStringLiteral("#0a1a0a");
    return online;
}

QString deviceStatusText(const DeviceStatusStyle& style) { return style.symbol + QStringLiteral("  ") + style.text; }

LatencyCell latencyCell(const json& latencyMs) {
    if (!latencyMs.is_number() || latencyMs.get<double>() == 0.0) return {QStringLiteral("—"), QString::fromLatin1(C::text2)};
    const double ms = latencyMs.get<double>();
    // The bounds apply to the unrounded value: 49.6 reads "50 ms" but still gets the success
    // colour, and exactly 150 gets the danger colour.
    const char* color = ms < 50 ? C::success : ms < 150 ? C::warning : C::danger;
    return {QString::number(std::llround(ms)) + QStringLiteral(" ms"), QString::fromLatin1(color)};
}

QString lastSeenText(const QString& lastSeen) {
    // The server writes UTC with its offset; the administrator reads the PC's own clock.
    const QDateTime at = QDateTime::fromString(lastSeen, Qt::ISODate);
    // Text without an offset parses as local time and is not converted: "2026-12-21T03:00:00" goes
    // on to the cut below and gives "03:00:00". With "+00:00" at its end it gives "04:00:00" on a
    // PC one hour ahead of UTC.
    if (at.isValid() && at.timeSpec() != Qt::LocalTime) return at.toLocalTime().toString(QStringLiteral("HH:mm:ss"));
    if (lastSeen.size() > 11) return lastSeen.mid(11, 8);
    return lastSeen;
}

bool deviceSortsBefore(const json& a, const json& b) {
    // An entry without a room compares as empty text and comes first. Two entries equal in room
    // and name give false both ways round, as a sort needs.
    const int byRoom = QString::compare(entryText(a, "room_name"), entryText(b, "room_name"), Qt::CaseInsensitive);
    if (byRoom != 0) return byRoom < 0;
    return QString::compare(deviceDisplayName(a), deviceDisplayName(b), Qt::CaseInsensitive) < 0;
}

QString deviceKey(const json& entry) {
    const QString deviceId = entryText(entry, "device_id");
    // The prefixes keep device id 7 apart from connection id 7.
    if (!deviceId.isEmpty()) return QStringLiteral("device:") + deviceId;
    const auto id = entry.is_object() ? entry.find("id") : entry.end();
    return QStringLiteral("connection:") + (id != entry.end() ? QString::fromStdString(id->dump()) : QString());
}

QString entryText(const json& entry, const char* key) {
    if (!entry.is_object()) return {};
    const auto it = entry.find(key);
    if (it == entry.end() || !it->is_string()) return {};
    return QString::fromStdString(it->get<std::string>());
}

QString deviceDisplayName(const json& entry) {
    QString name = entryText(entry, "device_name");
    if (name.isEmpty()) name = entryText(entry, "ip");
    if (name.isEmpty()) name = QStringLiteral("Unknown");
    return name;
}

QString deviceSummary(const json& devices) {
    if (!devices.is_array() || devices.empty()) return QStringLiteral("0 devices");
    const int count = static_cast<int>(devices.size());
    int online = 0, warning = 0, offline = 0;
    for (const auto& entry : devices) {
        const QString status = entryText(entry, "status");
        // Each comparison adds 0 or 1. An entry with another status, or none, counts in the total
        // only.
        online += status == QLatin1String("online");
        warning += status == QLatin1String("warning");
        offline += status == QLatin1String("offline");
    }
    QStringList pieces{QString::number(count) + (count == 1 ? QStringLiteral(" device") : QStringLiteral(" devices"))};
    // The two leading blanks of a piece and the two of the join make four between pieces; a count
    // of zero is left out.
    if (online > 0) pieces << QStringLiteral("  ●  %1 online").arg(online);
    if (warning > 0) pieces << QStringLiteral("  ◑  %1 warning").arg(warning);
    if (offline > 0) pieces << QStringLiteral("  ○  %1 offline").arg(offline);
    return pieces.join(QStringLiteral("  "));
}

}  // namespace console
