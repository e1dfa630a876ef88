#include "platform/firewall.h"

#include <QProcess>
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

void runNft(const QByteArray &script)
{
    QProcess process;
    process.start(nftProgram(), {QStringLiteral("-f"), QStringLiteral("-")});
    if (!process.waitForStarted(kTimeoutMs)) {
        qWarning("Firewall: nft could not be started");
        return;
    }
    process.write(script);
    process.closeWriteChannel();
    if (!process.waitForFinished(kTimeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        qWarning("Firewall: nft did not finish in time");
        return;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        qWarning().noquote() << "Firewall: nft failed:" << QString::fromUtf8(process.readAllStandardError()).trimmed();
}

} // namespace

namespace Firewall {

void applyKillSwitch(const QList<QHostAddress> &serverAddresses)
{
    QStringList lines;
    // Declaring the table first makes the delete valid when it does not exist yet.
    lines << QStringLiteral("table %1").arg(QLatin1String(kTable));
    lines << QStringLiteral("delete table %1").arg(QLatin1String(kTable));
    lines << QStringLiteral("table %1 {").arg(QLatin1String(kTable));
    lines << QStringLiteral("  chain output {");
    lines << QStringLiteral("    type filter hook output priority filter; policy accept;");
    lines << QStringLiteral("    oifname \"lo\" accept comment \"NRVN_KillSwitch_Allow\"");
    lines << QStringLiteral("    ct state established,related accept comment \"NRVN_KillSwitch_Allow\"");
    // The core's tun interface gets the engine's default name, tunN.
    lines << QStringLiteral("    oifname \"tun*\" accept comment \"NRVN_KillSwitch_Allow\"");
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
    runNft(lines.join(QLatin1Char('\n')).toUtf8() + '\n');
}

void removeKillSwitch()
{
    runNft(QStringLiteral("delete table %1\n").arg(QLatin1String(kTable)).toUtf8());
}

} // namespace Firewall
