#pragma once
// The console's one network manager, on the UI thread: api() sends through it.
#include "console/toolkit/api.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>

#include <functional>

namespace console {

/// Where an answer goes: to `done`, unless the receiver it was given (if any) is gone.
struct ApiDelivery {
    bool watched = false;
    QPointer<QObject> receiver;
    std::function<void(ApiResult)> done;

    void operator()(ApiResult result) const {
        if (done && (!watched || receiver)) done(std::move(result));
    }
};

class ApiClient : public QObject {
public:
    /// The application's client, made on first use on the UI thread; null without
    /// an application. It ends with the application: replies still in flight are
    /// then dropped unanswered.
    static ApiClient* instance();

    /// Sends at once to baseUrl() + `path`, bounded by the transfer time-out;
    /// `delivery` gets the result when the reply finishes (absent: no answer),
    /// or soon after for a path it cannot send. UI thread only.
    void send(const QString& method, const QString& path, const ApiOptions& options, ApiDelivery delivery);

private:
    ApiClient() = default;
    ~ApiClient() override;
    static void release();

    static inline ApiClient* s_current = nullptr;
    QNetworkAccessManager m_manager;
};

}  // namespace console
