#pragma once
// The editor of one alert type: label, colour, flash speed, sound file and
// icon name, with the icon picker. It sends nothing itself: Save and Delete
// hand the body or the id to the alerts panel.
#include "console/pages/icon_picker.h"
#include "console/toolkit/api.h"

#include <QFrame>
#include <QPointer>
#include <QtGlobal>

#include <optional>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace console {

class EditorPrompts;

class AlertEditor : public QFrame {
    Q_OBJECT
public:
    /// The named icons the picker offers, in picker order.
    static const QList<IconChoice>& icons();

    AlertEditor(QWidget* parent, EditorPrompts& prompts);

    void setPrompts(EditorPrompts& prompts) { m_prompts = &prompts; }

    /// Fills the editor from a button type object, or clears it for a new alert when absent.
    void load(const std::optional<json>& alert);

    std::optional<qint64> loadedId() const { return m_id; }
    QString currentColor() const { return m_color; }
    QString soundPath() const { return m_soundPath; }
    QString flashSpeed() const { return m_flashSpeed; }
    /// The icon picker while it is open.
    IconPicker* iconPicker() const { return m_picker; }

signals:
    /// Save with a label: the body to send and the loaded id (absent for a new alert).
    void saveRequested(const json& body, std::optional<qint64> id);
    void deleteRequested(qint64 id);

private:
    QWidget* buildColorRow(QWidget* parent);
    QWidget* buildFlashRow(QWidget* parent);
    QWidget* buildSoundRow(QWidget* parent);
    QWidget* buildIconRow(QWidget* parent);
    QWidget* buildButtonRow(QWidget* parent);
    void showColor();
    void showFlashSpeed();
    void showSound();
    void showIconPicker();
    void pickColor();
    void pickSound();
    void save();
    void remove();

    EditorPrompts* m_prompts;
    std::optional<qint64> m_id;
    QString m_color;
    QString m_soundPath;
    QString m_flashSpeed;
    QLineEdit* m_label = nullptr;
    QLineEdit* m_icon = nullptr;
    QFrame* m_swatch = nullptr;
    QLabel* m_sound = nullptr;
    QButtonGroup* m_flashGroup = nullptr;
    QPushButton* m_delete = nullptr;
    QPointer<IconPicker> m_picker;
};

}  // namespace console
