#include "account/sessionwatcher.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QUrlQuery>

namespace {
constexpr int kFirstBackoffMs = 1000;
constexpr int kMaxBackoffMs = 30000;
}

SessionWatcher::SessionWatcher(QObject *parent)
    : QObject(parent)
    , m_socket(QString(), QWebSocketProtocol::Version13)
    , m_retryTimer(new QTimer(this))
{
    m_socket.setParent(this);
    m_retryTimer->setObjectName(QStringLiteral("retryTimer"));
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &QTimer::timeout, this, &SessionWatcher::retry);
    connect(&m_socket, &QWebSocket::connected, this, &SessionWatcher::onConnected);
    connect(&m_socket, &QWebSocket::textMessageReceived, this, &SessionWatcher::onTextMessage);
    connect(&m_socket, &QWebSocket::disconnected, this, &SessionWatcher::onDisconnected);
    connect(&m_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            &SessionWatcher::onError);
}

QUrl SessionWatcher::sessionUrl(const QString &base, const QString &token)
{
    QString address = base;
    address.replace(QStringLiteral("https://"), QStringLiteral("wss://"), Qt::CaseInsensitive);
    address.replace(QStringLiteral("http://"), QStringLiteral("ws://"), Qt::CaseInsensitive);
    address += QStringLiteral("/api/ws/session");
    QUrl url(address);
    url.setQuery(QStringLiteral("token=") + QString::fromLatin1(QUrl::toPercentEncoding(token)),
                 QUrl::StrictMode);
    return url;
}

void SessionWatcher::start(const QString &base, const QString &token)
{
    const QUrl url = sessionUrl(base, token);
    m_url = url.toString(QUrl::FullyEncoded);
    m_retryTimer->stop();
    // End the previous connection while stopped, and at once: its late
    // disconnection notice would otherwise schedule a second connection.
    m_stopped = true;
    closeSocket();
    if (m_socket.state() != QAbstractSocket::UnconnectedState) {
        m_socket.flush();
        m_socket.abort();
    }
    m_stopped = false;
    m_backoff = kFirstBackoffMs;
    m_upSince.invalidate();
    m_socket.open(url);
    // The token rides in the query; the log gets the address only.
    qInfo().noquote() << "[SessionWatcher] connecting" << url.toString(QUrl::RemoveQuery);
}

void SessionWatcher::stop()
{
    m_stopped = true;
    m_retryTimer->stop();
    closeSocket();
}

void SessionWatcher::closeSocket()
{
    const auto state = m_socket.state();
    if (state == QAbstractSocket::ConnectedState)
        m_socket.close(QWebSocketProtocol::CloseCodeNormal, QString());
    else if (state != QAbstractSocket::UnconnectedState)
        m_socket.abort(); // still connecting: there is no handshake to close yet
}

void SessionWatcher::onConnected()
{
    m_upSince.start();
    qInfo().noquote() << "[SessionWatcher] connected";
}

void SessionWatcher::onDisconnected()
{
    if (m_stopped)
        return;
    if (m_upSince.isValid() && m_upSince.elapsed() >= m_stableAfterMs)
        m_backoff = kFirstBackoffMs;
    m_upSince.invalidate();
    m_retryTimer->start(m_backoff);
    m_backoff = qMin(m_backoff * 2, kMaxBackoffMs);
}

void SessionWatcher::retry()
{
    if (m_stopped || m_url.isEmpty())
        return;
    m_socket.open(QUrl(m_url, QUrl::StrictMode));
}

void SessionWatcher::onError()
{
    QString text = m_socket.errorString();
    // Error texts may quote the request; keep the token out of the log.
    const QString token = QUrlQuery(QUrl(m_url)).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    if (!token.isEmpty()) {
        text.replace(token, QStringLiteral("***"));
        text.replace(QString::fromLatin1(QUrl::toPercentEncoding(token)), QStringLiteral("***"));
    }
    qWarning().noquote() << "[SessionWatcher] socket error:" << text;
}

void SessionWatcher::onTextMessage(const QString &message)
{
    const QJsonObject obj = QJsonDocument::fromJson(message.toUtf8()).object();
    if (obj.value(QLatin1String("type")).toString() != QLatin1String("kicked"))
        return;
    QString reason = obj.value(QLatin1String("reason")).toString();
    if (reason.isEmpty())
        reason = QStringLiteral("登录状态已失效，请重新登录");
    m_stopped = true;
    m_retryTimer->stop();
    closeSocket();
    emit kicked(reason);
}
