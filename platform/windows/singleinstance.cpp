#include "platform/singleinstance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QString>

#include <windows.h>

// Qt's local sockets are named pipes here. The request goes over the pipe so the
// running instance does its own activation (show, raise, out of the tray); the
// window search is kept for a running instance that does not listen.

namespace {

const QByteArray kRequest = QByteArrayLiteral("activate\n");

// Pipe names are machine-wide: the user's name keeps two users' clients apart,
// and UserAccessOption keeps the other user out of ours.
QString pipeName(const QString &displayName)
{
    return displayName + QLatin1Char('-') + qEnvironmentVariable("USERNAME");
}

bool askOverPipe(const QString &displayName)
{
    QLocalSocket socket;
    socket.connectToServer(pipeName(displayName));
    if (!socket.waitForConnected(1000))
        return false;
    // The running instance may then bring its window to the foreground.
    AllowSetForegroundWindow(ASFW_ANY);
    socket.write(kRequest);
    const bool sent = socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(1000);
    return sent;
}

bool raiseByTitle(const QString &displayName)
{
    const std::wstring title = displayName.toStdWString();
    HWND hwnd = FindWindowW(nullptr, title.c_str());
    if (!hwnd)
        return false;
    ShowWindow(hwnd, IsIconic(hwnd) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(hwnd);
    FlashWindow(hwnd, TRUE);
    return true;
}

} // namespace

namespace SingleInstance {

bool activateRunning(const QString &displayName)
{
    return askOverPipe(displayName) || raiseByTitle(displayName);
}

void listenForActivation(const QString &displayName, QObject *context, std::function<void()> onActivate)
{
    auto *server = new QLocalServer(context);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(pipeName(displayName))) {
        qWarning("single instance: cannot listen on %s: %s", qUtf8Printable(pipeName(displayName)),
                 qUtf8Printable(server->errorString()));
        return;
    }
    QObject::connect(server, &QLocalServer::newConnection, server, [server, onActivate] {
        while (QLocalSocket *peer = server->nextPendingConnection()) {
            QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            QObject::connect(peer, &QLocalSocket::readyRead, peer, [peer, onActivate] {
                if (!peer->canReadLine())
                    return;
                if (peer->readLine(64) == kRequest)
                    onActivate();
                peer->disconnectFromServer();
            });
        }
    });
}

} // namespace SingleInstance
