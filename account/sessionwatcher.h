#pragma once

#include <QElapsedTimer>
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
    // How long a connection must stay up before the delay starts over at 1 s
    // (30 s); a service that accepts and closes at once must not be hammered.
    void setStableAfter(int ms) { m_stableAfterMs = ms; }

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
    int m_stableAfterMs = 30000;
    QElapsedTimer m_upSince;
};
