#pragma once
// The form pieces shared by the room dialog and the alert type editor.
#include <QFont>
#include <QSize>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace console {

/// A fixed-size flat button: `background`, `hover` on hover, `textColor` text;
/// Return and Space press it.
QPushButton* editorButton(const QString& text, QSize size, const QString& background, const QString& hover,
                          const QString& textColor, const QFont& font, QWidget* parent);
/// A form caption in FM, C::text2.
QLabel* editorCaption(const QString& text, QWidget* parent);
/// A dark single-line text field `height` pixels high with `placeholder`.
QLineEdit* editorField(const QString& placeholder, int height, QWidget* parent);
/// A dialog or card heading in FH, C::accent.
QLabel* editorHeading(const QString& text, QWidget* parent);
/// The style of a colour swatch frame named `objectName`.
QString swatchStyle(const QString& objectName, const QString& color);

}  // namespace console
