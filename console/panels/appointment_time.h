#pragma once
// The Time cell of the schedule: an appointment's wall-clock time in 12-hour form.
#include <QString>

namespace console {

/// `aptDatetime` read as ISO 8601 ("T" or a blank between date and time,
/// optional seconds, fraction and offset, "Z", or a date alone for midnight)
/// shows its hour and minute as written, e.g. "1:05 PM". Text that cannot be
/// read shows characters 12–16 when longer than 16, else unchanged.
QString appointmentTimeText(const QString& aptDatetime);

}  // namespace console
