/*
 * Draws one slot of the room grid, either as a placeholder that asks for a room or as a coloured
 * card with name, description and buttons. The constructor picks one of the two layouts, and
 * m_holdsRoom then decides how mouse events are read. The child widgets, apart from the buttons,
 * send their events through the card's single eventFilter, which turns them into add, edit and
 * drag signals. The card moves and changes nothing itself; it reports the slot number and global
 * positions. Sizes that depend on the card's width are worked out on each resize.
 */
#include "console/panels/room_card.h"

#include "console/toolkit/elided_label.h"
#include "console/toolkit/fonts.h"
#include "console/toolkit/palette.h"
#include "console/toolkit/plain_tooltip.h"
#include "console/workflows/room_colors.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainterPath>
#include <QRegion>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace console {

namespace {

constexpr int stripHeight = 5;
constexpr int nameFontSize = 17;
constexpr int smallestNameFontSize = 10;
constexpr int nameWrapWidth = 150;
constexpr int innerMargin = 14;
constexpr int nameLines = 2;
constexpr int largeTextPoints = 14;  // bold text this size or larger is large text
constexpr double largeTextContrast = 3.0;

void setLabelColor(QLabel* label, const QColor& color) {
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color.name()));
}
constexpr int descriptionLines = 1;

/// The card's tooltip: the whole name and description, as text whatever they hold.
QString fullTextTip(const RoomEntry& room) {
    // The markup makes Qt read the tip as rich text, so name and description are escaped first.
    // The pre-wrap style keeps their own spaces and line breaks.
    QString tip = QStringLiteral("<p style='white-space:pre-wrap'><b>%1</b>").arg(room.name.toHtmlEscaped());
    if (!room.description.isEmpty()) tip += QStringLiteral("<br>%1").arg(room.description.toHtmlEscaped());
    return tip + QStringLiteral("</p>");
}

// Splits at spaces only, so a hyphenated name counts as one word. Widths are rounded up so that a
// fraction of a pixel cannot make a word seem to fit, and an empty text gives 0.
int widestWord(const QString& text, const QFont& font) {
    const QFontMetricsF metrics(font);
    int widest = 0;
    for (const QString& word : text.split(u' ', Qt::SkipEmptyParts))
        widest = std::max(widest, int(std::ceil(metrics.horizontalAdvance(word))));
    return widest;
}

// The selector relies on the object name set in the constructor. It keeps the border and
// background off the child frames and labels.
QString cardStyle(const QString& background) {
    return QStringLiteral("QFrame#roomCard { background: %1; border: 1px solid %2; border-radius: 14px; }")
        .arg(background, QLatin1String(C::border));
}

QPushButton* cardButton(const QString& text, QSize size, const QString& hover, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFixedSize(size);
    button->setFont(FS());
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoDefault(true);  // Return presses it, as Space does
    button->setStyleSheet(QStringLiteral("QPushButton { background: #000000; color: #ffffff; border: none;"
                                         " border-radius: 6px; }"
                                         "QPushButton:hover { background: %1; }"
                                         "QPushButton:focus { border: 2px solid #ffffff; }")
                              .arg(hover));
    return button;
}

// Qt delivers the second press of a quick pair as a double click instead of a press, so both types
// count here. On a room card eventFilter has already taken the double click before this is asked.
bool isPrimaryPress(QEvent* event) {
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick) return false;
    return static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
}

bool isPrimaryDoubleClick(QEvent* event) {
    return event->type() == QEvent::MouseButtonDblClick &&
           static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
}

// Tests buttons(), the set held down, because button() is NoButton for a move event.
bool isPrimaryDragMove(QEvent* event) {
    return event->type() == QEvent::MouseMove &&
           (static_cast<QMouseEvent*>(event)->buttons() & Qt::LeftButton);
}

QPoint globalPosOf(QEvent* event) { return static_cast<QMouseEvent*>(event)->globalPosition().toPoint(); }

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

// The slot counts from zero. Whether a room was given is fixed here for the life of the card.
RoomCard::RoomCard(int slot, const std::optional<RoomEntry>& room, QWidget* parent)
    : QFrame(parent), m_slot(slot), m_holdsRoom(room.has_value()) {
    setObjectName(QStringLiteral("roomCard"));
    // Every card takes its equal share of the grid, whatever its texts ask for.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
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
    setToolTip(fullTextTip(room));
    makeDragPart(this);

    auto* inner = new QWidget(this);
    makeDragPart(inner);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(inner);

    // Kept beyond this method because fitName needs it to choose the name's colour again when the
    // font size changes.
    m_background = QColor(room.color);
    auto* layout = new QVBoxLayout(inner);
    layout->setContentsMargins(innerMargin, 12, innerMargin, 12);
    layout->setSpacing(2);
    layout->addWidget(buildBadgeRow(readableOn(m_background, QColor(0xA0, 0xA0, 0xA0)), inner));
    layout->addStretch(1);
    // The name starts at full size with the contrast for large text; fitName corrects both once
    // the card has a width.
    m_name = roomLabel(room.name, nameLines, uiFont(nameFontSize, true),
                       readableOn(m_background, Qt::white, largeTextContrast), inner);
    m_name->setObjectName(QStringLiteral("roomName"));
    m_name->setMaximumWidth(nameWrapWidth);
    layout->addWidget(m_name, 0, Qt::AlignHCenter);
    if (!room.description.isEmpty()) {
        ElidedLabel* description = roomLabel(room.description, descriptionLines, FS(),
                                             readableOn(m_background, QColor(0xC0, 0xC0, 0xC0)), inner);
        description->setObjectName(QStringLiteral("roomDescription"));
        layout->addWidget(description);
    }
    layout->addStretch(1);
    layout->addSpacing(6);
    layout->addWidget(buildButtonRow(inner, room.name));

    // The strip belongs to no layout. resizeEvent places it over the top edge, and raise() keeps
    // it above the inner widget that fills the card.
    m_strip = new QFrame(this);
    m_strip->setObjectName(QStringLiteral("roomStrip"));
    m_strip->setStyleSheet(QStringLiteral("QFrame#roomStrip { background: %1; border: none; border-radius: 0px; }")
                               .arg(darken(room.color)));
    makeDragPart(m_strip);
    m_strip->raise();

    m_dropMark = new QFrame(this);
    m_dropMark->setObjectName(QStringLiteral("roomDropMark"));
    // The mark covers the whole card when shown, so without this it would take the presses meant
    // for the buttons and drag parts below.
    m_dropMark->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_dropMark->setStyleSheet(QStringLiteral("QFrame#roomDropMark { background: transparent;"
                                             " border: 3px solid #ffffff; border-radius: 14px; }"));
    m_dropMark->hide();
}

// An empty slot has no mark, so the call does nothing there.
void RoomCard::setDropTarget(bool target) {
    if (!m_dropMark) return;
    m_dropMark->setVisible(target);
    if (target) m_dropMark->raise();
}

// isVisible() also needs the card itself to be on screen, so a marked card on a hidden page
// reports false.
bool RoomCard::isDropTarget() const { return m_dropMark && m_dropMark->isVisible(); }

QWidget* RoomCard::buildBadgeRow(const QColor& color, QWidget* parent) {
    auto* row = new QWidget(parent);
    makeDragPart(row);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    // People see slots counted from one: slot 0 shows "#1".
    auto* badge = new QLabel(QStringLiteral("#%1").arg(m_slot + 1), row);
    badge->setFont(FS());
    setLabelColor(badge, color);
    badge->installEventFilter(this);
    badge->setObjectName(QStringLiteral("roomBadge"));
    layout->addWidget(badge);
    return row;
}

// The row is a drag part but its buttons are not, so a press on a button stays a click while the
// gap between them starts a drag.
QWidget* RoomCard::buildButtonRow(QWidget* parent, const QString& roomName) {
    auto* row = new QWidget(parent);
    makeDragPart(row);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* edit = cardButton(QStringLiteral("Edit"), QSize(64, 28), QStringLiteral("#000000"), row);
    edit->setObjectName(QStringLiteral("roomEdit"));
    auto* remove = cardButton(QStringLiteral("✕"), QSize(32, 28), QLatin1String(C::danger), row);
    remove->setObjectName(QStringLiteral("roomDelete"));
    // The cross says nothing to a screen reader, and the cards' buttons look alike.
    edit->setAccessibleName(QStringLiteral("Edit room %1").arg(roomName));
    remove->setAccessibleName(QStringLiteral("Delete room %1").arg(roomName));
    // Reads the accessible name back, so it must follow the line that sets it.
    remove->setToolTip(plainToolTip(remove->accessibleName()));
    connect(edit, &QPushButton::clicked, this, &RoomCard::editRequested);
    connect(remove, &QPushButton::clicked, this, &RoomCard::deleteRequested);
    layout->addWidget(edit);
    layout->addStretch(1);
    layout->addWidget(remove);
    return row;
}

ElidedLabel* RoomCard::roomLabel(const QString& text, int maxLines, const QFont& font, const QColor& color,
                                 QWidget* parent) {
    auto* label = new ElidedLabel(text, maxLines, parent);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setCursor(Qt::ArrowCursor);
    setLabelColor(label, color);
    label->installEventFilter(this);  // a label neither starts nor ends a drag
    return label;
}

// Marks a widget as a place to grab the card: it carries the slot number as a property and sends
// its events through eventFilter. Parts are nested, such as a row in the inner widget in the card,
// and all of them report the same slot.
void RoomCard::makeDragPart(QWidget* part) {
    part->setProperty(dragSlotProperty, m_slot);
    part->setCursor(Qt::OpenHandCursor);
    part->installEventFilter(this);
}

// The order of the tests matters. The double click comes first so that it also works on labels,
// which are stopped right after it, and so that isPrimaryPress does not take it for the start of a
// drag. Returning true ends the event at the innermost part; otherwise it would travel to the
// parent, whose filter would emit the same signal again.
bool RoomCard::eventFilter(QObject* watched, QEvent* event) {
    if (!m_holdsRoom) {
        if (watched == this && isPrimaryPress(event)) {
            emit addRequested();
            return true;
        }
        return QFrame::eventFilter(watched, event);
    }
    if (isPrimaryDoubleClick(event)) {  // anywhere on the card, its labels included
        emit editRequested();
        return true;
    }
    // Button events of any mouse button end here, so a press on a label does not reach the drag
    // part beneath it. Other events, such as painting, go on to the label.
    if (qobject_cast<QLabel*>(watched)) return isMouseButtonEvent(event);
    if (isPrimaryPress(event)) {
        emit dragPressed(m_slot, globalPosOf(event));
        return true;
    }
    if (isPrimaryDragMove(event)) {
        emit dragMoved(globalPosOf(event));
        return true;
    }
    if (isPrimaryRelease(event)) {
        emit dragReleased(globalPosOf(event));
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

// Shrinks the font a point at a time until the widest word fits, stopping at the smallest size
// even if it is still too wide. With contents 128 wide, 100 pixels are available after both
// margins.
void RoomCard::fitName() {
    // The name wraps at 150 pixels; a word longer than the card is wide gets a smaller font instead of being cut.
    const int available = std::max(1, contentsRect().width() - 2 * innerMargin);
    // Starts from the full size on each call, so a name that was made smaller grows back when the
    // card widens.
    QFont font = uiFont(nameFontSize, true);
    while (font.pointSize() > smallestNameFontSize && widestWord(m_name->fullText(), font) > available)
        font.setPointSize(font.pointSize() - 1);
    // Font and colour are set only when the size really changes, since the colour depends on
    // nothing else that varies here.
    if (font != m_name->font()) {
        m_name->setFont(font);
        // Large text reads at a lower contrast; a name made smaller needs the full one.
        const double contrast = font.pointSize() >= largeTextPoints ? largeTextContrast : readableContrast;
        setLabelColor(m_name, readableOn(m_background, Qt::white, contrast));
    }
    // The usual limit is 150 pixels, raised for a wider word and never beyond the space available.
    // With 200 available, a widest word of 120 gives 150 and one of 170 gives 172; with 100
    // available the limit is 100.
    m_name->setMaximumWidth(std::min(available, std::max(nameWrapWidth, widestWord(m_name->fullText(), font) + 2)));
}

void RoomCard::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    // The strip, the name and the drop mark are all made in buildRoom, so this one check covers
    // the three. An empty slot has none of them.
    if (!m_strip) return;
    fitName();
    m_strip->setGeometry(0, 0, width(), stripHeight);
    // Inside the card's rounded outline, so its ends do not stick out of the corners.
    QPainterPath outline;
    // The radius of 14 has to match the border radius in cardStyle, or the strip's ends would not
    // follow the corners.
    outline.addRoundedRect(QRectF(rect()), 14, 14);
    // The mask is the rounded outline cut down to the strip's own height, so only the two top
    // corners shape it.
    m_strip->setMask(QRegion(outline.toFillPolygon().toPolygon()).intersected(QRect(0, 0, width(), stripHeight)));
    m_dropMark->setGeometry(rect());
}

}  // namespace console
