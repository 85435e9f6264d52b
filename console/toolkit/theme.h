#pragma once
// The console's dark theme: Fusion style, a dark palette and one style sheet
// built from the palette C.
class QApplication;

namespace console {

/// Applies the theme and the default font (FB) to the whole application.
void applyTheme(QApplication& app);

}  // namespace console
