#pragma once
// The console's colour palette, used by every page by name (C::bg, C::card, ...).

namespace console::C {

inline constexpr const char* bg = "#111111";       // window and page background
inline constexpr const char* card = "#1e1e1e";     // cards, even table rows
inline constexpr const char* panel = "#252525";    // table headers, odd table rows
inline constexpr const char* sidebar = "#161616";  // sidebar background
inline constexpr const char* accent = "#c8c8c8";   // card headings, sidebar and neutral button text
inline constexpr const char* accent2 = "#e8e8e8";  // table header text, values
inline constexpr const char* hover = "#333333";    // hover colour, neutral buttons
inline constexpr const char* active = "#2a2a2a";   // the selected sidebar button
inline constexpr const char* danger = "#e53935";   // stop, offline, errors
inline constexpr const char* success = "#43a047";  // running, success
inline constexpr const char* warning = "#fb8c00";  // warnings
inline constexpr const char* info = "#1565C0";     // primary buttons
inline constexpr const char* border = "#303030";   // borders and 1-pixel rules
inline constexpr const char* text = "#f0f0f0";     // titles and main text
inline constexpr const char* text2 = "#888888";    // secondary text

}  // namespace console::C
