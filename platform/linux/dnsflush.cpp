#include "platform/dnsflush.h"

#include <QProcess>
#include <QStandardPaths>

namespace platform {

void flushDnsCache()
{
    // Only systemd-resolved keeps a cache we can reach; without it there is nothing to flush.
    const QString resolvectl = QStandardPaths::findExecutable(QStringLiteral("resolvectl"));
    if (resolvectl.isEmpty())
        return;
    QProcess::startDetached(resolvectl, {QStringLiteral("flush-caches")});
}

} // namespace platform
