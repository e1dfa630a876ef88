#include "platform/tunnelcapability.h"

#include <QFile>

#include <linux/capability.h>

// The effective set decides, not the user id: root with CAP_NET_ADMIN dropped cannot
// create a tun device, and an unprivileged binary granted the capability can.
bool canCreateTunnel()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    // readAll, not atEnd/readLine: /proc files report a size of 0.
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (!line.startsWith("CapEff:"))
            continue;
        bool ok = false;
        const qulonglong caps = line.mid(7).trimmed().toULongLong(&ok, 16);
        return ok && (caps & (1ULL << CAP_NET_ADMIN));
    }
    return false;
}
