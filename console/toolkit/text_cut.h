#pragma once
// Cutting texts for display by characters (code points), never inside one.
#include <QString>

namespace console {

/// The first `count` characters of `text`.
QString firstCharacters(const QString& text, int count);

}  // namespace console
