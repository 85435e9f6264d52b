#pragma once
// A small themed note on the desktop, apart from the console window: the
// "Starting Bellwick…" note while the host starts, and the "Minimized to tray"
// note. Its colours are set here, so it reads the same on every desktop.
#include <QFrame>
#include <QString>

class QLabel;
class QTimer;

namespace host {

class DesktopNote : public QFrame {
    Q_OBJECT
public:
    DesktopNote(const QString& title, const QString& message);

    /// Shows the note in the middle of the primary screen and paints it at once.
    void showCentered();
    /// Shows the note in the top right corner of the primary screen for `ms` milliseconds.
    void showInCorner(int ms);

    QString title() const;
    QString message() const;

private:
    void paintNow();

    QLabel* m_title = nullptr;
    QLabel* m_message = nullptr;
    QTimer* m_hideTimer = nullptr;
};

}  // namespace host
