#pragma once
// What a room's note says about its part of the schedule.
#include "plugins/od_bridge/schedule_reader.h"

#include <string>
#include <vector>

namespace od_bridge_plugin {

/// How notes are written.
struct note_style {
    bool full_names = false;     // else initials: screens in operatories face other patients
    bool show_provider = true;
    bool auto_clear_on_complete = true;
};

/// "A.S." from Alice Smith; the full name when `full_names`.
std::string patient_label(const scheduled_appointment& a, bool full_names);

/// One appointment: "A.S. 09:00 Ex, 2BW (DOC1)"; the procedure cut to at
/// most 24 characters, at a word (left out unless `with_procedure`), the
/// provider only when `show_provider`.
std::string appointment_line(const scheduled_appointment& a, const note_style& style, bool with_procedure = true);

/// The note of one room from its appointments in time order: a first line
/// for the appointment in the chair (seated and not complete; with
/// auto-clear off, else the last completed one) and a line "Next: ..." for
/// the first appointment neither seated nor complete, without its procedure
/// when both lines are there (tiles show two lines). Empty when neither.
std::string room_note(const std::vector<scheduled_appointment>& day, const note_style& style);

}  // namespace od_bridge_plugin
