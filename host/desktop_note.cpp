/*
 * Builds a frameless, always-on-top note from a title and an optional message, and shows it
 * without taking the keyboard focus. Both ways of showing it size and place the note first, then
 * paint it through paintNow(). Only the corner variant starts the timer that hides the note; a
 * centred one sets no time limit.
 */
#include "host/desktop_note.h"

#include "console/toolkit/fonts.h"
#include "console/toolkit/palette.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace host {

namespace {

QLabel* noteLabel(const QString& text, const QFont& font, const char* colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;").arg(colour));
    return label;
}

QRect availableArea() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen an 800 by 600 area stands in, so placement still has numbers to
    // work with.
    return screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
}

}  // namespace

DesktopNote::DesktopNote(const QString& title, const QString& message)
    : QFrame(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
    setObjectName(QStringLiteral("desktopNote"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    // The selector names the object because a QLabel is a QFrame too; a bare QFrame rule would
    // match both labels as well.
    setStyleSheet(QStringLiteral("QFrame#desktopNote { background: %1; border: 1px solid %2; border-radius: 8px; }")
                      .arg(console::C::panel, console::C::border));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 12, 18, 12);
    column->setSpacing(4);
    m_title = noteLabel(title, console::uiFont(11, true), console::C::text, this);
    m_title->setObjectName(QStringLiteral("noteTitle"));
    column->addWidget(m_title);
    m_message = noteLabel(message, console::FS(), console::C::accent, this);
    m_message->setObjectName(QStringLiteral("noteMessage"));
    // A hidden label takes no room in the layout, so a note without a message shrinks to its
    // title.
    m_message->setVisible(!message.isEmpty());
    column->addWidget(m_message);
    m_hideTimer = new QTimer(this);
    m_hideTimer->setSingleShot(true);
    connect(m_hideTimer, &QTimer::timeout, this, &QWidget::hide);
}

QString DesktopNote::title() const { return m_title->text(); }
QString DesktopNote::message() const { return m_message->text(); }

void DesktopNote::showCentered() {
    adjustSize();
    QRect frame(QPoint(0, 0), sizeHint());
    frame.moveCenter(availableArea().center());
    move(frame.topLeft());
    paintNow();
}

void DesktopNote::showInCorner(int ms) {
    adjustSize();
    const QRect area = availableArea();
    constexpr int margin = 16;
    // On an area 1920 pixels wide starting at 0, right() is 1919, so a note 200 wide is placed at
    // 1919 - 200 - 16 = 1703.
    move(area.right() - sizeHint().width() - margin, area.top() + margin);
    paintNow();
    // Starting a running timer restarts it, so a repeated call gives the note its full time again.
    m_hideTimer->start(ms);
}

void DesktopNote::paintNow() {
    show();
    raise();
    // Start-up blocks the event loop for a moment after this; the note must be on screen before.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace host
