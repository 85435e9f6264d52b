#pragma once
// The console's dark theme: Fusion style, a dark palette, one style sheet
// built from the palette C, and the focus ring of the buttons.
class QApplication;

namespace console {

/// Applies the theme, the default font (FB) and the focus ring to the whole application.
void applyTheme(QApplication& app);

}  // namespace console
