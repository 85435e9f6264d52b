#pragma once
// One desktop host per data folder: the first launch holds a lock file there
// and listens on a local socket; a later launch finds the lock taken, asks the
// first one over the socket to show its window, and ends.
#include <QLockFile>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

class QLocalServer;

namespace host {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    /// Tries to take `dataFolder`/bellwick.lock. A lock left by a process that
    /// no longer runs (a crash) is taken over; a live owner's lock never is.
    explicit SingleInstance(const QString& dataFolder);
    ~SingleInstance() override;

    /// True when this process holds the lock: it is the one running instance.
    bool isFirst() const { return m_first; }

    /// First instance, with a Qt event loop: `onShowRequest` runs on this
    /// object's thread each time a later launch asks. False when the socket
    /// cannot be opened (the lock still keeps later launches out).
    bool listen(std::function<void()> onShowRequest);

    /// Later instance: asks the first one to show its window and waits up to
    /// `limit` for its answer; true once it answered.
    bool askFirstToShow(std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) const;

    /// The local socket's name: one per user and data folder.
    static QString socketName(const QString& dataFolder);

private:
    QString m_socketName;
    QLockFile m_lock;
    bool m_first = false;
    QLocalServer* m_server = nullptr;
    std::function<void()> m_onShowRequest;
};

}  // namespace host
