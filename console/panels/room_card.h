#pragma once
// One slot of the room grid: a room's coloured card with Edit and delete
// buttons (a double-click edits too), or an empty slot that adds a room when
// pressed. Long texts are elided; the tooltip holds them whole.
#include "console/workflows/room_entry.h"

#include <QColor>
#include <QFrame>
#include <QPoint>

#include <optional>

namespace console {
class ElidedLabel;
}

namespace console {

class RoomCard : public QFrame {
    Q_OBJECT
public:
    /// Name of the property that marks the parts of a room card which take
    /// part in dragging; its value is the slot.
    static constexpr const char* dragSlotProperty = "roomDragSlot";

    /// A room card for `room` in `slot` (0-11), or an empty slot without one.
    RoomCard(int slot, const std::optional<RoomEntry>& room, QWidget* parent = nullptr);

    int slot() const { return m_slot; }
    bool holdsRoom() const { return m_holdsRoom; }

    /// Marks the card as where a dragged card would be dropped.
    void setDropTarget(bool target);
    bool isDropTarget() const;

signals:
    void addRequested();
    void editRequested();
    void deleteRequested();
    /// The primary button went down on a dragging part of this room card.
    void dragPressed(int slot, QPoint globalPos);
    /// The pointer moved with the primary button down after dragPressed.
    void dragMoved(QPoint globalPos);
    /// The primary button came up after dragPressed, at `globalPos`.
    void dragReleased(QPoint globalPos);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildEmptySlot();
    void buildRoom(const RoomEntry& room);
    QWidget* buildBadgeRow(const QColor& color, QWidget* parent);
    QWidget* buildButtonRow(QWidget* parent, const QString& roomName);
    ElidedLabel* roomLabel(const QString& text, int maxLines, const QFont& font, const QColor& color,
                           QWidget* parent);
    void makeDragPart(QWidget* part);
    void fitName();

    int m_slot;
    bool m_holdsRoom;
    QFrame* m_strip = nullptr;
    ElidedLabel* m_name = nullptr;
    QFrame* m_dropMark = nullptr;
    QColor m_background;
};

}  // namespace console
