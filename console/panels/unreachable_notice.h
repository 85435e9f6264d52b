#pragma once
// What a list page shows instead of its rows when the server gave no list:
// "Server unreachable" and, below it, the reason (no answer, or the server's own).
#include "console/toolkit/api.h"

#include <QWidget>

namespace console {

class UnreachableNotice : public QWidget {
    Q_OBJECT
public:
    /// `result` is the failed request's outcome: absent, or an unexpected answer.
    explicit UnreachableNotice(const ApiResult& result, QWidget* parent = nullptr);

    /// "No answer from {server}." or "The server answered with status {n}: {detail}".
    static QString reason(const ApiResult& result);
};

}  // namespace console
