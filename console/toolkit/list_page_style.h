#pragma once
// Labels and flat buttons in the console's style, as the devices and users
// pages draw them: explicit colours from the palette, transparent backgrounds.
#include <QFont>
#include <QString>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace console {

/// A column of a list page: its title and width in pixels.
struct ListColumn {
    const char* title;
    int width;
};

struct ButtonLook {
    QString background;
    QString hover;
    QString text;
    QFont font;
    int width = 0;   // 0: as wide as its text
    int height = 0;  // 0: as high as its text
};

class ListPageStyle {
public:
    /// A flat button with `look`, corner radius 6, pointing-hand cursor.
    static QPushButton* button(const QString& text, const ButtonLook& look, QWidget* parent = nullptr);
    /// A plain-text label in `font` and `color` on a transparent background.
    static QLabel* label(const QString& text, const QFont& font, const QString& color, QWidget* parent = nullptr);
    /// Changes a label's text colour.
    static void setColor(QLabel* label, const QString& color);
    /// A 1-pixel rule in the border colour.
    static QWidget* rule(QWidget* parent = nullptr);
    /// A new, empty container of list rows; showRows() puts it in place of the shown one.
    static QVBoxLayout* newRows();
    /// Shows `rows` in `area`, replacing the rows shown before; every row appears at once.
    static void showRows(QScrollArea* area, QVBoxLayout* rows);
};

}  // namespace console
