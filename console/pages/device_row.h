#pragma once
// One row of the devices table: name, room and who is signed in, address, status, latency, last
// sign of life and a Ping button. A row stays on show while its device stays
// connected and takes each newer entry in place, so a refresh keeps the
// selection and the scroll position. Every text is shown as plain text.
#include <QFrame>
#include <QString>

#include <nlohmann/json.hpp>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace console {

/// A column of the table: its fixed width, or 0 for the one that stretches.
struct DeviceColumnWidths {
    int name, ip, status, latency, lastSeenMin, ping;
};

class DeviceRow : public QFrame {
    Q_OBJECT
public:
    /// Shown under the name of a screen that has none of its own.
    static const QString unnamedHint;

    DeviceRow(const QString& key, const DeviceColumnWidths& widths, QWidget* parent = nullptr);

    /// The device id, or for a screen that never registered its connection id.
    const QString& key() const { return m_key; }
    /// The device id of the entry shown; empty for a screen that never registered.
    const QString& deviceId() const { return m_deviceId; }
    /// Shows `entry` (a device entry of the server's list) as row number `index`.
    void setEntry(const nlohmann::ordered_json& entry, int index);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }

    QLabel* statusLabel() const { return m_status; }
    /// The base colour of the status text (the flicker's bright step).
    const QString& statusColor() const { return m_statusColor; }
    bool isOffline() const { return m_offline; }
    QPushButton* pingButton() const { return m_ping; }
    /// While waiting for the device's answer the button is busy and cannot be pressed.
    void setPingBusy(bool busy);

signals:
    void pressed(const QString& key);
    /// Ping pressed; `deviceId` is empty for a screen that never registered.
    void pingRequested(const QString& deviceId);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void applyBackground();

    QString m_key;
    QString m_deviceId;
    int m_nameWidth;
    QString m_background;
    QString m_statusColor;
    bool m_selected = false;
    bool m_offline = false;
    QLabel* m_name = nullptr;
    QLabel* m_room = nullptr;
    QLabel* m_user = nullptr;  // who is signed in on the screen
    QLabel* m_hint = nullptr;
    QLabel* m_ip = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_latency = nullptr;
    QLabel* m_lastSeen = nullptr;
    QPushButton* m_ping = nullptr;
};

}  // namespace console
