#include "console/toolkit/plain_tooltip.h"

namespace console {

// A tooltip is rich text when it looks like markup: say so, and escape the rest.
QString plainToolTip(const QString& text) { return QStringLiteral("<p>%1</p>").arg(text.toHtmlEscaped()); }

}  // namespace console
