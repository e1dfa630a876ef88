#include "platform/singleinstance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QString>
#include <QTimer>

namespace {

const QByteArray kRequest = QByteArrayLiteral("activate\n");
// A peer says its one line at once or not at all; nothing more is kept from it.
constexpr int kPeerTimeoutMs = 1000;
constexpr qint64 kMaxRequest = 64;

// The per-user runtime directory (0700) rather than /tmp, so other users can neither
// take the name nor reach the socket.
QString socketPath(const QString &displayName)
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return dir.isEmpty() ? displayName : dir + QLatin1Char('/') + displayName;
}

} // namespace

namespace SingleInstance {

bool activateRunning(const QString &displayName)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath(displayName));
    if (!socket.waitForConnected(1000))
        return false;
    socket.write(kRequest);
    const bool sent = socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(1000);
    return sent;
}

void listenForActivation(const QString &displayName, QObject *context, std::function<void()> onActivate)
{
    auto *server = new QLocalServer(context);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    const QString path = socketPath(displayName);
    if (!server->listen(path)) {
        // We hold the lock, so a socket left at this path belongs to a run that has ended.
        QLocalServer::removeServer(path);
        if (!server->listen(path)) {
            qWarning("single instance: cannot listen on %s: %s", qUtf8Printable(path),
                     qUtf8Printable(server->errorString()));
            return;
        }
    }
    QObject::connect(server, &QLocalServer::newConnection, server, [server, onActivate] {
        while (QLocalSocket *peer = server->nextPendingConnection()) {
            peer->setReadBufferSize(kMaxRequest);
            QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            QTimer::singleShot(kPeerTimeoutMs, peer, [peer] { peer->abort(); peer->deleteLater(); });
            QObject::connect(peer, &QLocalSocket::readyRead, peer, [peer, onActivate] {
                if (!peer->canReadLine()) {
                    // A full buffer without a line break is not our request.
                    if (peer->bytesAvailable() >= kMaxRequest) {
                        peer->abort();
                        peer->deleteLater();
                    }
                    return;
                }
                if (peer->readLine(kMaxRequest + 1) == kRequest)
                    onActivate();
                peer->disconnectFromServer();
            });
        }
    });
}

} // namespace SingleInstance
