#pragma once
// The "Room Grid Editor": the practice's active rooms as a 4 × 3 grid of
// cards, with add, edit, delete and the exchange of two rooms by dragging.
#include "console/toolkit/page.h"
#include "console/workflows/room_entry.h"
#include "console/workflows/room_exchange.h"

#include <QPoint>
#include <QPointer>

#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace console {

class EditorPrompts;
class RoomCard;
class RoomDialog;

class RoomsPanel : public Page {
    Q_OBJECT
public:
    static constexpr int COLS = 4;
    static constexpr int MAX = 12;
    /// The size of the dragged card's picture against the card.
    static constexpr double dragGhostScale = 0.8;

    explicit RoomsPanel(QWidget* contentArea);

    /// Starts a reload of the grid; returns at once.
    void refresh() override;

    /// The card in `slot` on show, if any.
    RoomCard* cardAt(int slot) const;
    /// The picture of the dragged card that follows the pointer, while a drag is under way.
    QLabel* dragGhost() const { return m_dragGhost; }

    /// The rooms of the last load, in server order.
    const QList<RoomEntry>& rooms() const { return m_rooms; }
    /// The dialog in use, if any.
    RoomDialog* dialog() const;

    /// Where questions and messages go (the person at the console unless a test answers).
    void setPrompts(EditorPrompts& prompts) { m_prompts = &prompts; }
    /// The request function (console::api unless a test wraps it).
    void setApiCall(ApiCall call) { m_api = std::move(call); }

signals:
    /// A load, save, delete or exchange has ended and the grid shows its outcome.
    void loaded();
    /// An exchange has ended; `failure` empty on success.
    void exchangeFinished(const QString& failure);

private:
    void add();
    void edit(const RoomEntry& room);
    void openDialog(const std::optional<RoomEntry>& room);
    void save(const RoomEntry& fields);
    void remove(const RoomEntry& room);
    void dragStart(int slot, QPoint globalPos);
    void dragMove(QPoint globalPos);
    void dragEnd(QPoint globalPos);
    void startDragView(int slot);
    void endDragView();
    void exchange(const RoomEntry& first, const RoomEntry& second);

    void loadFinished(quint64 generation, const ApiResult& result);
    void render(const QList<RoomEntry>& rooms);
    void renderError(const QString& error);
    void renderOutage(const QString& reason);
    void replaceGridArea(QWidget* area);
    RoomCard* card(const std::optional<RoomEntry>& room, int slot, QWidget* parent);
    std::optional<int> slotAt(QPoint globalPos) const;

    ApiCall m_api;
    EditorPrompts* m_prompts;
    QWidget* m_gridArea = nullptr;
    QList<RoomEntry> m_rooms;
    std::optional<int> m_dragSource;
    QPoint m_dragOrigin;   // where the drag's press was, global
    QPoint m_dragGrab;     // where on the card it was
    QLabel* m_dragGhost = nullptr;
    quint64 m_loadGeneration = 0;
    QPointer<RoomDialog> m_dialog;
    QPointer<RoomExchange> m_exchange;
};

}  // namespace console
