#pragma once
// The console's one way to talk to the paging server: asynchronous, bounded
// by a 4-second time-out, with the admin key added from the database.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

namespace console {

using json = nlohmann::ordered_json;

/// A server answer of any status.
struct ApiResponse {
    int status = 0;
    QByteArray body;
    /// The body parsed as JSON, or absent when it is not JSON.
    std::optional<nlohmann::ordered_json> json() const;
    /// The body's "detail" text when it is {"detail": "..."}, else empty.
    QString detail() const;
};

/// Absent: no answer (server down, time-out, malformed request).
using ApiResult = std::optional<ApiResponse>;

/// Why a request did not succeed, in the words the administrator should see:
/// the server's detail, else its status, else that it did not answer.
QString failureText(const ApiResult& result);

struct ApiOptions {
    std::optional<nlohmann::ordered_json> json;        // sent as application/json
    QList<QPair<QByteArray, QByteArray>> headers;      // extra request headers
    int timeoutMs = 0;  // how long to wait for the answer; 0: the usual 4 seconds
};

/// Sends `method` ("get", "post", "put", "delete") `path` (begins with "/") to
/// baseUrl() through the console's one network manager; call it on the UI
/// thread, which it never blocks. Adds X-BW-Key from the cached admin key
/// (read off the UI thread when the cache is stale) unless `options.headers`
/// already carries one. `done` runs later on the UI thread with the result,
/// unless `receiver` was destroyed meanwhile or the application ended first.
/// Never throws.
void api(const QString& method, const QString& path, ApiOptions options, QObject* receiver,
         std::function<void(ApiResult)> done);

/// The address of the paging server, "http://localhost:8000" unless set.
QString baseUrl();
/// Set once, before the window is created.
void setBaseUrl(const QString& url);
/// The port of baseUrl(): the text after its last ":" up to the first "/"; 8000 when that fails.
int basePort();
/// The same rule on any address text (for tests and for basePort()).
int basePortOf(const QString& url);

}  // namespace console
