#include "platform/firewall.h"

#include "backends/wireguardtunnel.h"

#include <QStringList>

// Windows Firewall rules by name through netsh, one argument per word.

namespace {

const QString kNetsh = QStringLiteral("netsh");
const QString kBlock = QStringLiteral("name=NRVN_KillSwitch_Block");
const QString kAllow = QStringLiteral("name=NRVN_KillSwitch_Allow");

void deleteRule(const QString &name)
{
    WireGuardTunnel::runCommandFixed(kNetsh, {QStringLiteral("advfirewall"), QStringLiteral("firewall"),
                                              QStringLiteral("delete"), QStringLiteral("rule"), name});
}

} // namespace

namespace Firewall {

bool applyKillSwitch(const QList<QHostAddress> &serverAddresses, const QString &tunnelInterface, QString *error)
{
    Q_UNUSED(tunnelInterface);
    Q_UNUSED(error);
    deleteRule(kBlock);
    deleteRule(kAllow);
    if (!serverAddresses.isEmpty()) {
        QStringList remote;
        for (QHostAddress address : serverAddresses) {
            address.setScopeId(QString());
            remote.append(address.toString());
        }
        WireGuardTunnel::runCommandFixed(kNetsh, {QStringLiteral("advfirewall"), QStringLiteral("firewall"),
                                                  QStringLiteral("add"), QStringLiteral("rule"), kAllow,
                                                  QStringLiteral("dir=out"), QStringLiteral("action=allow"),
                                                  QStringLiteral("protocol=any"),
                                                  QStringLiteral("remoteip=") + remote.join(QLatin1Char(','))});
    }
    WireGuardTunnel::runCommandFixed(kNetsh, {QStringLiteral("advfirewall"), QStringLiteral("firewall"),
                                              QStringLiteral("add"), QStringLiteral("rule"), kBlock,
                                              QStringLiteral("dir=out"), QStringLiteral("action=block"),
                                              QStringLiteral("protocol=any")});
    return true;
}

void removeKillSwitch()
{
    deleteRule(kBlock);
    deleteRule(kAllow);
}

} // namespace Firewall
