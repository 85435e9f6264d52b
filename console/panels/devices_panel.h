#pragma once
// "Connected Devices": every screen connected to the hub, with its liveness,
// latency and last sign of life, kept current by the admin stream and by
// reloads; offline rows flicker; each row can be pinged.
#include "console/panels/offline_flicker.h"
#include "console/toolkit/api.h"
#include "console/toolkit/api_call.h"
#include "console/toolkit/page.h"
#include "console/workflows/admin_stream.h"

#include <QHash>
#include <QPointer>

#include <nlohmann/json.hpp>

#include <optional>

class QLabel;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace console {

class DeviceRow;

class DevicesPanel : public Page {
    Q_OBJECT
public:
    explicit DevicesPanel(QWidget* contentArea, AdminStream::Timing streamTiming = {});

    /// Reloads the list once; the first call also starts the admin stream.
    void refresh() override;
    /// Replaces the request function (console::api unless set).
    void setApiCall(ApiCall call) { m_api = std::move(call); }
    /// How long a Ping waits for the device's answer (5 s unless set).
    void setPingWait(int ms) { m_pingWaitMs = ms; }
    static constexpr int defaultPingWaitMs = 5000;

    /// The key (deviceKey) of the selected row; empty when none is.
    const QString& selectedKey() const { return m_selectedKey; }

    const nlohmann::ordered_json& devices() const { return m_devices; }
    AdminStream& stream() { return m_stream; }
    OfflineFlicker& flicker() { return m_flicker; }

private:
    QWidget* buildHeaderBadge();
    QWidget* buildTable();
    void onDevicesLoaded(quint64 request, const ApiResult& result);
    void onDevicesPushed(const nlohmann::ordered_json& devices);
    void render(const nlohmann::ordered_json& devices);
    void showUnreachable(const ApiResult& result);
    void showMessage(QWidget* message);
    DeviceRow* rowFor(const QString& key);
    void removeRowsNotIn(const QSet<QString>& keys);
    void select(const QString& key);
    void setLiveStatus(AdminStream::State state);

    /// A Ping under way: the device's entry when it was pressed, and whether
    /// the server has sent the PING; the answer is a newer entry with a fresh latency.
    struct PendingPing {
        nlohmann::ordered_json before;
        bool sent = false;
        std::optional<double> answerMs;
        QPointer<QTimer> deadline;
    };
    void ping(const QString& deviceId);
    void setPingBusy(const QString& deviceId, bool busy);
    void onPingSent(const QString& deviceId, const ApiResult& result);
    void checkPingAnswers();
    void finishPing(const QString& deviceId, const QString& text);
    void showPingResult(const QString& text);

    ApiCall m_api;
    int m_pingWaitMs = defaultPingWaitMs;
    QHash<QString, PendingPing> m_pings;  // by device id
    QHash<QString, DeviceRow*> m_rows;    // by deviceKey, in the rows container
    QString m_selectedKey;
    QVBoxLayout* m_rowsLayout = nullptr;  // the rows in table order, then a stretch
    QLabel* m_emptyMessage = nullptr;
    QPointer<QWidget> m_notice;
    AdminStream m_stream;
    OfflineFlicker m_flicker;
    nlohmann::ordered_json m_devices = nlohmann::ordered_json::array();
    // Reloads are numbered; an answer to a reload older than what is on show
    // (a later reload's answer, or a push that came after it was sent) is dropped.
    quint64 m_reloadsSent = 0;
    quint64 m_reloadsShown = 0;
    QLabel* m_badgeSymbol = nullptr;
    QLabel* m_badgeText = nullptr;
    QScrollArea* m_rowsArea = nullptr;
    QLabel* m_summary = nullptr;
};

}  // namespace console
