#pragma once

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QUrl>

class QNetworkReply;

// One request through the client's own local proxy to a health address: a
// core that runs says nothing about whether the node behind it answers (a
// refused TLS certificate or a wrong password only shows on the first use).
class HealthProbe : public QObject
{
    Q_OBJECT
public:
    explicit HealthProbe(QObject *parent = nullptr);
    ~HealthProbe() override;

    // Starts a probe, dropping one under way; finished() follows within
    // timeoutMs (plus the event loop's own delay).
    void start(const QUrl &url, const QNetworkProxy &proxy, int timeoutMs);
    void cancel();
    bool isRunning() const { return !m_reply.isNull(); }

signals:
    // answered: the health address gave an HTTP answer (2xx or 3xx) through the
    // proxy; cause: what went wrong otherwise, in the network library's words.
    void finished(bool answered, const QString &cause);

private:
    QNetworkAccessManager m_manager;
    QPointer<QNetworkReply> m_reply;
};
