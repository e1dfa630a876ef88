/*
 * Sends one GET through a given proxy and reports once whether an HTTP status from 200 to 399 came
 * back, or else why not; a cancelled or replaced request reports nothing.
 */
#include "controller/healthprobe.h"

#include <QNetworkReply>
#include <QNetworkRequest>

HealthProbe::HealthProbe(QObject *parent)
    : QObject(parent)
{
}

HealthProbe::~HealthProbe()
{
    cancel();
}

void HealthProbe::start(const QUrl &url, const QNetworkProxy &proxy, int timeoutMs)
{
    cancel();
    m_manager.setProxy(proxy);
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMs);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = m_manager.get(request);
    m_reply = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        if (m_reply != reply)
            return; // cancelled or replaced
        m_reply.clear();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool answered = status >= 200 && status < 400;
        QString cause;
        if (!answered) {
            // A cancelled probe has already returned above, so here this error code means that the
            // transfer timeout ended the request.
            if (reply->error() == QNetworkReply::OperationCanceledError)
                cause = QStringLiteral("no answer within %1 ms").arg(reply->request().transferTimeout());
            else if (reply->error() != QNetworkReply::NoError)
                cause = reply->errorString();
            else
                cause = QStringLiteral("HTTP %1").arg(status);
        }
        emit finished(answered, cause);
    });
}

void HealthProbe::cancel()
{
    if (QNetworkReply *reply = m_reply.data()) {
        // Cleared before abort(), which emits finished() at once: the handler then finds a
        // different m_reply, frees the reply and stays silent.
        m_reply.clear();
        reply->abort();
    }
}
