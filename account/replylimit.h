#pragma once

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QTimer>
#include <QVariant>

// Bounds on one reply, so a hostile or broken service can neither fill the
// memory nor hold a request open forever. An aborted reply carries a mark that
// its handler reads to tell the user why.
namespace ReplyLimit {

inline constexpr char kTooLargeMark[] = "lantuTooLarge";
inline constexpr char kTimedOutMark[] = "lantuTimedOut";

// Aborts the reply when its announced length or the bytes received pass
// maxBytes, or when it is still running after deadlineMs (0: no deadline).
inline void apply(QNetworkReply *reply, qint64 maxBytes, int deadlineMs)
{
    if (!reply)
        return;
    auto exceeded = [reply, maxBytes](qint64 received, qint64 total) {
        if (reply->isFinished() || (received <= maxBytes && total <= maxBytes))
            return;
        reply->setProperty(kTooLargeMark, true);
        reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, exceeded] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid())
            exceeded(0, length.toLongLong());
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, exceeded);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, exceeded] { exceeded(reply->bytesAvailable(), -1); });
    // A body of unknown length is otherwise gathered whole before anything is
    // told; with a bounded buffer the network layer stops reading at the cap.
    reply->setReadBufferSize(maxBytes + 1);
    if (deadlineMs > 0) {
        QTimer::singleShot(deadlineMs, reply, [reply, maxBytes] {
            if (reply->isFinished())
                return;
            reply->setProperty(reply->bytesAvailable() > maxBytes ? kTooLargeMark : kTimedOutMark, true);
            reply->abort();
        });
    }
}

inline bool tooLarge(const QObject *reply)
{
    return reply && reply->property(kTooLargeMark).toBool();
}

inline bool timedOut(const QObject *reply)
{
    return reply && reply->property(kTimedOutMark).toBool();
}

} // namespace ReplyLimit
