#pragma once
// The console's font table: "Segoe UI", or the platform's sans where it is missing.
#include <QFont>

namespace console {

/// A "Segoe UI" font (platform sans fallback) of `points` size.
QFont uiFont(int points, bool bold = false);
/// A monospaced font ("Consolas", platform fixed fallback).
QFont monoFont(int points);

inline QFont FT() { return uiFont(22, true); }   // page titles
inline QFont FH() { return uiFont(14, true); }   // card and dialog headings
inline QFont FB() { return uiFont(12); }         // body text, most buttons, sidebar buttons
inline QFont FS() { return uiFont(10); }         // small and secondary text, small buttons
inline QFont FM() { return uiFont(11); }         // form captions, status texts

}  // namespace console
