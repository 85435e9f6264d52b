#pragma once
// What a page shows instead of its data when the server did not answer, or
// answered a load with an error: "Server unreachable" and the reason.
#include "console/toolkit/api.h"

#include <QFrame>

namespace console {

class OutageNotice : public QFrame {
    Q_OBJECT
public:
    OutageNotice(const QString& reason, QWidget* parent = nullptr);

    /// "No answer from the server at {baseUrl}.", or "The server answered {status}" with its detail.
    static QString reasonFor(const ApiResult& result);

signals:
    /// "Try Again" was pressed.
    void retryRequested();
};

}  // namespace console
