#include "console/toolkit/api.h"

#include "console/toolkit/admin_key.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QReadWriteLock>
#include <QUrl>

#include <thread>

namespace console {

namespace {

constexpr int timeoutMs = 4000;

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

/// One blocking request with its own network manager and event loop; runs on a worker.
ApiResult send(const QString& method, const QString& path, const ApiOptions& options) {
    if (!path.startsWith(u'/')) return std::nullopt;
    const QUrl url(baseUrl() + path);
    if (!url.isValid()) return std::nullopt;

    QNetworkRequest request(url);
    request.setTransferTimeout(options.timeoutMs > 0 ? options.timeoutMs : timeoutMs);
    for (const auto& [name, value] : options.headers) request.setRawHeader(name, value);
    QByteArray body;
    if (options.json) {
        body = QByteArray::fromStdString(options.json->dump());
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    }

    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.sendCustomRequest(request, method.toUpper().toLatin1(), body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) loop.exec();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    ApiResult result;
    if (status.isValid()) result = ApiResponse{status.toInt(), reply->readAll()};
    delete reply;
    return result;
}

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
    const bool watched = receiver != nullptr;
    QPointer<QObject> guard(receiver);
    std::thread([method, path, options = std::move(options), watched, guard, done = std::move(done)]() mutable {
        if (!hasHeader(options.headers, "X-BW-Key"))
            if (const auto key = getAdminKey()) options.headers.append({"X-BW-Key", key->toUtf8()});
        ApiResult result = send(method, path, options);
        // The guard is read on the UI thread, where the receiver lives and dies.
        QCoreApplication* app = QCoreApplication::instance();
        if (!app || !done) return;
        QMetaObject::invokeMethod(
            app,
            [watched, guard, done = std::move(done), result = std::move(result)]() mutable {
                if (!watched || guard) done(std::move(result));
            },
            Qt::QueuedConnection);
    }).detach();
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
