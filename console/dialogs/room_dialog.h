#pragma once
// The modal dialog that adds a room or edits one: name, description and card
// colour. It stays open until the server has accepted the save.
#include "console/workflows/room_entry.h"

#include <QDialog>

#include <optional>

class QFrame;
class QGridLayout;
class QLineEdit;
class QPushButton;

namespace console {

class EditorPrompts;

class RoomDialog : public QDialog {
    Q_OBJECT
public:
    /// The add dialog when `room` is absent, the edit dialog otherwise.
    RoomDialog(QWidget* parent, const std::optional<RoomEntry>& room, EditorPrompts& prompts);

    /// The room being edited, absent for a new room.
    const std::optional<RoomEntry>& room() const { return m_room; }
    QString currentColor() const { return m_color; }

    /// The server refused the save or did not answer: the typed values stay
    /// and `message` is shown in the "Save Failed" box.
    void saveFailed(const QString& message);

signals:
    /// Save with a name: `fields` holds the trimmed name and description and the colour.
    void saveRequested(RoomEntry fields);

private:
    void buildForm(QWidget* parent, QGridLayout* form);
    QWidget* buildColorRow(QWidget* parent);
    QWidget* buildButtonRow(QWidget* parent);
    void chooseColor();
    void showColor();
    void save();

    EditorPrompts& m_prompts;
    std::optional<RoomEntry> m_room;
    QString m_color;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_description = nullptr;
    QFrame* m_swatch = nullptr;
    QPushButton* m_save = nullptr;
};

}  // namespace console
