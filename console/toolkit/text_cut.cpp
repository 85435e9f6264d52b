/*
 * Counts UTF-16 units up to the wanted character, taking a surrogate pair as one, and cuts there.
 */
#include "console/toolkit/text_cut.h"

namespace console {

QString firstCharacters(const QString& text, int count) {
    int units = 0;
    for (int seen = 0; seen < count && units < text.size(); ++seen)
        units += (text.at(units).isHighSurrogate() && units + 1 < text.size()) ? 2 : 1;
    return text.left(units);
}

}  // namespace console
