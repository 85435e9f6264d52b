#pragma once
// The Open Dental page: the MySQL connection form with test and save, the
// auto-sync switch, an immediate sync, the bridge's status and today's
// schedule mapped to rooms.
#include "console/panels/od_bridge_body.h"
#include "console/toolkit/page.h"

#include <optional>

#include <nlohmann/json.hpp>

class QLabel;
class QLineEdit;
class QPushButton;

namespace console {

class AppointmentsView;
class ToggleSwitch;

class OpenDentalPanel : public Page {
    Q_OBJECT
public:
    explicit OpenDentalPanel(QWidget* contentArea);

    /// Loads the status and today's appointments.
    void refresh() override;

    /// How often the status is asked for the outcome of a sync under way.
    void setSyncPollInterval(int ms) { m_syncPollMs = ms; }

    /// How long the page waits for answers that wait on the Open Dental
    /// database: longer than the server's own connect and read time-outs.
    static constexpr int databaseAnswerWaitMs = 15000;
    /// How many times the status is asked for a sync's outcome before the page stops asking.
    static constexpr int syncPolls = 60;

private:
    void addSubtitle(const QString& text);
    QWidget* buildStatusCard();
    QWidget* buildSwitchCard();
    QWidget* buildConnectionCard();
    QWidget* buildScheduleHeader();
    QLineEdit* addFormRow(QWidget* card, const QString& caption, const QString& placeholder, const QString& initial,
                          const QString& name, QWidget* trailing = nullptr);
    QWidget* buildClearPasswordButton(QWidget* card);

    void loadStatus();
    void renderStatus(const nlohmann::ordered_json& status);
    void loadAppointments();
    void testConnection();
    void save();
    void toggleAutoSync(bool enabled);
    void syncNow();
    /// Asks the status until it reports the outcome of sync `number`.
    void awaitSyncOutcome(quint64 number, int pollsLeft);
    void showSyncOutcome(const nlohmann::ordered_json& lastSync);
    void clearPassword();
    void showPasswordHint();

    /// The form as request bodies; absent (with the reason on the result line)
    /// when the port field is refused.
    std::optional<OdBridgeBody> buildBody();
    void showResult(const QString& text, const char* color);

    int m_syncPollMs = 1000;
    bool m_passwordStored = false;
    // Set when the administrator types a password or clears the field; until
    // then the form sends none and the stored one stays.
    bool m_passwordChosen = false;
    QPushButton* m_syncButton = nullptr;
    QLabel* m_statusLine = nullptr;
    QLabel* m_infoLine = nullptr;
    ToggleSwitch* m_autoSync = nullptr;
    QLineEdit* m_host = nullptr;
    QLineEdit* m_port = nullptr;
    QLineEdit* m_database = nullptr;
    QLineEdit* m_user = nullptr;
    QLineEdit* m_password = nullptr;
    QLabel* m_resultLine = nullptr;
    AppointmentsView* m_appointments = nullptr;
};

}  // namespace console
