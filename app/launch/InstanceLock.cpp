#include "app/launch/InstanceLock.h"

#include "engine/base/AppInfo.h"
#include "engine/base/AppLogger.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <sys/stat.h>

namespace pastframe {

namespace {
// A request is one short line; anything longer is not ours.
constexpr qint64 kMaximumRequestBytes = 64;
} // namespace

InstanceLock::InstanceLock(QString folder)
    : m_folder(std::move(folder)), m_lock(m_folder + QStringLiteral("/instance.lock")) {}

InstanceLock::~InstanceLock() = default;

QString InstanceLock::defaultFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QLatin1Char('/') +
           AppInfo::bundleIdentifier();
}

InstanceLock::Outcome InstanceLock::tryAcquire() {
    if (!QDir().mkpath(m_folder) || ::chmod(QFile::encodeName(m_folder).constData(), 0700) != 0) {
        m_error = QStringLiteral("cannot make the folder %1").arg(m_folder);
        return Outcome::failed;
    }
    switch (m_lock.tryLock()) {
    case FileLock::Outcome::acquired:
        return Outcome::acquired;
    case FileLock::Outcome::heldElsewhere:
        return Outcome::heldElsewhere;
    case FileLock::Outcome::failed:
        break;
    }
    m_error = QStringLiteral("cannot lock %1: %2").arg(m_lock.path(), m_lock.errorText());
    return Outcome::failed;
}

QString InstanceLock::socketPath() const {
    return m_folder + QStringLiteral("/instance.socket");
}

bool InstanceLock::listen() {
    if (!m_lock.isLocked())
        return false;
    // Holding the lock makes any socket left here a crashed run's.
    QLocalServer::removeServer(socketPath());
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(socketPath())) {
        m_error = m_server->errorString();
        m_server.reset();
        return false;
    }
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine()) {
                    if (socket->bytesAvailable() > kMaximumRequestBytes)
                        socket->abort();
                    return;
                }
                const QByteArray request = socket->readLine(kMaximumRequestBytes).trimmed();
                if (request != kRequest) {
                    socket->abort();
                    return;
                }
                socket->write("ok\n");
                socket->flush();
                socket->disconnectFromServer();
                qCInfo(AppLogger::appLifecycle(), "Another start of the program asked this one to come forward");
                emit comeForwardRequested();
            });
        }
    });
    return true;
}

bool InstanceLock::askRunningInstanceToComeForward(int timeoutMs) const {
    // The running instance may still be starting: its socket appears a moment after its lock.
    QDeadlineTimer deadline(timeoutMs);
    while (true) {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(int(std::max<qint64>(1, deadline.remainingTime())))) {
            socket.write(QByteArray(kRequest) + '\n');
            if (!socket.waitForBytesWritten(int(std::max<qint64>(1, deadline.remainingTime()))))
                return false;
            while (!socket.canReadLine() && socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
                ;
            return socket.readLine().trimmed() == "ok";
        }
        if (deadline.hasExpired())
            return false;
        QThread::msleep(100);
    }
}

} // namespace pastframe
