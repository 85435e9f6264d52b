/*
 * Prepares requests and interprets their answers. api() sends directly when the caller brought a
 * key header and otherwise waits for withAdminKey(); both ways end in the shared ApiClient. The
 * base address is shared between threads behind a read-write lock.
 */
#include "console/toolkit/api.h"

#include "console/toolkit/admin_key.h"
#include "console/toolkit/api_client.h"

#include <QReadWriteLock>

namespace console {

namespace {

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

}  // namespace

std::optional<nlohmann::ordered_json> ApiResponse::json() const {
    // The final false turns parse exceptions off, so a malformed or empty body comes back as a
    // discarded value.
    auto parsed = nlohmann::ordered_json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

QString ApiResponse::detail() const {
    const auto parsed = json();
    if (!parsed || !parsed->is_object()) return {};
    const auto found = parsed->find("detail");
    // A detail that is not a string counts as none, so failureText() falls back to the status, as
    // in "The server answered HTTP 422."
    if (found == parsed->end() || !found->is_string()) return {};
    return QString::fromStdString(found->get<std::string>());
}

QString failureText(const ApiResult& result) {
    if (!result) return QStringLiteral("Server unreachable");
    const QString detail = result->detail();
    return detail.isEmpty() ? QStringLiteral("The server answered HTTP %1.").arg(result->status) : detail;
}

void api(const QString& method, const QString& path, ApiOptions options, QObject* receiver,
         std::function<void(ApiResult)> done) {
    ApiClient* client = ApiClient::instance();
    if (!client) return;
    // The flag keeps "no receiver given" apart from "receiver destroyed", since the QPointer is
    // null in both cases.
    ApiDelivery delivery{receiver != nullptr, receiver, std::move(done)};
    if (hasHeader(options.headers, "X-BW-Key")) return client->send(method, path, options, std::move(delivery));
    // With the client as context, the continuation is dropped if the client goes first, so the
    // captured pointer is not used after that.
    withAdminKey(client, [client, method, path, options = std::move(options),
                          delivery = std::move(delivery)](std::optional<QString> key) mutable {
        // Without a key the request still goes out, just without this header.
        if (key) options.headers.append({"X-BW-Key", key->toUtf8()});
        client->send(method, path, options, std::move(delivery));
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
