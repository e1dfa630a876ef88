#include "platform/firewall.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QtDebug>

// One nftables table holds the whole kill switch, so switching it on or off is
// a single atomic transaction and never leaves half a rule set behind.

namespace {

const char kTable[] = "inet lantu_killswitch";
const int kTimeoutMs = 8000;

QString nftProgram()
{
    const QString found = QStandardPaths::findExecutable(QStringLiteral("nft"));
    if (!found.isEmpty())
        return found;
    const QString sbin = QStandardPaths::findExecutable(QStringLiteral("nft"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return sbin.isEmpty() ? QStringLiteral("nft") : sbin;
}

bool runNft(const QByteArray &script, QString *error)
{
    QString failure;
    QProcess process;
    process.start(nftProgram(), {QStringLiteral("-f"), QStringLiteral("-")});
    if (!process.waitForStarted(kTimeoutMs)) {
        failure = QStringLiteral("nft could not be started");
    } else {
        process.write(script);
        process.closeWriteChannel();
        if (!process.waitForFinished(kTimeoutMs)) {
            process.kill();
            process.waitForFinished(1000);
            failure = QStringLiteral("nft did not finish in time");
        } else if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            failure = QString::fromUtf8(process.readAllStandardError()).trimmed();
            if (failure.isEmpty())
                failure = QStringLiteral("nft exited with %1").arg(process.exitCode());
        }
    }
    if (failure.isEmpty())
        return true;
    qWarning().noquote() << "Firewall: nft failed:" << failure;
    if (error)
        *error = failure;
    return false;
}

// Interface names go into the rules quoted; anything outside this set would
// change what the rule says.
bool isPlainInterfaceName(const QString &name)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_.-]{1,15}$"));
    return plain.match(name).hasMatch();
}

} // namespace

namespace Firewall {

// The table is the whole of it: removing it puts everything back.
QJsonObject currentState()
{
    return {};
}

bool applyKillSwitch(const QList<QHostAddress> &serverAddresses, const QString &tunnelInterface,
                     const QJsonObject &, QString *error)
{
    if (!isPlainInterfaceName(tunnelInterface)) {
        if (error)
            *error = QStringLiteral("unusable tunnel interface name");
        return false;
    }
    QStringList lines;
    // Declaring the table first makes the delete valid when it does not exist yet.
    lines << QStringLiteral("table %1").arg(QLatin1String(kTable));
    lines << QStringLiteral("delete table %1").arg(QLatin1String(kTable));
    lines << QStringLiteral("table %1 {").arg(QLatin1String(kTable));
    lines << QStringLiteral("  chain output {");
    lines << QStringLiteral("    type filter hook output priority filter; policy accept;");
    lines << QStringLiteral("    oifname \"lo\" accept comment \"NRVN_KillSwitch_Allow\"");
    lines << QStringLiteral("    oifname \"%1\" accept comment \"NRVN_KillSwitch_Allow\"").arg(tunnelInterface);
    // Answers to connections that came in from outside; a connection this
    // machine opened before the switch is not let through by being old.
    lines << QStringLiteral("    ct state established,related ct direction reply accept comment \"NRVN_KillSwitch_Allow\"");
    // Keeping the machine's own addresses: DHCP and DHCPv6 clients, IPv6
    // router and neighbour discovery.
    lines << QStringLiteral("    udp sport 68 udp dport 67 accept comment \"NRVN_KillSwitch_Allow\"");
    lines << QStringLiteral("    udp sport 546 udp dport 547 accept comment \"NRVN_KillSwitch_Allow\"");
    lines << QStringLiteral("    icmpv6 type { nd-router-solicit, nd-neighbor-solicit, nd-neighbor-advert } accept comment \"NRVN_KillSwitch_Allow\"");
    for (const QHostAddress &address : serverAddresses) {
        const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
        QHostAddress plain = address;
        plain.setScopeId(QString());
        lines << QStringLiteral("    %1 daddr %2 accept comment \"NRVN_KillSwitch_Allow\"")
                     .arg(v6 ? QLatin1String("ip6") : QLatin1String("ip"), plain.toString());
    }
    lines << QStringLiteral("    drop comment \"NRVN_KillSwitch_Block\"");
    lines << QStringLiteral("  }");
    lines << QStringLiteral("}");
    return runNft(lines.join(QLatin1Char('\n')).toUtf8() + '\n', error);
}

void removeKillSwitch(const QJsonObject &)
{
    // Declared first, so removing a table this run never made is no error.
    runNft(QStringLiteral("table %1\ndelete table %1\n").arg(QLatin1String(kTable)).toUtf8(), nullptr);
}

bool killSwitchPresent(const QJsonObject &)
{
    QProcess process;
    process.start(nftProgram(), {QStringLiteral("list"), QStringLiteral("table"), QStringLiteral("inet"),
                                 QStringLiteral("lantu_killswitch")});
    if (!process.waitForFinished(kTimeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace Firewall
