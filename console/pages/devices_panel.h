#pragma once
// "Connected Devices": every screen connected to the hub, with its liveness,
// latency and last sign of life, kept current by the admin stream and by
// reloads; offline rows flicker; each row can be pinged.
#include "console/pages/admin_stream.h"
#include "console/pages/api_call.h"
#include "console/pages/offline_flicker.h"
#include "console/toolkit/api.h"
#include "console/toolkit/page.h"

#include <nlohmann/json.hpp>

class QLabel;
class QScrollArea;

namespace console {

class DevicesPanel : public Page {
    Q_OBJECT
public:
    explicit DevicesPanel(QWidget* contentArea, AdminStream::Timing streamTiming = {});

    /// Reloads the list once; the first call also starts the admin stream.
    void refresh() override;
    /// Replaces the request function (console::api unless set).
    void setApiCall(ApiCall call) { m_api = std::move(call); }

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
    QWidget* buildRow(const nlohmann::ordered_json& entry, int index, QList<QPair<QPointer<QLabel>, QString>>& offline);
    void setLiveStatus(AdminStream::State state);
    void ping(const QString& deviceId);
    void showPingResult(bool alive);

    ApiCall m_api;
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
