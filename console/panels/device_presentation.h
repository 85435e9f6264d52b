#pragma once
// How one device entry of the server's device list reads on the devices page:
// the status table, the latency and last-seen cells, the name and the summary line.
#include <QString>

#include <nlohmann/json.hpp>

namespace console {

using json = nlohmann::ordered_json;

/// The presentation of a device status: symbol, text, colour and row tint.
struct DeviceStatusStyle {
    QString symbol;
    QString text;
    QString color;
    QString tint;  // row background; empty for "online" rows, which alternate
};

/// The style of `status`: "online", "warning" or "offline"; anything else
/// draws as "online" on that entry's tint ("#0a1a0a").
DeviceStatusStyle deviceStatusStyle(const QString& status);
/// The status text of a row: symbol, two blanks, text.
QString deviceStatusText(const DeviceStatusStyle& style);

/// Text and colour of a latency cell.
struct LatencyCell {
    QString text;
    QString color;
};

/// "—" in grey for null or 0; else the rounded value + " ms", coloured by the unrounded value.
LatencyCell latencyCell(const json& latencyMs);
/// The time of day of an ISO timestamp in local time, HH:MM:SS; for text that
/// is no timestamp with an offset, its characters 12 to 19, or all of it when short.
QString lastSeenText(const QString& lastSeen);
/// The table's order: by room, then by name, ignoring case.
bool deviceSortsBefore(const json& a, const json& b);
/// What a row is known by across refreshes: the device id, or for a screen
/// that never registered its connection id.
QString deviceKey(const json& entry);
/// `device_name`, or when empty `ip`, or "Unknown".
QString deviceDisplayName(const json& entry);
/// A text field of an entry; empty when absent or not text.
QString entryText(const json& entry, const char* key);

/// The summary line of a device list, e.g. "3 devices    ●  2 online    ○  1 offline".
QString deviceSummary(const json& devices);

}  // namespace console
