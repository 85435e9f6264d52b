/*
 * Draws one slot, either as an empty "+" card or as a coloured room card, and turns mouse input on
 * it into signals. The constructor chooses the form once, by whether a room was given. The card
 * moves nothing itself: its background parts share one event filter that reports where a drag
 * starts and ends, while labels swallow mouse buttons and the two buttons emit their own requests.
 * Each resize of a room card fits the name again and places the coloured strip along the top edge.
 */
#include "console/pages/room_card.h"

#include "console/pages/room_colors.h"
#include "console/toolkit/fonts.h"
#include "console/toolkit/palette.h"
#include "console/toolkit/plain_tooltip.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainterPath>
#include <QRegion>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace console {

namespace {

constexpr int stripHeight = 5;
constexpr int nameFontSize = 17;
constexpr int smallestNameFontSize = 10;
constexpr int nameWrapWidth = 150;
// buildRoom() sets this margin and fitName() subtracts it twice, so both have to use the same
// value.
constexpr int innerMargin = 14;

// Gives the pixel width of the widest word in this font. Names wrap between words, so this is the
// width a label needs to avoid cutting one. Empty text gives 0.
int widestWord(const QString& text, const QFont& font) {
    const QFontMetrics metrics(font);
    int widest = 0;
    for (const QString& word : text.split(u' ', Qt::SkipEmptyParts))
        widest = std::max(widest, metrics.horizontalAdvance(word));
    return widest;
}

// The selector relies on the object name set in the constructor, and keeps the border and
// background off the widgets inside the card.
QString cardStyle(const QString& background) {
    return QStringLiteral("QFrame#roomCard { background: %1; border: 1px solid %2; border-radius: 14px; }")
        .arg(background, QLatin1String(C::border));
}

QPushButton* cardButton(const QString& text, QSize size, const QString& hover, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFixedSize(size);
    button->setFont(FS());
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { background: #000000; color: #ffffff; border: none;"
                                         " border-radius: 6px; }"
                                         "QPushButton:hover { background: %1; }")
                              .arg(hover));
    return button;
}

bool isPrimaryPress(QEvent* event) {
    // Qt sends a double click in place of the second press, so without it the second of two quick
    // presses would be ignored.
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick) return false;
    return static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
}

bool isPrimaryRelease(QEvent* event) {
    return event->type() == QEvent::MouseButtonRelease &&
           static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
}

bool isMouseButtonEvent(QEvent* event) {
    const auto type = event->type();
    return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
           type == QEvent::MouseButtonDblClick;
}

}  // namespace

RoomCard::RoomCard(int slot, const std::optional<RoomEntry>& room, QWidget* parent)
    : QFrame(parent), m_slot(slot), m_holdsRoom(room.has_value()) {
    setObjectName(QStringLiteral("roomCard"));
    if (room)
        buildRoom(*room);
    else
        buildEmptySlot();
}

void RoomCard::buildEmptySlot() {
    setStyleSheet(cardStyle(QLatin1String(C::card)));
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->addStretch(1);
    auto* plus = new QLabel(QStringLiteral("+"), this);
    plus->setFont(uiFont(30));
    auto* caption = new QLabel(QStringLiteral("Empty Slot"), this);
    caption->setFont(FS());
    for (QLabel* label : {plus, caption}) {
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(QLatin1String(C::text2)));
        layout->addWidget(label);
    }
    layout->addStretch(1);
    installEventFilter(this);  // labels pass their presses on to the card
}

void RoomCard::buildRoom(const RoomEntry& room) {
    setStyleSheet(cardStyle(room.color));
    makeDragPart(this);

    auto* inner = new QWidget(this);
    makeDragPart(inner);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(inner);

    auto* layout = new QVBoxLayout(inner);
    layout->setContentsMargins(innerMargin, 12, innerMargin, 12);
    layout->setSpacing(2);
    layout->addWidget(buildBadgeRow(inner));
    layout->addStretch(1);
    m_name = roomLabel(room.name, uiFont(nameFontSize, true), QStringLiteral("#fff"), inner);
    m_name->setObjectName(QStringLiteral("roomName"));
    m_name->setWordWrap(true);
    m_name->setMaximumWidth(nameWrapWidth);
    m_name->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* nameRow = new QHBoxLayout;
    nameRow->addStretch(1);
    nameRow->addWidget(m_name, 10);
    nameRow->addStretch(1);
    layout->addLayout(nameRow);
    if (!room.description.isEmpty()) {
        QLabel* description = roomLabel(room.description, FS(), QStringLiteral("#C0C0C0"), inner);
        description->setObjectName(QStringLiteral("roomDescription"));
        description->setWordWrap(true);
        layout->addWidget(description);
    }
    layout->addStretch(1);
    layout->addSpacing(6);
    layout->addWidget(buildButtonRow(inner, room.name));

    // The strip is in no layout: resizeEvent() places it, and raise() keeps it above the content.
    // It is created after m_name, so a non-null strip also means that the name label exists.
    m_strip = new QFrame(this);
    m_strip->setObjectName(QStringLiteral("roomStrip"));
    m_strip->setStyleSheet(QStringLiteral("QFrame#roomStrip { background: %1; border: none; border-radius: 0px; }")
                               .arg(darken(room.color)));
    makeDragPart(m_strip);
    m_strip->raise();
}

QWidget* RoomCard::buildBadgeRow(QWidget* parent) {
    auto* row = new QWidget(parent);
    makeDragPart(row);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    // Slots count from 0 but are shown from 1, so slot 0 gets "#1".
    QLabel* badge = roomLabel(QStringLiteral("#%1").arg(m_slot + 1), FS(), QStringLiteral("#A0A0A0"), row);
    badge->setObjectName(QStringLiteral("roomBadge"));
    layout->addWidget(badge);
    return row;
}

QWidget* RoomCard::buildButtonRow(QWidget* parent, const QString& roomName) {
    auto* row = new QWidget(parent);
    makeDragPart(row);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // The buttons are not made drag parts and get no event filter, so pressing one does not start
    // a drag.
    auto* edit = cardButton(QStringLiteral("Edit"), QSize(64, 28), QStringLiteral("#000000"), row);
    edit->setObjectName(QStringLiteral("roomEdit"));
    auto* remove = cardButton(QStringLiteral("✕"), QSize(32, 28), QLatin1String(C::danger), row);
    remove->setObjectName(QStringLiteral("roomDelete"));
    // The cross says nothing to a screen reader, and the cards' buttons look alike.
    edit->setAccessibleName(QStringLiteral("Edit room %1").arg(roomName));
    remove->setAccessibleName(QStringLiteral("Delete room %1").arg(roomName));
    remove->setToolTip(plainToolTip(remove->accessibleName()));
    connect(edit, &QPushButton::clicked, this, &RoomCard::editRequested);
    connect(remove, &QPushButton::clicked, this, &RoomCard::deleteRequested);
    layout->addWidget(edit);
    layout->addStretch(1);
    layout->addWidget(remove);
    return row;
}

QLabel* RoomCard::roomLabel(const QString& text, const QFont& font, const QString& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    // A name such as "<b>A</b>" is shown as typed instead of being read as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setCursor(Qt::ArrowCursor);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color));
    label->installEventFilter(this);  // a label neither starts nor ends a drag
    return label;
}

// Makes a widget a place to grab the card by: it carries the slot number as a property and sends
// its events through eventFilter().
void RoomCard::makeDragPart(QWidget* part) {
    part->setProperty(dragSlotProperty, m_slot);
    part->setCursor(Qt::OpenHandCursor);
    part->installEventFilter(this);
}

bool RoomCard::eventFilter(QObject* watched, QEvent* event) {
    if (!m_holdsRoom) {
        if (watched == this && isPrimaryPress(event)) {
            emit addRequested();
            return true;
        }
        return QFrame::eventFilter(watched, event);
    }
    // Passed on, a press on a label would reach the drag part behind it and start a drag.
    // Returning false lets other events, such as painting, through to the label.
    if (qobject_cast<QLabel*>(watched)) return isMouseButtonEvent(event);
    if (isPrimaryPress(event)) {
        emit dragPressed(m_slot);
        return true;
    }
    if (isPrimaryRelease(event)) {
        // Qt sends the release to the widget that got the press, even if the pointer is over
        // another card by then. Screen coordinates let the receiver work out where the drag ended.
        emit dragReleased(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

void RoomCard::fitName() {
    // The name wraps at 150 pixels; a word longer than the card is wide gets a smaller font instead of being cut.
    const int available = std::max(1, width() - 2 * innerMargin);
    // Starting from the full size each time lets the name grow back when the card widens. At a
    // card width of 128, 100 pixels are available; a word 120 pixels wide loses a point at a time
    // until it fits or size 10 is reached.
    QFont font = uiFont(nameFontSize, true);
    while (font.pointSize() > smallestNameFontSize && widestWord(m_name->text(), font) > available)
        font.setPointSize(font.pointSize() - 1);
    if (font != m_name->font()) m_name->setFont(font);
    // A long word may push the limit past 150 pixels, but not past the card: with 172 available
    // and a 160 pixel word it is 162, and with 100 available it is 100.
    m_name->setMaximumWidth(std::min(available, std::max(nameWrapWidth, widestWord(m_name->text(), font) + 2)));
}

void RoomCard::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    // An empty slot has neither a strip nor a name to fit.
    if (!m_strip) return;
    fitName();
    m_strip->setGeometry(0, 0, width(), stripHeight);
    // Inside the card's rounded outline, so its ends do not stick out of the corners.
    QPainterPath outline;
    // The radius has to match the 14px in cardStyle().
    outline.addRoundedRect(QRectF(rect()), 14, 14);
    // A mask is given in the strip's own coordinates. These equal the card's because the strip
    // sits at 0, 0, so the outline needs no shift.
    m_strip->setMask(QRegion(outline.toFillPolygon().toPolygon()).intersected(QRect(0, 0, width(), stripHeight)));
}

}  // namespace console
