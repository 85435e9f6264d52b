#include "console/toolkit/ui_thread.h"

#include <QMetaObject>
#include <QTimer>

namespace console {

void after(int ms, QObject* context, std::function<void()> action) {
    if (!context || !action) return;
    if (ms <= 0) {
        QMetaObject::invokeMethod(context, std::move(action), Qt::QueuedConnection);
        return;
    }
    // A timer needs the event loop of the context's thread, so the timer is
    // started there rather than on the calling thread.
    QMetaObject::invokeMethod(
        context, [context, ms, action = std::move(action)] { QTimer::singleShot(ms, context, action); },
        Qt::QueuedConnection);
}

}  // namespace console
