/*
 * Turns JSON messages into length-prefixed frames and cuts them back out of a buffer that the
 * reader keeps filling from the socket.
 */
#include "backends/helperprotocol.h"

#include <QJsonDocument>
#include <QtEndian>

namespace HelperProtocol {

QString socketPath()
{
    const QString fromEnv = qEnvironmentVariable("LANTU_HELPER_SOCKET");
    return fromEnv.isEmpty() ? QStringLiteral("/run/lantu/helper.sock") : fromEnv;
}

QByteArray frame(const QJsonObject &message)
{
    const QByteArray body = QJsonDocument(message).toJson(QJsonDocument::Compact);
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(quint32(body.size()), out.data());
    return out + body;
}

Take takeFrame(QByteArray &buffer, QByteArray *payload)
{
    if (buffer.size() < 4)
        return Take::Incomplete;
    const quint32 length = qFromBigEndian<quint32>(buffer.constData());
    // Judged before the body arrives, so a reader never waits for a length it would refuse.
    if (length == 0 || length > quint32(kMaxFrame))
        return Take::Oversized;
    // The buffer stays untouched here, so the caller can append more bytes and ask again.
    if (quint32(buffer.size()) - 4 < length)
        return Take::Incomplete;
    *payload = buffer.mid(4, int(length));
    buffer.remove(0, int(length) + 4);
    return Take::Frame;
}

} // namespace HelperProtocol
