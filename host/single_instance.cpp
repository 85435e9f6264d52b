#include "host/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

namespace host {

namespace {

const QByteArray showRequest = QByteArrayLiteral("show\n");
const QByteArray shownAnswer = QByteArrayLiteral("shown\n");

}  // namespace

SingleInstance::SingleInstance(const QString& dataFolder)
    : m_socketName(socketName(dataFolder)), m_lock(QDir(dataFolder).filePath(QStringLiteral("bellwick.lock"))) {
    // The host holds its lock for days: age alone must never make it stale,
    // only an owner that no longer runs.
    m_lock.setStaleLockTime(0);
    m_first = m_lock.tryLock(0);
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::socketName(const QString& dataFolder) {
    // The data folder is per user, so its path tells users and installations apart.
    const QString folder = QDir::cleanPath(QFileInfo(dataFolder).absoluteFilePath());
    const QByteArray digest = QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return QStringLiteral("bellwick-") + QString::fromLatin1(digest);
}

bool SingleInstance::listen(std::function<void()> onShowRequest) {
    if (!m_first) return false;
    m_onShowRequest = std::move(onShowRequest);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by a crashed first instance; the lock says none runs now.
    QLocalServer::removeServer(m_socketName);
    if (!m_server->listen(m_socketName)) return false;
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine()) return;
                if (socket->readLine() != showRequest) {
                    socket->disconnectFromServer();
                    return;
                }
                if (m_onShowRequest) m_onShowRequest();
                socket->write(shownAnswer);
                socket->flush();
            });
        }
    });
    return true;
}

bool SingleInstance::askFirstToShow(std::chrono::milliseconds limit) const {
    QElapsedTimer waited;
    waited.start();
    const auto left = [&] { return static_cast<int>(std::max<qint64>(0, limit.count() - waited.elapsed())); };
    QLocalSocket socket;
    socket.connectToServer(m_socketName);
    if (!socket.waitForConnected(left())) return false;
    socket.write(showRequest);
    if (!socket.waitForBytesWritten(left())) return false;
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(left())) return false;
    return socket.readLine() == shownAnswer;
}

}  // namespace host
