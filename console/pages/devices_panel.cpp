/*
 * Shows the connected devices in a table fed from two sources: the reply to GET /devices after
 * refresh(), and the lists pushed by the admin stream. Both lead to render(), which builds all
 * rows anew, while a failed reload puts a notice in their place. Reloads are numbered so that a
 * late reply cannot cover something newer. Each rebuild also hands the status labels of offline
 * devices to m_flicker. The constructor only builds and connects; refresh() has to be called to
 * load the list and start the stream.
 */
#include "console/pages/devices_panel.h"

#include "console/pages/device_presentation.h"
#include "console/pages/list_page_style.h"
#include "console/pages/unreachable_notice.h"
#include "console/toolkit/fonts.h"
#include "console/toolkit/palette.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace console {

namespace {

using json = nlohmann::ordered_json;
using Style = ListPageStyle;

// The table's columns; the "Last Seen" column takes what is left of the width.
constexpr ListColumn columns[] = {{"  Device / Room", 260}, {"IP Address", 150}, {"Status", 160},
                              {"Latency", 90},          {"Last Seen", 180},  {"", 90}};
// Index into columns, and buildRow() creates its cells in the same order, so all three have to
// change together.
constexpr int lastSeenColumn = 4;
// Also this column's share of the sheet's minimum width in buildTable().
constexpr int lastSeenMinWidth = 90;

// Gives a table cell its column's width: fixed, or stretching for "Last Seen".
void sizeCell(QWidget* cell, int column) {
    // Captions and row cells both get their width here, which is what keeps them aligned.
    if (column == lastSeenColumn) {
        cell->setMinimumWidth(lastSeenMinWidth);
        cell->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    } else {
        cell->setFixedWidth(columns[column].width);
    }
}

}  // namespace

// The stream and the flicker get this panel in the initialiser list, before any widget of the page
// exists.
DevicesPanel::DevicesPanel(QWidget* contentArea, AdminStream::Timing streamTiming)
    : Page(contentArea, QStringLiteral("Connected Devices")),
      m_api(&console::api),
      m_stream(this, streamTiming),
      m_flicker(this) {
    // The header holds the title and a stretch; the badge goes right after the title.
    header()->insertWidget(1, buildHeaderBadge());
    auto* refreshButton = Style::button(QStringLiteral("⟳  Refresh"),
                                        {QString::fromLatin1(C::hover), QStringLiteral("#444"),
                                         QString::fromLatin1(C::accent), FB(), 120, 36},
                                        this);
    refreshButton->setObjectName(QStringLiteral("refreshButton"));
    connect(refreshButton, &QPushButton::clicked, this, &DevicesPanel::refresh);
    header()->addWidget(refreshButton);
    setPrimaryControl(refreshButton);

    body()->setSpacing(0);
    auto* intro = Style::label(
        QStringLiteral("Live heartbeat monitor — devices not responding for 70 s turn amber, 90 s turn red."), FS(),
        QString::fromLatin1(C::text2), this);
    body()->addWidget(intro);
    body()->addSpacing(10);
    body()->addWidget(Style::rule(this));
    body()->addSpacing(10 + 4);
    // The stretch factor gives the table the spare height; the lines around it keep their own.
    body()->addWidget(buildTable(), 1);
    body()->addSpacing(4 + 8);
    m_summary = Style::label(QString(), FS(), QString::fromLatin1(C::text2), this);
    m_summary->setObjectName(QStringLiteral("summary"));
    body()->addWidget(m_summary);
    body()->addSpacing(8);

    // Connected before refresh() can start the stream, so its first state and first list are not
    // missed.
    connect(&m_stream, &AdminStream::stateChanged, this, &DevicesPanel::setLiveStatus);
    connect(&m_stream, &AdminStream::devicesReceived, this, &DevicesPanel::onDevicesPushed);
}

QWidget* DevicesPanel::buildHeaderBadge() {
    auto* badge = new QWidget(this);
    auto* row = new QHBoxLayout(badge);
    // Tops up the header's own spacing to a gap of 16 pixels after the title: a spacing of 10
    // leaves a margin of 6.
    row->setContentsMargins(16 - header()->spacing(), 0, 0, 0);
    row->setSpacing(0);
    // Grey dot and "Connecting…" stand until the stream reports its first state change.
    m_badgeSymbol = Style::label(QStringLiteral("●"), uiFont(11), QStringLiteral("#444444"), badge);
    m_badgeSymbol->setObjectName(QStringLiteral("badgeSymbol"));
    m_badgeText = Style::label(QStringLiteral(" Connecting…"), FS(), QString::fromLatin1(C::text2), badge);
    m_badgeText->setObjectName(QStringLiteral("badgeText"));
    row->addWidget(m_badgeSymbol);
    row->addWidget(m_badgeText);
    return badge;
}

// The name serves as object name and as style selector, so the rule of the outer area does not
// reach the area nested in it. The viewport is not filled, which lets the table's background show
// through.
static QScrollArea* transparentScrollArea(const QString& name, QWidget* parent) {
    auto* area = new QScrollArea(parent);
    area->setObjectName(name);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setStyleSheet(QStringLiteral("QScrollArea#%1 { background: transparent; border: none; }").arg(name));
    area->viewport()->setAutoFillBackground(false);
    return area;
}

QWidget* DevicesPanel::buildTable() {
    auto* table = new QFrame(this);
    table->setObjectName(QStringLiteral("deviceTable"));
    table->setStyleSheet(QStringLiteral("QFrame#deviceTable { background: %1; border: 1px solid %2; border-radius: 12px; }")
                             .arg(C::card, C::border));
    auto* layout = new QVBoxLayout(table);
    // Keeps the contents off the 1 pixel border. The header's corner radius of 11 follows from it:
    // the table's 12 less that pixel.
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);

    // In a window narrower than the columns, header and rows scroll sideways
    // together, so captions stay above their cells; rows scroll down on their own.
    auto* sideways = transparentScrollArea(QStringLiteral("deviceColumns"), table);
    // Vertical scrolling belongs to the inner rows area; a bar here would carry the captions away.
    sideways->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* sheet = new QWidget;
    sheet->setObjectName(QStringLiteral("deviceSheet"));
    sheet->setStyleSheet(QStringLiteral("QWidget#deviceSheet { background: transparent; }"));
    // Adds up to 260 + 150 + 160 + 90 + 90 + 90 = 840 pixels. In a narrower window the outer area
    // scrolls sideways instead of squeezing the columns.
    int minimumWidth = 0;
    for (int i = 0; i < static_cast<int>(std::size(columns)); ++i)
        minimumWidth += i == lastSeenColumn ? lastSeenMinWidth : columns[i].width;
    sheet->setMinimumWidth(minimumWidth);
    auto* sheetLayout = new QVBoxLayout(sheet);
    sheetLayout->setContentsMargins(0, 0, 0, 0);
    sheetLayout->setSpacing(0);

    auto* headerRow = new QFrame(sheet);
    headerRow->setObjectName(QStringLiteral("deviceHeader"));
    headerRow->setStyleSheet(QStringLiteral("QFrame#deviceHeader { background: %1; border: none;"
                                            " border-top-left-radius: 11px; border-top-right-radius: 11px; }")
                                 .arg(C::panel));
    auto* captions = new QHBoxLayout(headerRow);
    captions->setContentsMargins(0, 10, 0, 10);
    captions->setSpacing(0);
    for (int i = 0; i < static_cast<int>(std::size(columns)); ++i) {
        auto* caption = Style::label(QString::fromUtf8(columns[i].title), uiFont(11, true), QString::fromLatin1(C::accent2));
        caption->setObjectName(QStringLiteral("columnCaption"));
        caption->setContentsMargins(4, 0, 4, 0);
        sizeCell(caption, i);
        captions->addWidget(caption);
    }
    sheetLayout->addWidget(headerRow);

    m_rowsArea = transparentScrollArea(QStringLiteral("deviceRows"), sheet);
    // Sideways scrolling is left to the outer area, so the rows cannot shift against their
    // captions.
    m_rowsArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sheetLayout->addWidget(m_rowsArea, 1);
    ListPageStyle::showRows(m_rowsArea, ListPageStyle::newRows());

    // The sheet was created without a parent; the scroll area takes ownership of it here.
    sideways->setWidget(sheet);
    layout->addWidget(sideways, 1);
    return table;
}

void DevicesPanel::refresh() {
    // The number travels with the request, and onDevicesLoaded() compares it with the newest one
    // shown.
    const quint64 request = ++m_reloadsSent;
    m_api(QStringLiteral("get"), QStringLiteral("/devices"), {}, this,
          [this, request](ApiResult result) { onDevicesLoaded(request, result); });
    // Runs on each refresh, so a press of the button may call start() on a stream that was started
    // before.
    m_stream.start();
}

void DevicesPanel::onDevicesLoaded(quint64 request, const ApiResult& result) {
    // With requests 1 and 2 under way and reply 2 arriving first, m_reloadsShown becomes 2 and
    // reply 1 is dropped. If they arrive in order, both are shown.
    if (request <= m_reloadsShown) return;
    // Set before the result is judged, so a failed reload counts too and an older success arriving
    // later does not replace its notice.
    m_reloadsShown = request;
    if (result && result->status == 200) {
        // A body that is not a JSON array falls through to the notice, just as a status other than
        // 200 does.
        if (auto list = result->json(); list && list->is_array()) return render(*list);
    }
    showUnreachable(result);
}

// The server pushes whenever a device comes, goes or changes status, so an answer
// still on its way tells nothing newer than this push: every reload sent counts as shown.
void DevicesPanel::onDevicesPushed(const json& devices) {
    // With 3 reloads sent and 2 shown, the push raises the mark to 3: reply 3 is dropped, while a
    // reload sent afterwards gets number 4 and is shown.
    m_reloadsShown = m_reloadsSent;
    render(devices);
}

// Expects an array. The rows are created from scratch each time, so nothing that must outlast a
// refresh may be kept in a row widget.
void DevicesPanel::render(const json& devices) {
    m_devices = devices;
    QVBoxLayout* rows = ListPageStyle::newRows();
    // Collected by buildRow(). QPointer turns null when a label is deleted, so a holder of the
    // list can notice labels that went with their row.
    QList<QPair<QPointer<QLabel>, QString>> offline;
    if (devices.empty()) {
        auto* none = Style::label(QStringLiteral("No devices currently connected."), FB(), QString::fromLatin1(C::text2));
        none->setObjectName(QStringLiteral("emptyMessage"));
        none->setAlignment(Qt::AlignCenter);
        rows->addSpacing(50);
        rows->addWidget(none);
        rows->addSpacing(50);
        m_summary->setText(QStringLiteral("0 devices connected"));
    } else {
        int index = 0;
        for (const auto& entry : devices) rows->addWidget(buildRow(entry, index++, offline));
        m_summary->setText(deviceSummary(devices));
    }
    // Takes up the height left below, so a few rows stay together at the top instead of spreading
    // out.
    rows->addStretch(1);
    ListPageStyle::showRows(m_rowsArea, rows);
    // Handed over on each render, even when empty, so the flicker does not go on with the labels
    // of the previous rows.
    m_flicker.setLabels(std::move(offline));
}

// Clears the stored devices, the summary and the flicker list along with the rows, so no count or
// blinking label of the last good list stays beside the notice.
void DevicesPanel::showUnreachable(const ApiResult& result) {
    m_devices = json::array();
    QVBoxLayout* rows = ListPageStyle::newRows();
    rows->addWidget(new UnreachableNotice(result));
    rows->addStretch(1);
    ListPageStyle::showRows(m_rowsArea, rows);
    m_summary->setText(QString());
    m_flicker.setLabels({});
}

// Appends to offline as a side effect when the entry's status is offline. The row has no parent
// yet; it gets one through the layout render() adds it to.
QWidget* DevicesPanel::buildRow(const json& entry, int index, QList<QPair<QPointer<QLabel>, QString>>& offline) {
    const QString status = entryText(entry, "status");
    const DeviceStatusStyle style = deviceStatusStyle(status);
    // The status tint comes before the striping, in which rows 0, 2 and 4 take the card colour and
    // rows 1, 3 and 5 the panel colour.
    const QString background =
        !style.tint.isEmpty() ? style.tint : QString::fromLatin1(index % 2 == 0 ? C::card : C::panel);

    auto* row = new QFrame;
    row->setObjectName(QStringLiteral("deviceRow"));
    row->setStyleSheet(QStringLiteral("QFrame#deviceRow { background: %1; border: none; }").arg(background));
    auto* cells = new QHBoxLayout(row);
    cells->setContentsMargins(0, 0, 0, 0);
    cells->setSpacing(0);

    auto* nameCell = new QWidget(row);
    auto* nameLines = new QVBoxLayout(nameCell);
    nameLines->setContentsMargins(10, 10, 4, 10);
    nameLines->setSpacing(0);
    auto* name = Style::label(deviceDisplayName(entry), uiFont(12, true), QString::fromLatin1(C::text), nameCell);
    name->setObjectName(QStringLiteral("deviceName"));
    nameLines->addWidget(name);
    // The line is created only for a known room, so a row without one is lower and has no blank
    // line.
    if (const QString room = entryText(entry, "room_name"); !room.isEmpty()) {
        auto* roomLabel = Style::label(room, FS(), QString::fromLatin1(C::text2), nameCell);
        roomLabel->setObjectName(QStringLiteral("deviceRoom"));
        nameLines->addWidget(roomLabel);
    }
    sizeCell(nameCell, 0);
    cells->addWidget(nameCell);

    const QString ip = entryText(entry, "ip");
    auto* ipLabel = Style::label(ip.isEmpty() ? QStringLiteral("—") : ip, FS(), QString::fromLatin1(C::text2), row);
    ipLabel->setObjectName(QStringLiteral("deviceIp"));

    auto* statusLabel = Style::label(deviceStatusText(style), uiFont(12, true), style.color, row);
    statusLabel->setObjectName(QStringLiteral("deviceStatus"));
    // The status colour goes along with the label.
    if (status == QLatin1String("offline")) offline.append({statusLabel, style.color});

    // value() throws on anything but an object, hence the check. An entry without a latency passes
    // a JSON null to latencyCell().
    const LatencyCell latency = latencyCell(entry.is_object() ? entry.value("latency_ms", json()) : json());
    auto* latencyLabel = Style::label(latency.text, FS(), latency.color, row);
    latencyLabel->setObjectName(QStringLiteral("deviceLatency"));

    auto* lastSeen = Style::label(lastSeenText(entryText(entry, "last_seen")), FS(), QString::fromLatin1(C::text2), row);
    lastSeen->setObjectName(QStringLiteral("deviceLastSeen"));

    // The name cell has taken column 0. The loop uses 1 to 4 and leaves column at 5, the button's
    // column, which the sizeCell() call for pingCell relies on.
    int column = 1;
    for (QLabel* cell : {ipLabel, statusLabel, latencyLabel, lastSeen}) {
        // The same side margins as the captions have, so text starts at the same place in both.
        cell->setContentsMargins(4, 0, 4, 0);
        sizeCell(cell, column++);
        cells->addWidget(cell);
    }

    auto* pingCell = new QWidget(row);
    auto* pingLayout = new QHBoxLayout(pingCell);
    pingLayout->setContentsMargins(8, 0, 8, 0);
    auto* pingButton = Style::button(QStringLiteral("Ping"),
                                     {QString::fromLatin1(C::hover), QStringLiteral("#555"),
                                      QString::fromLatin1(C::accent), FS(), 64, 28},
                                     pingCell);
    pingButton->setObjectName(QStringLiteral("pingButton"));
    pingLayout->addWidget(pingButton);
    sizeCell(pingCell, column);
    cells->addWidget(pingCell);
    // Copied into the lambda, because the entry belongs to a list that need not exist any more
    // when the button is pressed. The connection ends when the button is deleted with its row.
    const QString deviceId = entryText(entry, "device_id");
    connect(pingButton, &QPushButton::clicked, this, [this, deviceId] { ping(deviceId); });
    return row;
}

// The text begins with a blank because symbol and text are separate labels in a row without
// spacing.
void DevicesPanel::setLiveStatus(AdminStream::State state) {
    QString symbol = QStringLiteral("●");
    QString text;
    QString color = QString::fromLatin1(C::text2);
    switch (state) {
    case AdminStream::State::Live:
        text = QStringLiteral(" Live");
        color = QString::fromLatin1(C::success);
        break;
    case AdminStream::State::Connecting:
        symbol = QStringLiteral("◌");
        text = QStringLiteral(" Connecting…");
        color = QString::fromLatin1(C::warning);
        break;
    case AdminStream::State::Disconnected:
        symbol = QStringLiteral("○");
        text = QStringLiteral(" Disconnected");
        color = QString::fromLatin1(C::danger);
        break;
    // Leaves the defaults: a dot in the secondary text colour and no words.
    case AdminStream::State::Idle:
        break;
    }
    m_badgeSymbol->setText(symbol);
    m_badgeText->setText(text);
    Style::setColor(m_badgeSymbol, color);
    Style::setColor(m_badgeText, color);
}

void DevicesPanel::ping(const QString& deviceId) {
    // Without a device id the server has nothing to ping.
    if (deviceId.isEmpty()) return showPingResult(false);
    // Encoding keeps the id within one path segment: "a/b" becomes "a%2Fb" and adds no further
    // level to the path.
    const QString path = QStringLiteral("/devices/ping/") + QString::fromLatin1(QUrl::toPercentEncoding(deviceId));
    // No reply and a status other than 200 look the same to the user: both are shown as no
    // response.
    m_api(QStringLiteral("post"), path, {}, this,
          [this](ApiResult result) { showPingResult(result && result->status == 200); });
}

void DevicesPanel::showPingResult(bool alive) {
    // open() returns at once, so the box must outlive this function: it is created on the heap and
    // deletes itself on closing. Meanwhile the panel keeps receiving pushes and can rebuild its
    // rows.
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Ping Result"),
                                alive ? QStringLiteral("✓  Pong!  Device is alive.")
                                      : QStringLiteral("✗  No response from device."),
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("pingResult"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

}  // namespace console
