#pragma once
// The administrators' statistics stream (/ws/admin_stats) on a QWebSocket:
// reconnects after every failure with a doubling delay (2 s up to 30 s) and
// reads the admin key and the server address again before every attempt.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <optional>

#include <nlohmann/json.hpp>

class QWebSocket;

namespace console {

/// Retry and opening time-outs of the stream (production values by default).
struct AdminStreamTiming {
    std::chrono::milliseconds firstRetry{2000};
    std::chrono::milliseconds maxRetry{30000};
    std::chrono::milliseconds openTimeout{10000};  // an opening handshake that hangs counts as a failure
};

class AdminStream : public QObject {
    Q_OBJECT
public:
    using json = nlohmann::ordered_json;
    using milliseconds = std::chrono::milliseconds;

    enum class State { Idle, Connecting, Live, Disconnected };
    Q_ENUM(State)

    using Timing = AdminStreamTiming;

    explicit AdminStream(QObject* parent = nullptr, Timing timing = {});
    ~AdminStream() override;

    /// Starts the connect loop; later calls do nothing. UI thread only.
    void start();
    bool isRunning() const { return m_running; }
    State state() const { return m_state; }
    /// The wait before the attempt that follows the next failure.
    milliseconds retryDelay() const { return m_retryDelay; }

    /// The delay after `current`: doubled, at most `max`.
    static milliseconds nextRetryDelay(milliseconds current, milliseconds max);
    /// The stream address for a server address and an optional admin key.
    static QUrl streamUrl(const QString& serverUrl, const std::optional<QString>& key);

signals:
    void stateChanged(console::AdminStream::State state);
    /// The "devices" array of a DEVICE_STATS event (empty when the event has none).
    void devicesReceived(const nlohmann::ordered_json& devices);

private:
    void attempt();
    void open(const QUrl& url);
    void onConnected();
    void onMessage(const QString& text);
    void fail();
    void setState(State state);

    Timing m_timing;
    bool m_running = false;
    State m_state = State::Idle;
    milliseconds m_retryDelay;
    QPointer<QWebSocket> m_socket;
    QTimer m_openTimer;
    QTimer m_retryTimer;
};

}  // namespace console
