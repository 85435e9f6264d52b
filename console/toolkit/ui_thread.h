#pragma once
// after(): the only way another thread reaches a widget.
#include <QObject>

#include <functional>

namespace console {

/// Runs `action` on `context`'s thread once `ms` milliseconds have passed (0:
/// as soon as that thread is free). Callable from any thread; dropped when
/// `context` is destroyed first.
void after(int ms, QObject* context, std::function<void()> action);

}  // namespace console
