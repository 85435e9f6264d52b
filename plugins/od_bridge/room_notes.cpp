/*
 * Composes the short text shown for a room from its appointments of the day. room_note picks at
 * most two appointments by scanning the list from its end and from its start, so the list must be
 * in time order. Each pick becomes a line made of patient label, time, shortened procedure and
 * provider. Completed appointments are neither in the chair nor waiting, and appear only when
 * auto-clear is off.
 */
#include "plugins/od_bridge/room_notes.h"

#include "server/common/text.h"

namespace od_bridge_plugin {

namespace {

constexpr std::size_t PROCEDURE_LIMIT = 24;

std::string first_characters(const std::string& s, std::size_t n) {
    // Valid UTF-8 is cut by code points, so no character is split; other text can only be cut by
    // bytes.
    if (!bw::text::is_valid_utf8(s)) return s.substr(0, n);
    return bw::text::first_code_points(s, n);
}

// "A." from "alice"; empty for an empty name.
std::string initial(const std::string& name) {
    const std::string trimmed = bw::text::trim(name);
    // An empty name gives no lone dot, so a patient with only a last name gets "S.".
    if (trimmed.empty()) return {};
    return bw::text::to_upper(first_characters(trimmed, 1)) + ".";
}

bool in_chair(const scheduled_appointment& a) { return a.seated && a.apt_status != APT_COMPLETE; }
bool waiting(const scheduled_appointment& a) { return !a.seated && a.apt_status != APT_COMPLETE; }

// The scan runs backwards, so if an earlier patient is still marked as seated, the later one wins.
// The pointer leads into day and is valid only while that vector is unchanged.
const scheduled_appointment* last_where(const std::vector<scheduled_appointment>& day,
                                        bool (*pick)(const scheduled_appointment&)) {
    for (auto it = day.rbegin(); it != day.rend(); ++it)
        if (pick(*it)) return &*it;
    return nullptr;
}

const scheduled_appointment* first_where(const std::vector<scheduled_appointment>& day,
                                         bool (*pick)(const scheduled_appointment&)) {
    for (const auto& a : day)
        if (pick(a)) return &a;
    return nullptr;
}

// The first `limit` characters of a procedure, ended at a word when cut.
std::string short_procedure(const std::string& procedure) {
    const std::string cut = first_characters(procedure, PROCEDURE_LIMIT);
    // The cut is a prefix, so equal byte sizes mean nothing was removed and no word needs
    // dropping.
    if (cut.size() == procedure.size()) return bw::text::trim(cut);
    const auto space = cut.find_last_of(' ');
    // "Comprehensive exam, 2BW, cleaning" is cut to "Comprehensive exam, 2BW,"; dropping from the
    // last space and then the comma leaves "Comprehensive exam". A single word longer than the
    // limit has no space and stays cut in mid-word.
    std::string words = space == std::string::npos ? cut : cut.substr(0, space);
    while (!words.empty() && (words.back() == ',' || words.back() == ';' || words.back() == ' ')) words.pop_back();
    return bw::text::trim(words);
}

}  // namespace

std::string patient_label(const scheduled_appointment& a, bool full_names) {
    // The outer trim removes the joining space when one of the names is empty.
    if (full_names) return bw::text::trim(bw::text::trim(a.fname) + " " + bw::text::trim(a.lname));
    const std::string initials = initial(a.fname) + initial(a.lname);
    return initials.empty() ? "Patient" : initials;
}

std::string appointment_line(const scheduled_appointment& a, const note_style& style, bool with_procedure) {
    std::string line = patient_label(a, style.full_names) + " " + a.time;
    const std::string procedure = short_procedure(a.procedure);
    if (with_procedure && !procedure.empty()) line += " " + procedure;
    if (style.show_provider && !a.provider.empty()) line += " (" + a.provider + ")";
    return line;
}

std::string room_note(const std::vector<scheduled_appointment>& day, const note_style& style) {
    const scheduled_appointment* chair = last_where(day, in_chair);
    if (!chair && !style.auto_clear_on_complete)
        chair = last_where(day, [](const scheduled_appointment& a) { return a.apt_status == APT_COMPLETE; });
    // Scanning from the start, this also finds an overdue patient whose time lies before that of
    // the one in the chair.
    const scheduled_appointment* next = first_where(day, waiting);
    std::string note;
    if (chair) note = appointment_line(*chair, style);
    // With both present the result is like "A.S. 09:00 Ex (DOC1)", then "Next: B.T. 10:00 (DOC2)"
    // on a second line; with nobody in the chair, the procedure is kept.
    if (next) note += (chair ? "\nNext: " : "Next: ") + appointment_line(*next, style, !chair);
    return note;
}

}  // namespace od_bridge_plugin
