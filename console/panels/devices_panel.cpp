/*
 * Draws the hub's device list with one row per entry and keeps it current from two sources: the
 * reloads refresh() sends and the pushes of the admin stream. Both lead to render(), which sorts
 * the entries, updates rows in place by key and hands the offline status labels to the flicker; a
 * reload that fails leads to showUnreachable() instead. Pings use the same path: ping() keeps the
 * device's entry as it was, and later lists are compared with it in checkPingAnswers(). Reload
 * numbers decide which answers may still be shown, and m_pings holds a ping until finishPing()
 * takes it out.
 */
#include "console/panels/devices_panel.h"

#include "console/panels/device_presentation.h"
#include "console/panels/device_row.h"
#include "console/panels/unreachable_notice.h"
#include "console/toolkit/fonts.h"
#include "console/toolkit/list_page_style.h"
#include "console/toolkit/palette.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace console {

namespace {

using json = nlohmann::ordered_json;
using Style = ListPageStyle;

// The table's columns; the "Last Seen" column takes what is left of the width.
constexpr ListColumn columns[] = {{"  Device / Room", 260}, {"IP Address", 150}, {"Status", 160},
                              {"Latency", 90},          {"Last Seen", 180},  {"", 90}};
constexpr int lastSeenColumn = 4;
constexpr int lastSeenMinWidth = 90;
// Rows get the same widths that sizeCell() gives the captions, so cells line up under them; "Last
// Seen" passes its minimum because it stretches.
constexpr DeviceColumnWidths rowWidths{columns[0].width, columns[1].width, columns[2].width,
                                       columns[3].width, lastSeenMinWidth,  columns[5].width};

/// The entry of `deviceId` in a device list; null when it is not there.
json entryOf(const json& devices, const QString& deviceId) {
    // When a device is listed twice the first entry wins. The result is a copy, so a ping can keep
    // it after the list has been replaced.
    for (const auto& entry : devices)
        if (entryText(entry, "device_id") == deviceId) return entry;
    return nullptr;
}

/// The device answered a PING since `before` was its entry: it is online with
/// a latency or a last sign of life other than then.
std::optional<double> answerSince(const json& before, const json& now) {
    // A device that is missing from the list or not online has not answered, whatever latency its
    // entry carries.
    if (!now.is_object() || entryText(now, "status") != QLatin1String("online")) return std::nullopt;
    const json latency = now.value("latency_ms", json());
    // Without an earlier entry any online entry counts as an answer. Otherwise one changed value
    // is enough: 12 ms before and 12 ms now is still an answer when last_seen has moved on.
    const bool fresh = !before.is_object() || before.value("latency_ms", json()) != latency ||
                       entryText(before, "last_seen") != entryText(now, "last_seen");
    if (!fresh) return std::nullopt;
    // An online entry without a numeric latency still counts as an answer and is reported as 0 ms.
    return latency.is_number() ? latency.get<double>() : 0.0;
}

// Three significant digits without trailing zeros: 5000 gives "5", 2500 gives "2.5".
QString secondsText(int ms) { return QString::number(ms / 1000.0, 'g', 3); }

// Gives a table cell its column's width: fixed, or stretching for "Last Seen".
void sizeCell(QWidget* cell, int column) {
    if (column == lastSeenColumn) {
        cell->setMinimumWidth(lastSeenMinWidth);
        cell->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    } else {
        cell->setFixedWidth(columns[column].width);
    }
}

}  // namespace

// Builds the page but requests nothing: the badge reads "Connecting…" and the summary stays empty
// until refresh() sends a reload and starts the stream.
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
    body()->addWidget(buildTable(), 1);
    body()->addSpacing(4 + 8);
    m_summary = Style::label(QString(), FS(), QString::fromLatin1(C::text2), this);
    m_summary->setObjectName(QStringLiteral("summary"));
    body()->addWidget(m_summary);
    body()->addSpacing(8);

    connect(&m_stream, &AdminStream::stateChanged, this, &DevicesPanel::setLiveStatus);
    connect(&m_stream, &AdminStream::devicesReceived, this, &DevicesPanel::onDevicesPushed);
}

QWidget* DevicesPanel::buildHeaderBadge() {
    auto* badge = new QWidget(this);
    auto* row = new QHBoxLayout(badge);
    // The header's own spacing already separates title and badge; the margin adds what is missing
    // to 16 pixels. With a spacing of 6 it would be 10.
    row->setContentsMargins(16 - header()->spacing(), 0, 0, 0);
    row->setSpacing(0);
    m_badgeSymbol = Style::label(QStringLiteral("●"), uiFont(11), QStringLiteral("#444444"), badge);
    m_badgeSymbol->setObjectName(QStringLiteral("badgeSymbol"));
    m_badgeText = Style::label(QStringLiteral(" Connecting…"), FS(), QString::fromLatin1(C::text2), badge);
    m_badgeText->setObjectName(QStringLiteral("badgeText"));
    row->addWidget(m_badgeSymbol);
    row->addWidget(m_badgeText);
    return badge;
}

static QScrollArea* transparentScrollArea(const QString& name, QWidget* parent) {
    auto* area = new QScrollArea(parent);
    area->setObjectName(name);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    // The selector names this one area, so the transparent style does not spread to scroll areas
    // or other widgets inside it.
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
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);

    // In a window narrower than the columns, header and rows scroll sideways
    // together, so captions stay above their cells; rows scroll down on their own.
    auto* sideways = transparentScrollArea(QStringLiteral("deviceColumns"), table);
    sideways->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Made without a parent; sideways->setWidget() at the end of this method takes ownership.
    auto* sheet = new QWidget;
    sheet->setObjectName(QStringLiteral("deviceSheet"));
    sheet->setStyleSheet(QStringLiteral("QWidget#deviceSheet { background: transparent; }"));
    int minimumWidth = 0;
    // With "Last Seen" at its minimum this is 260 + 150 + 160 + 90 + 90 + 90 = 840, so the sheet
    // needs 842 with the frame. Below that width the sideways area scrolls; above it "Last Seen"
    // takes the rest.
    for (int i = 0; i < static_cast<int>(std::size(columns)); ++i)
        minimumWidth += i == lastSeenColumn ? lastSeenMinWidth : columns[i].width;
    sheet->setMinimumWidth(minimumWidth + 2);  // and the rows' 1-pixel frame
    auto* sheetLayout = new QVBoxLayout(sheet);
    sheetLayout->setContentsMargins(0, 0, 0, 0);
    sheetLayout->setSpacing(0);

    auto* headerRow = new QFrame(sheet);
    headerRow->setObjectName(QStringLiteral("deviceHeader"));
    headerRow->setStyleSheet(QStringLiteral("QFrame#deviceHeader { background: %1; border: none;"
                                            " border-top-left-radius: 11px; border-top-right-radius: 11px; }")
                                 .arg(C::panel));
    auto* captions = new QHBoxLayout(headerRow);
    captions->setContentsMargins(1, 10, 1, 10);  // as the rows, inside their 1-pixel frame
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
    m_rowsArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sheetLayout->addWidget(m_rowsArea, 1);
    // One rows container for the page's life: rows change in place, so the
    // scroll position and the selection survive every refresh.
    m_rowsLayout = ListPageStyle::newRows();
    m_emptyMessage = Style::label(QStringLiteral("No devices currently connected."), FB(), QString::fromLatin1(C::text2));
    m_emptyMessage->setObjectName(QStringLiteral("emptyMessage"));
    m_emptyMessage->setAlignment(Qt::AlignCenter);
    m_emptyMessage->setContentsMargins(0, 50, 0, 50);
    m_emptyMessage->hide();
    // The empty message keeps position 0 even while hidden, and the stretch stays last. render()
    // counts on this when it places its rows.
    m_rowsLayout->addWidget(m_emptyMessage);
    m_rowsLayout->addStretch(1);
    ListPageStyle::showRows(m_rowsArea, m_rowsLayout);

    sideways->setWidget(sheet);
    layout->addWidget(sideways, 1);
    return table;
}

void DevicesPanel::refresh() {
    // The number travels with the request, so its answer can be told from those of other reloads,
    // in whatever order they arrive.
    const quint64 request = ++m_reloadsSent;
    m_api(QStringLiteral("get"), QStringLiteral("/devices"), {}, this,
          [this, request](ApiResult result) { onDevicesLoaded(request, result); });
    m_stream.start();
}

void DevicesPanel::onDevicesLoaded(quint64 request, const ApiResult& result) {
    // With reloads 1 and 2 under way and 2 answered first, m_reloadsShown is 2 and the answer to 1
    // is dropped. A late failure is dropped too, so it cannot replace a newer list with the
    // unreachable notice.
    if (request <= m_reloadsShown) return;
    m_reloadsShown = request;
    // A 200 whose body is not a JSON array falls through and is treated like a failed request.
    if (result && result->status == 200) {
        if (auto list = result->json(); list && list->is_array()) return render(*list);
    }
    showUnreachable(result);
}

// The server pushes whenever a device comes, goes or changes status, so an answer
// still on its way tells nothing newer than this push: every reload sent counts as shown.
void DevicesPanel::onDevicesPushed(const json& devices) {
    // With reloads 1 to 3 sent, a push sets this to 3 and their outstanding answers are dropped;
    // the next refresh() sends number 4, which is shown again.
    m_reloadsShown = m_reloadsSent;
    render(devices);
}

void DevicesPanel::render(const json& devices) {
    json sorted = devices.is_array() ? devices : json::array();
    // Stable, so entries that compare equal keep the order the server sent them in.
    std::stable_sort(sorted.begin(), sorted.end(), deviceSortsBefore);
    // Stored before the pings are checked below, as checkPingAnswers() looks its entries up here.
    m_devices = sorted;
    // The notice has to go before rows are placed: it sits at position 0 and would shift every
    // position below by one.
    showMessage(nullptr);
    m_emptyMessage->setVisible(sorted.empty());
    m_summary->setText(sorted.empty() ? QStringLiteral("0 devices connected") : deviceSummary(sorted));

    QSet<QString> keys;
    QList<QPair<QPointer<QLabel>, QString>> offline;
    int index = 0;
    for (const auto& entry : sorted) {
        QString key = deviceKey(entry);
        // A device on two connections at once (it reconnected before the old one
        // timed out): the second gets a row of its own, known by its connection.
        if (keys.contains(key)) key += QStringLiteral("/") + QString::fromStdString(entry.value("id", json()).dump());
        // For example, two entries with the key "a", the second with the id 7, become the rows "a"
        // and "a/7".
        keys.insert(key);
        DeviceRow* row = rowFor(key);
        row->setEntry(entry, index);
        // Needed for a row made just now: a device that left the list and came back during its
        // ping gets a new row, which must show as busy too.
        row->setPingBusy(m_pings.contains(entryText(entry, "device_id")));
        // Row `index` sits at layout position index + 1, after the empty message.
        if (m_rowsLayout->indexOf(row) != index + 1) {
            // Taking a row out of the layout does not delete it. A new row is in no layout yet and
            // is simply inserted; a row already in its place is left alone.
            m_rowsLayout->removeWidget(row);
            m_rowsLayout->insertWidget(index + 1, row);
        }
        if (row->isOffline()) offline.append({row->statusLabel(), row->statusColor()});
        ++index;
    }
    // Waits until the loop is done, because only then are the keys in use complete.
    removeRowsNotIn(keys);
    m_flicker.setLabels(std::move(offline));
    checkPingAnswers();
}

// Finds the row of a key or makes one. A new row is a child of the rows container but not yet in
// the layout; render() puts it there.
DeviceRow* DevicesPanel::rowFor(const QString& key) {
    if (DeviceRow* row = m_rows.value(key)) return row;
    auto* row = new DeviceRow(key, rowWidths, m_rowsLayout->parentWidget());
    connect(row, &DeviceRow::pressed, this, &DevicesPanel::select);
    connect(row, &DeviceRow::pingRequested, this, &DevicesPanel::ping);
    // The selected key outlives its row, so a device that drops out and returns under the same key
    // is selected again.
    row->setSelected(key == m_selectedKey);
    m_rows.insert(key, row);
    row->show();
    return row;
}

// Drops the rows whose key is not in the set; an empty set drops them all. A ping of such a device
// stays in m_pings and still ends by its answer or its deadline.
void DevicesPanel::removeRowsNotIn(const QSet<QString>& keys) {
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (keys.contains(it.key())) {
            ++it;
            continue;
        }
        keepFocusFrom(it.value());  // a focused row that goes hands the focus to the page
        // The deletion waits for the event loop, so the pointer is still good for the lines below,
        // which take the row off the page at once.
        it.value()->deleteLater();
        m_rowsLayout->removeWidget(it.value());
        it.value()->hide();
        it = m_rows.erase(it);
    }
}

// Keeps a single selection: the row with this key is marked and the others are unmarked in the
// same pass.
void DevicesPanel::select(const QString& key) {
    m_selectedKey = key;
    for (DeviceRow* row : std::as_const(m_rows)) row->setSelected(row->key() == key);
}

// Replaces the notice above the rows; null only removes it. The old one leaves the layout at once
// and is deleted later.
void DevicesPanel::showMessage(QWidget* message) {
    if (m_notice) {
        m_rowsLayout->removeWidget(m_notice);
        m_notice->hide();
        m_notice->deleteLater();
    }
    m_notice = message;
    if (message) m_rowsLayout->insertWidget(0, message);
}

void DevicesPanel::showUnreachable(const ApiResult& result) {
    // A pending ping now finds no entry for its device and goes on waiting; an answer it has
    // already noted is kept.
    m_devices = json::array();
    removeRowsNotIn({});
    m_emptyMessage->hide();
    showMessage(new UnreachableNotice(result, m_rowsLayout->parentWidget()));
    m_summary->setText(QString());
    m_flicker.setLabels({});
}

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
    // Idle keeps the defaults set above: a filled dot in the secondary colour and no text.
    case AdminStream::State::Idle:
        break;
    }
    m_badgeSymbol->setText(symbol);
    m_badgeText->setText(text);
    Style::setColor(m_badgeSymbol, color);
    Style::setColor(m_badgeText, color);
}

// Starts a ping that ends in one of three ways: the request fails or is refused, the deadline
// passes, or the device answers after the server has confirmed sending. Each of them goes through
// finishPing().
void DevicesPanel::ping(const QString& deviceId) {
    // Without a device id the server has nothing to ping.
    if (deviceId.isEmpty()) return showPingResult(QStringLiteral("✗  No response from device."));
    if (m_pings.contains(deviceId)) return;
    // Taken before the request goes out, so that a quick answer on the stream still differs from
    // it.
    const json before = entryOf(m_devices, deviceId);
    setPingBusy(deviceId, true);
    auto* deadline = new QTimer(this);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, [this, deviceId] {
        finishPing(deviceId, QStringLiteral("✗  No answer within %1 s").arg(secondsText(m_pingWaitMs)));
    });
    // Registered before the request is sent, because onPingSent() and checkPingAnswers() ignore a
    // device that has no entry here.
    m_pings.insert(deviceId, PendingPing{before, false, std::nullopt, deadline});
    // The wait covers the request as well as the device's answer, since it starts before the
    // request is sent.
    deadline->start(m_pingWaitMs);
    // Encoding keeps the id within one path segment: "a/b" is sent as "a%2Fb".
    const QString path = QStringLiteral("/devices/ping/") + QString::fromLatin1(QUrl::toPercentEncoding(deviceId));
    m_api(QStringLiteral("post"), path, {}, this,
          [this, deviceId](ApiResult result) { onPingSent(deviceId, result); });
}

void DevicesPanel::onPingSent(const QString& deviceId, const ApiResult& result) {
    // With no ping pending for the device, as after its deadline, the reply is ignored, so no
    // further result box opens.
    if (!m_pings.contains(deviceId)) return;
    if (!result) return finishPing(deviceId, QStringLiteral("✗  Could not reach server"));
    if (result->status != 200) {
        const QString detail = result->detail();
        return finishPing(deviceId, QStringLiteral("✗  ") +
                                        (detail.isEmpty() ? QStringLiteral("No response from device.") : detail));
    }
    // A 200 only says that the PING went out. The answer may already be noted, so it is checked
    // now and not left until the next list arrives.
    m_pings[deviceId].sent = true;
    checkPingAnswers();
}

void DevicesPanel::checkPingAnswers() {
    // keys() is a copy of the ids, which lets finishPing() take entries out of m_pings during the
    // loop. The reference below must not be used after that call.
    for (const QString& deviceId : m_pings.keys()) {
        PendingPing& pending = m_pings[deviceId];
        // The first answer found is kept, so a later list without the device, or with another
        // latency, does not change the result.
        if (!pending.answerMs) pending.answerMs = answerSince(pending.before, entryOf(m_devices, deviceId));
        // The answer may come on the stream before the server's 200 does.
        if (pending.sent && pending.answerMs)
            finishPing(deviceId, QStringLiteral("✓  Answered in %1 ms").arg(std::llround(*pending.answerMs)));
    }
}

void DevicesPanel::finishPing(const QString& deviceId, const QString& text) {
    // Taking the entry out first makes the device count as idle again, so it can be pinged anew
    // while the result box is open.
    const PendingPing pending = m_pings.take(deviceId);
    // The timer may be the one whose timeout led here, so it must not be deleted while it is still
    // emitting its signal.
    if (pending.deadline) pending.deadline->deleteLater();
    setPingBusy(deviceId, false);
    showPingResult(text);
}

// Goes through the rows because they are keyed by deviceKey, not by device id, and a device with
// two connections has two rows to mark.
void DevicesPanel::setPingBusy(const QString& deviceId, bool busy) {
    for (DeviceRow* row : std::as_const(m_rows))
        if (row->deviceId() == deviceId) row->setPingBusy(busy);
}

void DevicesPanel::showPingResult(const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Ping Result"), text, QMessageBox::Ok, this);
    // The text can hold the server's own words, which must not be read as markup.
    box->setTextFormat(Qt::PlainText);
    box->setObjectName(QStringLiteral("pingResult"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once, so lists and other pings go on while the box is shown; the box
    // deletes itself when closed.
    box->open();
}

}  // namespace console
