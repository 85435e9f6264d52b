#include "console/toolkit/api_client.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace console {

namespace {

constexpr int defaultTimeoutMs = 4000;

}  // namespace

ApiClient* ApiClient::instance() {
    if (!s_current && QCoreApplication::instance()) {
        s_current = new ApiClient;
        // Early in the application's end, while its event machinery still stands.
        qAddPostRoutine(&ApiClient::release);
    }
    return s_current;
}

void ApiClient::release() {
    delete s_current;
    s_current = nullptr;
}

ApiClient::~ApiClient() {
    // Replies aborted by the manager's end must not answer anyone.
    for (QNetworkReply* reply : m_manager.findChildren<QNetworkReply*>()) reply->disconnect(this);
}

void ApiClient::send(const QString& method, const QString& path, const ApiOptions& options, ApiDelivery delivery) {
    // A path that makes no address still answers, later, as a request that failed.
    const QUrl url(baseUrl() + path);
    QNetworkRequest request(path.startsWith(u'/') && url.isValid() ? url : QUrl());
    request.setTransferTimeout(options.timeoutMs > 0 ? options.timeoutMs : defaultTimeoutMs);
    for (const auto& [name, value] : options.headers) request.setRawHeader(name, value);
    QByteArray body;
    if (options.json) {
        body = QByteArray::fromStdString(options.json->dump());
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    }
    QNetworkReply* reply = m_manager.sendCustomRequest(request, method.toUpper().toLatin1(), body);
    connect(reply, &QNetworkReply::finished, this, [reply, delivery = std::move(delivery)] {
        reply->deleteLater();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        ApiResult result;
        if (status.isValid()) result = ApiResponse{status.toInt(), reply->readAll()};
        delivery(std::move(result));
    });
}

}  // namespace console
