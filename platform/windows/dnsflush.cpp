#include "platform/dnsflush.h"

#include <QProcess>

namespace platform {

void flushDnsCache()
{
    QProcess::startDetached(QStringLiteral("ipconfig"), {QStringLiteral("/flushdns")});
}

} // namespace platform
