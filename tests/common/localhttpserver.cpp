/*
 * Accepts connections on the loopback address, gathers the bytes of a connection until a whole
 * request is in, records it, asks the installed handler for a reply and writes that back before
 * hanging up. listen() has to succeed before baseUrl() names a usable port, since the port is
 * picked there. Everything runs on signals, so a test must keep its event loop spinning while it
 * waits. The request is stored before the handler runs, so requests() already holds it by then.
 */
#include "localhttpserver.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace {

// A status without an entry, such as 502, gets a placeholder word, so the status line still has
// its three parts.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

} // namespace

QString LocalHttpServer::Request::path() const
{
    const int q = target.indexOf('?');
    return QString::fromUtf8(q < 0 ? target : target.left(q));
}

QString LocalHttpServer::Request::query() const
{
    const int q = target.indexOf('?');
    return q < 0 ? QString() : QString::fromUtf8(target.mid(q + 1));
}

LocalHttpServer::LocalHttpServer(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &LocalHttpServer::onConnection);
}

bool LocalHttpServer::listen()
{
    // Port 0 lets the system pick a free port, so test programs running side by side do not
    // collide.
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QString LocalHttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

LocalHttpServer::Response LocalHttpServer::json(int status, const QByteArray &body)
{
    Response r;
    r.status = status;
    r.body = body;
    return r;
}

void LocalHttpServer::onConnection()
{
    // One newConnection signal may stand for several waiting sockets, so the queue is drained
    // until it gives null.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const int headerEnd = buffer->indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            Request req;
            // Splitting at '\n' leaves a '\r' at the end of a line; trimmed() takes it off.
            const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            req.method = first.value(0);
            req.target = first.value(1);
            for (int i = 1; i < lines.size(); ++i) {
                const int colon = lines[i].indexOf(':');
                if (colon > 0)
                    req.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
            const int length = req.headers.value("content-length", "0").toInt();
            // The 4 is the blank line "\r\n\r\n". With headerEnd 100 and length 20 the request is
            // complete at 124 bytes.
            if (buffer->size() - headerEnd - 4 < length)
                return;
            req.body = buffer->mid(headerEnd + 4, length);
            buffer->clear();
            m_requests.append(req);

            const Response resp = m_handler ? m_handler(req) : json(404, "{}");
            QByteArray out = "HTTP/1.1 " + QByteArray::number(resp.status) + ' ' + reasonPhrase(resp.status) + "\r\n";
            out += "Content-Type: " + resp.contentType + "\r\n";
            if (resp.sendLength)
                out += "Content-Length: " + QByteArray::number(resp.body.size()) + "\r\n";
            for (const auto &h : resp.headers)
                out += h.first + ": " + h.second + "\r\n";
            out += "Connection: close\r\n\r\n";
            out += resp.body;
            // The socket may be deleted during the delay; the guard is then null and send does
            // nothing.
            QPointer<QTcpSocket> guard(socket);
            auto send = [this, guard, out, target = req.target] {
                if (!guard)
                    return;
                guard->write(out);
                guard->disconnectFromHost();
                emit requestServed(target);
            };
            if (resp.delayMs > 0)
                QTimer::singleShot(resp.delayMs, this, send);
            else
                send();
        });
    }
}
