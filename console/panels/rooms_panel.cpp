/*
 * Shows the rooms as a grid of twelve slots and turns presses on its cards into server requests.
 * The grid is not patched in place: an accepted save, an answered delete and a finished exchange
 * each lead to refresh(), whose reply reaches loadFinished() and is drawn as a new grid, an outage
 * notice or an error line. These three drawings go through replaceGridArea(), which swaps the
 * widget on show. A drag runs from dragStart() through dragMove() to dragEnd(), tied together by
 * m_dragSource, and ends in an exchange when the card is dropped on another room.
 */
#include "console/panels/rooms_panel.h"

#include "console/dialogs/editor_prompts.h"
#include "console/dialogs/editor_widgets.h"
#include "console/dialogs/room_dialog.h"
#include "console/panels/outage_notice.h"
#include "console/panels/room_card.h"
#include "console/toolkit/confirm_action.h"
#include "console/toolkit/fonts.h"
#include "console/toolkit/palette.h"
#include "console/workflows/room_colors.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace console {

namespace {

QLabel* hintLabel(QWidget* parent) {
    auto* hint = new QLabel(
        QStringLiteral("Double-click a room to edit • Drag cards to rearrange the layout • Empty slots shown as (+)"), parent);
    hint->setFont(FS());
    hint->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(C::text2)));
    hint->setContentsMargins(0, 4, 0, 0);
    return hint;
}

}  // namespace

RoomsPanel::RoomsPanel(QWidget* contentArea)
    : Page(contentArea, QStringLiteral("Room Grid Editor")), m_api(&console::api), m_prompts(&interactivePrompts()) {
    auto* addButton = editorButton(QStringLiteral("＋  Add Room"), QSize(130, 36), QLatin1String(C::info),
                                   QStringLiteral("#1976D2"), QStringLiteral("#fff"), FB(), this);
    addButton->setObjectName(QStringLiteral("addRoom"));
    connect(addButton, &QPushButton::clicked, this, &RoomsPanel::add);
    header()->addWidget(addButton);
    setPrimaryControl(addButton);
    // The hint sits under the title row, above the page's rule.
    if (auto* outer = qobject_cast<QVBoxLayout*>(layout())) outer->insertWidget(1, hintLabel(this));

    // Twelve empty slots fill the page until the reply to the first refresh() replaces them.
    render({});
    refresh();
}

RoomDialog* RoomsPanel::dialog() const { return m_dialog; }

void RoomsPanel::refresh() {
    // Each load takes a new number, and only the latest may draw. With two refreshes in a row, the
    // reply carrying 1 finds m_loadGeneration at 2 and is dropped, whichever reply comes first.
    const quint64 generation = ++m_loadGeneration;
    m_api(QStringLiteral("get"), QStringLiteral("/rooms"), {}, this,
          [this, generation](const ApiResult& result) { loadFinished(generation, result); });
}

void RoomsPanel::loadFinished(quint64 generation, const ApiResult& result) {
    if (generation != m_loadGeneration) return;  // a later load is under way; it shows the newer list
    if (!result || result->status != 200) {
        m_rooms.clear();
        renderOutage(OutageNotice::reasonFor(result));
    } else if (const auto rooms = result->json()) {
        render(roomEntriesFrom(*rooms));
    } else {
        renderError(QStringLiteral("the server's reply is not JSON"));
    }
    // Sent after a failed load too, but not for a reply dropped as outdated.
    emit loaded();
}

void RoomsPanel::render(const QList<RoomEntry>& rooms) {
    endDragView();  // the cards it showed are replaced
    // Without a source, further moves and the release of a drag begun on the old cards do nothing,
    // so slot numbers from the old list are not applied to the new one.
    m_dragSource.reset();
    m_rooms = rooms;
    auto* area = new QWidget(this);
    auto* grid = new QGridLayout(area);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(16);  // 8 pixels on every side of each card
    for (int slot = 0; slot < MAX; ++slot) {
        // A room's slot is its place in the server's list. With 3 rooms, slots 0 to 2 hold them
        // and 3 to 11 are empty; slot 6 lands in row 1, column 2.
        const auto room = slot < m_rooms.size() ? std::optional<RoomEntry>(m_rooms[slot]) : std::nullopt;
        grid->addWidget(card(room, slot, area), slot / COLS, slot % COLS);
    }
    for (int column = 0; column < COLS; ++column) grid->setColumnStretch(column, 1);
    for (int row = 0; row < MAX / COLS; ++row) grid->setRowStretch(row, 1);
    replaceGridArea(area);
}

void RoomsPanel::renderError(const QString& error) {
    auto* area = new QWidget(this);
    auto* layout = new QVBoxLayout(area);
    layout->setContentsMargins(0, 30, 0, 30);
    auto* line = new QLabel(QStringLiteral("Unable to load rooms: %1").arg(error), area);
    line->setObjectName(QStringLiteral("roomsError"));
    line->setFont(FB());
    line->setWordWrap(true);
    line->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(C::danger)));
    layout->addWidget(line);
    layout->addStretch(1);
    replaceGridArea(area);
}

void RoomsPanel::renderOutage(const QString& reason) {
    auto* area = new QWidget(this);
    auto* layout = new QVBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* notice = new OutageNotice(reason, area);
    connect(notice, &OutageNotice::retryRequested, this, &RoomsPanel::refresh);
    layout->addWidget(notice);
    replaceGridArea(area);
}

void RoomsPanel::replaceGridArea(QWidget* area) {
    if (m_gridArea) {
        // Deleted later: the old cards may be delivering the event that led here.
        keepFocusFrom(m_gridArea);
        m_gridArea->hide();
        body()->removeWidget(m_gridArea);
        m_gridArea->deleteLater();
    }
    m_gridArea = area;
    body()->addWidget(area, 1);
    area->show();  // at once: a layout shows a new child only on a later pass of the event loop
}

// Wires a new card to the page. A room's buttons get their own copy of the entry, so they still
// act on the room they were drawn for after m_rooms is replaced; an empty slot is wired for adding
// only.
RoomCard* RoomsPanel::card(const std::optional<RoomEntry>& room, int slot, QWidget* parent) {
    auto* card = new RoomCard(slot, room, parent);
    connect(card, &RoomCard::addRequested, this, &RoomsPanel::add);
    if (room) {
        const RoomEntry entry = *room;
        connect(card, &RoomCard::editRequested, this, [this, entry] { edit(entry); });
        connect(card, &RoomCard::deleteRequested, this, [this, entry] { remove(entry); });
        connect(card, &RoomCard::dragPressed, this, &RoomsPanel::dragStart);
        connect(card, &RoomCard::dragMoved, this, &RoomsPanel::dragMove);
        connect(card, &RoomCard::dragReleased, this, &RoomsPanel::dragEnd);
    }
    return card;
}

void RoomsPanel::add() {
    if (m_rooms.size() >= MAX) {
        m_prompts->warn(this, QStringLiteral("Full"), QStringLiteral("Maximum 12 rooms reached."));
        return;
    }
    openDialog(std::nullopt);
}

void RoomsPanel::edit(const RoomEntry& room) { openDialog(room); }

void RoomsPanel::openDialog(const std::optional<RoomEntry>& room) {
    if (m_dialog) return;  // modal: one at a time
    m_dialog = new RoomDialog(window(), room, *m_prompts);
    // The dialog deletes itself when closed, which clears the QPointer m_dialog and lets the next
    // one open. Until then a further add or edit is ignored.
    m_dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_dialog, &RoomDialog::saveRequested, this, &RoomsPanel::save);
    m_dialog->show();
    m_dialog->raise();
    m_dialog->activateWindow();
}

void RoomsPanel::save(const RoomEntry& fields) {
    RoomEntry body = fields;
    body.color = safeHexColor(fields.color);
    // An id that is missing or 0 marks a new room, sent as POST to /rooms; id 7 is sent as PUT to
    // /rooms/7.
    const bool update = fields.id && *fields.id != 0;
    const QString method = update ? QStringLiteral("put") : QStringLiteral("post");
    const QString path = update ? QStringLiteral("/rooms/%1").arg(*fields.id) : QStringLiteral("/rooms");
    // Ties the reply to the dialog that sent it, not to whichever is open when it arrives. If that
    // dialog is gone by then, a success only reloads the grid and a failure is shown as a message.
    QPointer<RoomDialog> dialog = m_dialog;
    m_api(method, path, ApiOptions{body.fields(), {}}, this, [this, dialog](const ApiResult& result) {
        if (roomSaveAccepted(result)) {
            if (dialog) dialog->accept();
            refresh();
            return;
        }
        const QString detail = result ? result->detail() : QString();
        const QString message = detail.isEmpty() ? QStringLiteral("Unable to save room.") : detail;
        if (dialog)
            dialog->saveFailed(message);
        else
            m_prompts->error(this, QStringLiteral("Save Failed"), message);
    });
}

void RoomsPanel::remove(const RoomEntry& room) {
    if (!room.id) return;
    if (!m_prompts->confirm(this, ConfirmAction(QStringLiteral("Delete Room"), QStringLiteral("Remove '%1'?").arg(room.name),
                                                QStringLiteral("Delete Room"))))
        return;
    m_api(QStringLiteral("delete"), QStringLiteral("/rooms/%1").arg(*room.id), {}, this,
          [this](const ApiResult&) { refresh(); });
}

void RoomsPanel::dragStart(int slot, QPoint globalPos) {
    m_dragSource = slot;
    m_dragOrigin = globalPos;
}

void RoomsPanel::dragMove(QPoint globalPos) {
    if (!m_dragSource) return;
    if (!m_dragGhost) {
        // Adds the horizontal and vertical way from the press: with a start distance of 10, a move
        // of 6 right and 3 down gives 9 and does not start the drag yet.
        if ((globalPos - m_dragOrigin).manhattanLength() < QApplication::startDragDistance()) return;
        startDragView(*m_dragSource);
    }
    m_dragGhost->move(mapFromGlobal(globalPos) - m_dragGrab);
    const std::optional<int> target = slotAt(globalPos);
    // Marks the slot under the pointer only if it is another slot and holds a room, as dragEnd()
    // requires for an exchange. The other cards are unmarked in the same pass.
    for (RoomCard* card : m_gridArea->findChildren<RoomCard*>())
        card->setDropTarget(target && card->slot() == *target && *target != *m_dragSource &&
                            *target < m_rooms.size());
}

// Builds the ghost from a picture of the card. The grab point is scaled with the picture: a 200 by
// 100 card pressed at (50, 40) gives a 160 by 80 ghost held at (40, 32), so the pointer stays on
// the same spot of it.
void RoomsPanel::startDragView(int slot) {
    RoomCard* source = cardAt(slot);
    if (!source) return;
    // Smaller than the card and lifted by a shadow, so the marked target shows around it.
    m_dragGrab = source->mapFromGlobal(m_dragOrigin) * dragGhostScale;
    m_dragGhost = new QLabel(this);
    m_dragGhost->setObjectName(QStringLiteral("roomDragGhost"));
    m_dragGhost->setAttribute(Qt::WA_TransparentForMouseEvents);
    const QSize shown = source->size() * dragGhostScale;
    // Taken before the source gets its fading effect below, so the ghost shows the card at full
    // strength.
    m_dragGhost->setPixmap(source->grab().scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    m_dragGhost->resize(shown);
    auto* shadow = new QGraphicsDropShadowEffect(m_dragGhost);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 6);
    shadow->setColor(QColor(0, 0, 0, 200));
    m_dragGhost->setGraphicsEffect(shadow);
    m_dragGhost->move(mapFromGlobal(m_dragOrigin) - m_dragGrab);
    m_dragGhost->show();
    m_dragGhost->raise();
    auto* faded = new QGraphicsOpacityEffect(source);
    faded->setOpacity(0.35);
    source->setGraphicsEffect(faded);  // where the dragged card comes from
}

// Also called when no drag is on, as by render(), and then changes nothing visible; the first call
// comes before there is a grid area.
void RoomsPanel::endDragView() {
    if (m_dragGhost) {
        m_dragGhost->hide();
        m_dragGhost->deleteLater();
        m_dragGhost = nullptr;
    }
    if (!m_gridArea) return;
    for (RoomCard* card : m_gridArea->findChildren<RoomCard*>()) {
        card->setDropTarget(false);
        card->setGraphicsEffect(nullptr);
    }
}

RoomCard* RoomsPanel::cardAt(int slot) const {
    if (!m_gridArea) return nullptr;
    for (RoomCard* card : m_gridArea->findChildren<RoomCard*>())
        if (card->slot() == slot) return card;
    return nullptr;
}

void RoomsPanel::dragEnd(QPoint globalPos) {
    endDragView();
    const std::optional<int> source = m_dragSource;
    m_dragSource.reset();
    const std::optional<int> target = slotAt(globalPos);
    if (!source || !target || *source == *target) return;
    if (*source >= m_rooms.size() || *target >= m_rooms.size()) return;
    exchange(m_rooms[*source], m_rooms[*target]);
}

// Maps the pointer to a slot through the deepest child widget under it. The ghost is a child of
// the page, not of the grid area, so childAt() looks past it.
std::optional<int> RoomsPanel::slotAt(QPoint globalPos) const {
    if (!m_gridArea) return std::nullopt;
    const QWidget* under = m_gridArea->childAt(m_gridArea->mapFromGlobal(globalPos));
    if (!under) return std::nullopt;
    const QVariant slot = under->property(RoomCard::dragSlotProperty);
    if (!slot.isValid()) return std::nullopt;  // a label, a button or an empty slot
    return slot.toInt();
}

void RoomsPanel::exchange(const RoomEntry& first, const RoomEntry& second) {
    // One exchange at a time: a drop made while another is running is ignored, as is one with a
    // room that has no id.
    if (m_exchange || !first.id || !second.id) return;
    m_exchange = new RoomExchange(m_api, first, second, this);
    connect(m_exchange, &RoomExchange::finished, this, [this](const QString& failure) {
        // Deleted later because the object is still emitting the signal being handled.
        m_exchange->deleteLater();
        if (!failure.isEmpty()) m_prompts->error(this, QStringLiteral("Exchange Failed"), failure);
        emit exchangeFinished(failure);
        refresh();
    });
    // Started after connecting, so a finish reported at once is not missed.
    m_exchange->start();
}

}  // namespace console
