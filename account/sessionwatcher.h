#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QWebSocket>

class QTimer;

// Keeps one websocket open to the account service while an account is signed
// in; the service uses it to end the session (signed in elsewhere).
class SessionWatcher : public QObject
{
    Q_OBJECT
public:
    explicit SessionWatcher(QObject *parent = nullptr);

    void start(const QString &base, const QString &token);
    void stop();

    // ws(s)://host[:port][/path]/api/ws/session?token=...
    static QUrl sessionUrl(const QString &base, const QString &token);

    // Delay before the next reconnect, in milliseconds.
    int backoff() const { return m_backoff; }

signals:
    void kicked(const QString &reason);

private slots:
    void onConnected();
    void onTextMessage(const QString &message);
    void onDisconnected();
    void onError();
    void retry();

private:
    void closeSocket();

    QWebSocket m_socket;
    QTimer *m_retryTimer;
    QString m_url;
    bool m_stopped = true;
    int m_backoff = 1000;
};
