#include "platform/firewall.h"

#include "backends/wireguardtunnel.h"

#include <QRegularExpression>
#include <QStringList>

// Windows Firewall through netsh, one argument per word. An explicit block rule
// wins over every allow rule there, so a "block all" rule would block the
// server too: the kill switch instead turns each profile's default outbound
// action to block and allows, by rules of one name, the server's addresses,
// loopback and the tunnel's own address. The saved policies are put back on
// removal.

namespace {

const QString kNetsh = QStringLiteral("netsh");
const QString kAllow = QStringLiteral("name=NRVN_KillSwitch_Allow");
// An older version's rule: removed whenever ours are.
const QString kBlock = QStringLiteral("name=NRVN_KillSwitch_Block");
const QStringList kProfiles = {QStringLiteral("domainprofile"), QStringLiteral("privateprofile"),
                               QStringLiteral("publicprofile")};
// The tun inbound's address in the core document.
const QString kTunnelAddress = QStringLiteral("10.0.0.0/24");
const QString kLoopback = QStringLiteral("127.0.0.0/8,::1");

QString netsh(const QStringList &args, bool *ok = nullptr)
{
    return WireGuardTunnel::runCommand(kNetsh, args, ok, 8000);
}

QStringList rule(const QString &verb, const QString &name)
{
    return {QStringLiteral("advfirewall"), QStringLiteral("firewall"), verb, QStringLiteral("rule"), name};
}

void addAllow(const QString &key, const QString &value)
{
    netsh(rule(QStringLiteral("add"), kAllow)
          << QStringLiteral("dir=out") << QStringLiteral("action=allow") << QStringLiteral("protocol=any")
          << key + value);
}

// "Firewall Policy    BlockInbound,AllowOutbound": the words are netsh's own in
// every language.
QString readPolicy(const QString &profile)
{
    static const QRegularExpression re(
        QStringLiteral("\\b((?:Allow|Block)Inbound(?:Always)?|NotConfigured),((?:Allow|Block)Outbound|NotConfigured)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    const QString out = netsh({QStringLiteral("advfirewall"), QStringLiteral("show"), profile,
                               QStringLiteral("firewallpolicy")});
    const QRegularExpressionMatch m = re.match(out);
    return m.hasMatch() ? m.captured(1) + QLatin1Char(',') + m.captured(2) : QString();
}

void setPolicy(const QString &profile, const QString &policy)
{
    netsh({QStringLiteral("advfirewall"), QStringLiteral("set"), profile, QStringLiteral("firewallpolicy"), policy});
}

// A profile whose policy is unknown gets the Windows default for inbound.
QString inboundOf(const QJsonObject &state, const QString &profile)
{
    const QString inbound = state.value(profile).toString().section(QLatin1Char(','), 0, 0);
    return inbound.isEmpty() ? QStringLiteral("blockinbound") : inbound;
}

} // namespace

namespace Firewall {

// Every profile is named, read or not (then empty), so removal knows which
// profiles it turned to block.
QJsonObject currentState()
{
    QJsonObject state;
    for (const QString &profile : kProfiles)
        state.insert(profile, readPolicy(profile));
    return state;
}

// netsh says nothing useful about failure here; what it did is read back at
// the next start (killSwitchPresent).
bool applyKillSwitch(const QList<QHostAddress> &serverAddresses, const QString &tunnelInterface,
                     const QJsonObject &saved, QString *error)
{
    Q_UNUSED(tunnelInterface);
    Q_UNUSED(error);
    netsh(rule(QStringLiteral("delete"), kAllow));
    netsh(rule(QStringLiteral("delete"), kBlock));
    if (!serverAddresses.isEmpty()) {
        QStringList remote;
        for (QHostAddress address : serverAddresses) {
            address.setScopeId(QString());
            remote.append(address.toString());
        }
        addAllow(QStringLiteral("remoteip="), remote.join(QLatin1Char(',')));
    }
    addAllow(QStringLiteral("remoteip="), kLoopback);
    addAllow(QStringLiteral("localip="), kTunnelAddress);
    // Inbound stays as each profile had it.
    for (const QString &profile : kProfiles)
        setPolicy(profile, inboundOf(saved, profile) + QStringLiteral(",blockoutbound"));
    return true;
}

void removeKillSwitch(const QJsonObject &saved)
{
    netsh(rule(QStringLiteral("delete"), kAllow));
    netsh(rule(QStringLiteral("delete"), kBlock));
    // Only a profile we changed is put back: one this run never turned to block
    // is the user's. A policy that could not be read goes back to the Windows
    // default rather than staying blocked.
    for (const QString &profile : kProfiles) {
        if (!saved.contains(profile))
            continue;
        const QString policy = saved.value(profile).toString();
        setPolicy(profile, policy.isEmpty() ? inboundOf(saved, profile) + QStringLiteral(",allowoutbound") : policy);
    }
}

bool killSwitchPresent(const QJsonObject &saved)
{
    bool ruleFound = false;
    netsh(rule(QStringLiteral("show"), kAllow), &ruleFound);
    if (ruleFound)
        return true;
    for (const QString &profile : kProfiles) {
        const QString policy = readPolicy(profile);
        if (policy.endsWith(QLatin1String("BlockOutbound"), Qt::CaseInsensitive)
            && !saved.value(profile).toString().endsWith(QLatin1String("BlockOutbound"), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace Firewall
