#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <functional>

// A small HTTP/1.1 server on 127.0.0.1 for tests that need exact reply shapes.
// Every connection carries one request and is closed after the answer.
class LocalHttpServer : public QObject
{
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray target;                 // path and query as sent
        QHash<QByteArray, QByteArray> headers; // names lower-cased
        QByteArray body;
        QString path() const;
        QString query() const;
    };
    struct Response {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        QList<QPair<QByteArray, QByteArray>> headers;
        bool sendLength = true;            // false: no Content-Length, the body ends with the connection
        int delayMs = 0;                   // answer only after this long
    };
    using Handler = std::function<Response(const Request &)>;

    explicit LocalHttpServer(QObject *parent = nullptr);

    bool listen();                         // on a free port
    quint16 port() const { return m_server.serverPort(); }
    QString baseUrl() const;               // http://127.0.0.1:<port>
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    const QList<Request> &requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }

    static Response json(int status, const QByteArray &body);

signals:
    void requestServed(const QByteArray &target);

private:
    void onConnection();

    QTcpServer m_server;
    Handler m_handler;
    QList<Request> m_requests;
};
