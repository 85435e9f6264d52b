#pragma once
// An on/off switch without text: a rounded track with a sliding knob. Space,
// Return and Enter flip it, as a click does.
#include <QAbstractButton>
#include <QColor>

namespace console {

class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    /// `onColor` fills the track while the switch is on.
    explicit ToggleSwitch(const QColor& onColor, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_onColor;
};

}  // namespace console
