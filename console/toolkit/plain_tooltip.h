#pragma once
// Tooltips guess whether their text is HTML; text that people typed must
// never be read as markup.
#include <QString>

namespace console {

/// `text` as a tooltip that shows exactly these characters.
QString plainToolTip(const QString& text);

}  // namespace console
