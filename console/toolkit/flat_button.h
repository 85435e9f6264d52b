#pragma once
// A flat push button of a fixed size in its own colours, as the pages use for
// their actions (the toolkit's makeButton always writes in white).
#include <QPushButton>

namespace console {

struct FlatButtonStyle {
    QString color;       // background
    QString hoverColor;  // background under the pointer
    QString textColor;
    QFont font;
    QSize size;  // the smallest size; wider when the text needs it
};

class FlatButton : public QPushButton {
    Q_OBJECT
public:
    FlatButton(const QString& text, const FlatButtonStyle& style, QWidget* parent = nullptr);
};

}  // namespace console
