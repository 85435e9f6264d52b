#pragma once
// A frame that reports a press of the primary mouse button anywhere on it,
// its child labels included (labels pass presses on to their parent).
#include <QFrame>

namespace console {

class PressableFrame : public QFrame {
    Q_OBJECT
public:
    explicit PressableFrame(QWidget* parent = nullptr);

signals:
    void pressed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

}  // namespace console
