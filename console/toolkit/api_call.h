#pragma once
// The request function's shape, so that a page can be given a wrapper around
// console::api (a test uses one to make a chosen request fail).
#include "console/toolkit/api.h"

#include <functional>

namespace console {

using ApiCall = std::function<void(const QString& method, const QString& path, ApiOptions options,
                                   QObject* receiver, std::function<void(ApiResult)> done)>;

}  // namespace console
