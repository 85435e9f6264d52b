#pragma once
// The editor of one alert type: label, colour, flash speed, the tone the
// screens play (with a preview), icon name and when an unanswered page escalates, with the icon picker. It sends nothing itself: Save and Delete
// hand the body or the id to the alerts panel.
#include "console/pages/icon_picker.h"
#include "console/pages/tone_player.h"
#include "console/toolkit/api.h"

#include <QFrame>
#include <QPointer>
#include <QtGlobal>

#include <optional>

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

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
    /// Counts the calls of load(): a reply to a save or delete only applies
    /// while the editor still shows what was saved or deleted.
    quint64 loadCount() const { return m_loadCount; }
    QString currentColor() const { return m_color; }
    /// The id of the chosen tone, empty for the flash speed's default.
    QString soundChoice() const;
    QString flashSpeed() const { return m_flashSpeed; }
    /// Minutes after which an unanswered page escalates; absent: Off.
    std::optional<int> escalateAfterMinutes() const;
    TonePlayer& tonePlayer() { return m_player; }
    /// The icon picker while it is open.
    IconPicker* iconPicker() const { return m_picker; }

signals:
    /// Save with a label: the body to send and the loaded id (absent for a new alert).
    void saveRequested(const json& body, std::optional<qint64> id);
    void deleteRequested(qint64 id);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildColorRow(QWidget* parent);
    QWidget* buildFlashRow(QWidget* parent);
    QWidget* buildSoundRow(QWidget* parent);
    QWidget* buildIconRow(QWidget* parent);
    QWidget* buildEscalationRow(QWidget* parent);
    QWidget* buildButtonRow(QWidget* parent);
    void showColor();
    void showFlashSpeed();
    void showSound(const QString& soundFile);
    void previewSound();
    void showIconPicker();
    void pickColor();
    void save();
    void remove();

    EditorPrompts* m_prompts;
    std::optional<qint64> m_id;
    QString m_color;
    QString m_flashSpeed;
    QLineEdit* m_label = nullptr;
    QLineEdit* m_icon = nullptr;
    QSpinBox* m_escalate = nullptr;  // 0 is Off
    QFrame* m_swatch = nullptr;
    QComboBox* m_sound = nullptr;
    QLabel* m_soundStatus = nullptr;
    TonePlayer m_player;
    quint64 m_loadCount = 0;
    QButtonGroup* m_flashGroup = nullptr;
    QPushButton* m_delete = nullptr;
    QPointer<IconPicker> m_picker;
};

}  // namespace console
