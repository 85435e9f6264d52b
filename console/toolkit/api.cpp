#include "console/toolkit/api.h"

#include "console/toolkit/admin_key.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QReadWriteLock>
#include <QUrl>

namespace console {

namespace {

constexpr int defaultTimeoutMs = 4000;

QReadWriteLock baseUrlLock;
QString& baseUrlSlot() {
    static QString url = QStringLiteral("http://localhost:8000");
    return url;
}

bool hasHeader(const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& name) {
    for (const auto& header : headers)
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

/// The one network manager of the console, on the UI thread. It goes when the
/// application does: replies still in flight are then dropped unanswered.
class ApiClient : public QObject {
public:
    static ApiClient* instance() {
        if (!current && QCoreApplication::instance()) {
            current = new ApiClient;
            qAddPostRoutine(&ApiClient::release);
        }
        return current;
    }

    /// Sends at once; `done` gets the result when the reply finishes, unless the
    /// receiver (when there was one) is gone.
    void send(const QString& method, const QString& path, const ApiOptions& options, bool watched,
              QPointer<QObject> receiver, std::function<void(ApiResult)> done) {
        const QUrl url(baseUrl() + path);
        if (!path.startsWith(u'/') || !url.isValid()) {
            deliverLater(watched, receiver, std::move(done), std::nullopt);
            return;
        }
        QNetworkRequest request(url);
        request.setTransferTimeout(options.timeoutMs > 0 ? options.timeoutMs : defaultTimeoutMs);
        for (const auto& [name, value] : options.headers) request.setRawHeader(name, value);
        QByteArray body;
        if (options.json) {
            body = QByteArray::fromStdString(options.json->dump());
            request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        }
        QNetworkReply* reply = m_manager.sendCustomRequest(request, method.toUpper().toLatin1(), body);
        connect(reply, &QNetworkReply::finished, this, [reply, watched, receiver, done = std::move(done)] {
            reply->deleteLater();
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            ApiResult result;
            if (status.isValid()) result = ApiResponse{status.toInt(), reply->readAll()};
            if (done && (!watched || receiver)) done(std::move(result));
        });
    }

private:
    ApiClient() = default;
    ~ApiClient() override {
        // Replies aborted by the manager's end must not answer anyone.
        for (QNetworkReply* reply : m_manager.findChildren<QNetworkReply*>()) reply->disconnect(this);
    }

    static void release() {
        delete current;
        current = nullptr;
    }

    void deliverLater(bool watched, QPointer<QObject> receiver, std::function<void(ApiResult)> done,
                      ApiResult result) {
        QMetaObject::invokeMethod(
            this,
            [watched, receiver, done = std::move(done), result = std::move(result)]() mutable {
                if (done && (!watched || receiver)) done(std::move(result));
            },
            Qt::QueuedConnection);
    }

    static inline ApiClient* current = nullptr;
    QNetworkAccessManager m_manager;
};

}  // namespace

std::optional<nlohmann::ordered_json> ApiResponse::json() const {
    auto parsed = nlohmann::ordered_json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

QString ApiResponse::detail() const {
    const auto parsed = json();
    if (!parsed || !parsed->is_object()) return {};
    const auto found = parsed->find("detail");
    if (found == parsed->end() || !found->is_string()) return {};
    return QString::fromStdString(found->get<std::string>());
}

void api(const QString& method, const QString& path, ApiOptions options, QObject* receiver,
         std::function<void(ApiResult)> done) {
    ApiClient* client = ApiClient::instance();
    if (!client) return;
    const bool watched = receiver != nullptr;
    QPointer<QObject> guard(receiver);
    if (hasHeader(options.headers, "X-BW-Key")) {
        client->send(method, path, options, watched, guard, std::move(done));
        return;
    }
    withAdminKey(client, [client, method, path, options = std::move(options), watched, guard,
                          done = std::move(done)](std::optional<QString> key) mutable {
        if (key) options.headers.append({"X-BW-Key", key->toUtf8()});
        client->send(method, path, options, watched, guard, std::move(done));
    });
}

QString baseUrl() {
    QReadLocker lock(&baseUrlLock);
    return baseUrlSlot();
}

void setBaseUrl(const QString& url) {
    QWriteLocker lock(&baseUrlLock);
    baseUrlSlot() = url;
}

int basePort() { return basePortOf(baseUrl()); }

int basePortOf(const QString& url) {
    const qsizetype colon = url.lastIndexOf(u':');
    if (colon < 0) return 8000;
    const QString tail = url.mid(colon + 1);
    bool ok = false;
    const int port = tail.section(u'/', 0, 0).toInt(&ok);
    return ok ? port : 8000;
}

}  // namespace console
