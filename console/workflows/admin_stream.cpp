/*
 * Runs a loop in which an attempt fetches the key, opens a socket and ends in fail(), which arms
 * the retry timer for the next attempt. A non-null m_socket marks the attempt in progress; socket
 * errors, disconnections, the opening time-out and unreadable messages all meet in fail(), which
 * clears it. Status changes go out through setState(), device lists through onMessage().
 */
#include "console/workflows/admin_stream.h"

#include "console/toolkit/admin_key.h"
#include "console/toolkit/api.h"

#include <QUrlQuery>
#include <QWebSocket>

namespace console {

AdminStream::AdminStream(QObject* parent, Timing timing)
    : QObject(parent), m_timing(timing), m_retryDelay(timing.firstRetry) {
    m_openTimer.setSingleShot(true);
    m_openTimer.setInterval(m_timing.openTimeout);
    connect(&m_openTimer, &QTimer::timeout, this, &AdminStream::fail);
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &AdminStream::attempt);
}

AdminStream::~AdminStream() {
    if (m_socket) {
        // Disconnected first, because abort() can emit disconnected and would call fail() on an
        // object being destroyed.
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

void AdminStream::start() {
    if (m_running) return;
    m_running = true;
    attempt();
}

AdminStream::milliseconds AdminStream::nextRetryDelay(milliseconds current, milliseconds max) {
    // From 2000 ms the waits run 4000, 8000, 16000, then 30000, since 32000 is over the limit.
    return std::min(current * 2, max);
}

QUrl AdminStream::streamUrl(const QString& serverUrl, const std::optional<QString>& key) {
    QString address = serverUrl;
    if (address.startsWith(QLatin1String("http://")))
        address.replace(0, 7, QStringLiteral("ws://"));
    else if (address.startsWith(QLatin1String("https://")))
        address.replace(0, 8, QStringLiteral("wss://"));
    QUrl url(address + QStringLiteral("/ws/admin_stats"));
    if (key && !key->isEmpty()) {
        QUrlQuery query;
        // Encoded by hand because QUrlQuery leaves a "+" as it is, which servers commonly read as
        // a space; "a+b" is sent as "a%2Bb".
        query.addQueryItem(QStringLiteral("key"), QString::fromLatin1(QUrl::toPercentEncoding(*key)));
        url.setQuery(query);
    }
    return url;
}

void AdminStream::attempt() {
    setState(State::Connecting);
    // A stale cached key is read from the database file off the UI thread, so it
    // never waits on a locked file; a key written since the last attempt is picked up.
    const QString server = baseUrl();
    // The socket is created only once the key lookup calls back, so the opening time-out does not
    // cover the lookup.
    withAdminKey(this, [this, server](const std::optional<QString>& key) { open(streamUrl(server, key)); });
}

void AdminStream::open(const QUrl& url) {
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    m_socket = socket;
    connect(socket, &QWebSocket::connected, this, &AdminStream::onConnected);
    connect(socket, &QWebSocket::textMessageReceived, this, &AdminStream::onMessage);
    connect(socket, &QWebSocket::disconnected, this, &AdminStream::fail);
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, &AdminStream::fail);
    m_openTimer.start();
    socket->open(url);
}

void AdminStream::onConnected() {
    m_openTimer.stop();
    // Only a completed handshake resets the delay; attempts that never open keep lengthening it.
    m_retryDelay = m_timing.firstRetry;
    setState(State::Live);
}

void AdminStream::onMessage(const QString& text) {
    // With exceptions turned off, bad text gives a discarded value. That drops the connection,
    // while well-formed messages of other kinds are just ignored.
    const json message = json::parse(text.toStdString(), nullptr, false);
    if (message.is_discarded()) return fail();
    if (!message.is_object() || message.value("event", json()) != "DEVICE_STATS") return;
    const auto devices = message.find("devices");
    emit devicesReceived(devices != message.end() && devices->is_array() ? *devices : json::array());
}

void AdminStream::fail() {
    // A failing socket may report both an error and its disconnection: only the
    // first report of the current socket counts.
    if (!m_socket) return;
    QWebSocket* socket = m_socket;
    // Cleared before abort(), so a nested call returns at the check above. The socket may be the
    // sender of the signal being handled, hence deleteLater() rather than delete.
    m_socket = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    m_openTimer.stop();
    // Announced before the doubling, so a directly connected slot that reads retryDelay() sees the
    // wait about to begin.
    setState(State::Disconnected);
    m_retryTimer.start(m_retryDelay);
    m_retryDelay = nextRetryDelay(m_retryDelay, m_timing.maxRetry);
}

void AdminStream::setState(State state) {
    m_state = state;
    emit stateChanged(state);
}

}  // namespace console
