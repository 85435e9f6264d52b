/*
 * Builds the cells of a device row once and afterwards only rewrites their text, colour and
 * visibility. The constructor lays out labels and button at the given widths but leaves the data
 * blank, so setEntry() has to follow before the row tells anything. setEntry() and setSelected()
 * store their part of the state and both go through applyBackground(), which joins them into one
 * style. Presses leave as signals with the row's key or device id; the row sends no request
 * itself.
 */
#include "console/pages/device_row.h"

#include "console/pages/device_presentation.h"
#include "console/pages/list_page_style.h"
#include "console/toolkit/fonts.h"
#include "console/toolkit/palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace console {

namespace {

using json = nlohmann::ordered_json;
using Style = ListPageStyle;

const QString PING_TEXT = QStringLiteral("Ping");
const QString PING_BUSY_TEXT = QStringLiteral("…");

// Names, rooms and addresses come from the screens themselves: plain text only.
QLabel* cellLabel(const QFont& font, const QString& color, QWidget* parent, const char* name) {
    // With QLabel's automatic format a name such as "<b>x</b>" would be drawn as rich text.
    QLabel* label = Style::label(QString(), font, color, parent);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(QLatin1String(name));
    return label;
}

void fixWidth(QWidget* cell, int width) { cell->setFixedWidth(width); }

// The name cell's margins: 10 pixels left, 4 right.
constexpr int NAME_SIDES = 14;

/// Shows `text` cut with "…" to `width` pixels, the whole of it as the tool tip when cut.
void setElided(QLabel* label, const QString& text, int width) {
    // Measures with the label's own font, so the font must be set before. The tool tip is cleared
    // when the text fits, or the tip of an earlier, longer text would remain.
    const QString shown = QFontMetrics(label->font()).elidedText(text, Qt::ElideRight, width);
    label->setText(shown);
    label->setToolTip(shown == text ? QString() : text);
}

}  // namespace

const QString DeviceRow::unnamedHint = QStringLiteral("Name a screen in its ⚙ Settings");

// m_deviceId stays empty until the first setEntry(), and a ping requested before that carries an
// empty id.
DeviceRow::DeviceRow(const QString& key, const DeviceColumnWidths& widths, QWidget* parent)
    : QFrame(parent), m_key(key), m_nameWidth(widths.name) {
    setObjectName(QStringLiteral("deviceRow"));
    auto* cells = new QHBoxLayout(this);
    cells->setContentsMargins(0, 0, 0, 0);
    cells->setSpacing(0);

    auto* nameCell = new QWidget(this);
    auto* nameLines = new QVBoxLayout(nameCell);
    nameLines->setContentsMargins(10, 10, 4, 10);
    nameLines->setSpacing(0);
    m_name = cellLabel(uiFont(12, true), QString::fromLatin1(C::text), nameCell, "deviceName");
    m_room = cellLabel(FS(), QString::fromLatin1(C::text2), nameCell, "deviceRoom");
    m_user = cellLabel(FS(), QString::fromLatin1(C::accent), nameCell, "deviceUser");
    m_hint = cellLabel(FS(), QString::fromLatin1(C::warning), nameCell, "deviceHint");
    m_hint->setText(unnamedHint);
    // All four lines exist from the start; setEntry() hides those without content, and a hidden
    // line takes no height in the layout.
    for (QLabel* line : {m_name, m_room, m_user, m_hint}) nameLines->addWidget(line);
    fixWidth(nameCell, widths.name);
    cells->addWidget(nameCell);

    m_ip = cellLabel(FS(), QString::fromLatin1(C::text2), this, "deviceIp");
    m_status = cellLabel(uiFont(12, true), QString::fromLatin1(C::text), this, "deviceStatus");
    m_latency = cellLabel(FS(), QString::fromLatin1(C::text2), this, "deviceLatency");
    m_lastSeen = cellLabel(FS(), QString::fromLatin1(C::text2), this, "deviceLastSeen");
    for (QLabel* cell : {m_ip, m_status, m_latency, m_lastSeen}) cell->setContentsMargins(4, 0, 4, 0);
    // setEntry() reads this width back through maximumWidth() to know where to cut the address.
    fixWidth(m_ip, widths.ip);
    fixWidth(m_status, widths.status);
    fixWidth(m_latency, widths.latency);
    m_lastSeen->setMinimumWidth(widths.lastSeenMin);
    m_lastSeen->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    for (QLabel* cell : {m_ip, m_status, m_latency, m_lastSeen}) cells->addWidget(cell);

    auto* pingCell = new QWidget(this);
    auto* pingLayout = new QHBoxLayout(pingCell);
    pingLayout->setContentsMargins(8, 0, 8, 0);
    m_ping = Style::button(PING_TEXT,
                           {QString::fromLatin1(C::hover), QStringLiteral("#555"), QString::fromLatin1(C::accent), FS(),
                            64, 28},
                           pingCell);
    m_ping->setObjectName(QStringLiteral("pingButton"));
    m_ping->setAutoDefault(true);  // Return presses it as Space does
    pingLayout->addWidget(m_ping);
    fixWidth(pingCell, widths.ping);
    cells->addWidget(pingCell);
    // Reads m_deviceId at the moment of the press, so the ping goes to the entry shown then and
    // not to the one shown first.
    connect(m_ping, &QPushButton::clicked, this, [this] { emit pingRequested(m_deviceId); });
}

void DeviceRow::setEntry(const json& entry, int index) {
    m_deviceId = entryText(entry, "device_id");
    const QString status = entryText(entry, "status");
    const DeviceStatusStyle style = deviceStatusStyle(status);
    // A status tint wins over the striping; without one, even rows take the card colour and odd
    // rows the panel colour.
    m_background = !style.tint.isEmpty() ? style.tint : QString::fromLatin1(index % 2 == 0 ? C::card : C::panel);
    applyBackground();

    // A name column of 260 pixels leaves 246 for the text once the cell's margins are taken off.
    const int nameWidth = m_nameWidth - NAME_SIDES;
    setElided(m_name, deviceDisplayName(entry), nameWidth);
    const QString room = entryText(entry, "room_name");
    setElided(m_room, room, nameWidth);
    m_room->setVisible(!room.isEmpty());
    // value() throws on anything but an object, hence the check before it. A user_id that is
    // absent, null or 0 means nobody is signed in, and a leftover user_name is then ignored.
    const bool signedIn = entry.is_object() && entry.value("user_id", json(0)).is_number_integer() &&
                          entry.value("user_id", json(0)).get<qint64>() != 0;
    const QString user = signedIn ? entryText(entry, "user_name") : QString();
    setElided(m_user, user.isEmpty() ? QString() : QStringLiteral("Signed in: ") + user, nameWidth);
    m_user->setVisible(!user.isEmpty());
    const QString ip = entryText(entry, "ip");
    // The server lists a screen without a name under its address.
    const QString name = entryText(entry, "device_name");
    m_hint->setVisible(name.isEmpty() || name == ip);

    // The 8 pixels are the label's margins, 4 on each side: a column of 150 leaves 142 for the
    // address.
    setElided(m_ip, ip.isEmpty() ? QStringLiteral("—") : ip, m_ip->maximumWidth() - 8);
    m_status->setText(deviceStatusText(style));
    // Colour and offline flag are stored for callers that animate the status text; each new entry
    // also puts the label back to this base colour.
    m_statusColor = style.color;
    m_offline = status == QLatin1String("offline");
    Style::setColor(m_status, m_statusColor);

    const LatencyCell latency = latencyCell(entry.is_object() ? entry.value("latency_ms", json()) : json());
    m_latency->setText(latency.text);
    Style::setColor(m_latency, latency.color);
    m_lastSeen->setText(lastSeenText(entryText(entry, "last_seen")));
}

void DeviceRow::setSelected(bool selected) {
    // Spares a new style sheet, which Qt would have to parse and apply again, when nothing
    // changes.
    if (m_selected == selected) return;
    m_selected = selected;
    applyBackground();
}

void DeviceRow::setPingBusy(bool busy) {
    m_ping->setEnabled(!busy);
    m_ping->setText(busy ? PING_BUSY_TEXT : PING_TEXT);
}

void DeviceRow::mousePressEvent(QMouseEvent* event) {
    // The base class is called after the signal, so a slot must not delete the row directly.
    if (event->button() == Qt::LeftButton) emit pressed(m_key);
    QFrame::mousePressEvent(event);
}

void DeviceRow::applyBackground() {
    // A selected row keeps its own background and gains a frame in the accent of
    // primary buttons; others have a frame of their background, so nothing moves.
    const QString frame = m_selected ? QString::fromLatin1(C::info) : m_background;
    // The selector names the row because QLabel is a QFrame too; a bare QFrame rule would draw the
    // border around each label as well.
    setStyleSheet(QStringLiteral("QFrame#deviceRow { background: %1; border: 1px solid %2; }").arg(m_background, frame));
}

}  // namespace console
