#include "backends/wireguardtunnel.h"

#include "backends/restorepoint.h"
#include "platform/firewall.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QProcess>
#include <QRegularExpression>

namespace {

// The firewall wants addresses; the caller may hand a host name. A name that
// does not resolve yields none, so the switch fails closed.
QList<QHostAddress> resolveServer(const QString &server)
{
    QList<QHostAddress> result;
    const QString trimmed = server.trimmed();
    if (trimmed.isEmpty())
        return result;
    QHostAddress literal;
    if (literal.setAddress(trimmed)) {
        result.append(literal);
        return result;
    }
    const QHostInfo info = QHostInfo::fromName(trimmed);
    if (info.error() != QHostInfo::NoError)
        return result;
    for (const QHostAddress &address : info.addresses()) {
        if (!result.contains(address))
            result.append(address);
    }
    return result;
}

// What the first switch-on saved (or an earlier run did), put back on removal.
QJsonObject &savedFirewall()
{
    static QJsonObject state;
    return state;
}

void liftKillSwitch()
{
    Firewall::removeKillSwitch(savedFirewall());
    RestorePoint::clearFirewall();
    savedFirewall() = QJsonObject();
    WireGuardTunnel::killSwitchActive() = false;
}

} // namespace

QString WireGuardTunnel::tunnelName(const QString &id)
{
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_-]"));
    QString name = id;
    name.remove(unsafe);
    if (name.isEmpty())
        name = QStringLiteral("norvane");
    if (name.size() > 24)
        name.truncate(24);
    return QStringLiteral("nrvn_") + name;
}

QString WireGuardTunnel::runCommand(const QString &program, const QList<QString> &args, bool *ok, int timeoutMs)
{
    if (ok)
        *ok = false;
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, args, QIODevice::ReadWrite);
    if (!process.waitForStarted(timeoutMs))
        return QString();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        return QString();
    }
    if (ok)
        *ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

void WireGuardTunnel::runCommandFixed(const QString &program, const QList<QString> &args)
{
    runCommand(program, args, nullptr, 8000);
}

bool &WireGuardTunnel::killSwitchActive()
{
    static bool active = false;
    return active;
}

bool WireGuardTunnel::setKillSwitchStatic(bool on, const QString &unused, const QString &serverAddress, QString *error)
{
    Q_UNUSED(unused);
    if (!on) {
        // Our rules go whether or not this run added them.
        liftKillSwitch();
        return true;
    }
    const bool first = !killSwitchActive();
    if (first) {
        // Recorded before anything changes, so a crash in between is repaired too.
        savedFirewall() = Firewall::currentState();
        RestorePoint::saveFirewall(savedFirewall());
    }
    // The rules are replaced as one transaction: on failure whatever was
    // there before is still there, and so is the flag.
    if (!Firewall::applyKillSwitch(resolveServer(serverAddress), tunInterface(), savedFirewall(), error)) {
        if (first) {
            RestorePoint::clearFirewall();
            savedFirewall() = QJsonObject();
        }
        return false;
    }
    killSwitchActive() = true;
    return true;
}

void WireGuardTunnel::disableKillSwitchRules()
{
    if (!killSwitchActive())
        return;
    liftKillSwitch();
}

void WireGuardTunnel::adoptKillSwitch(const QJsonObject &saved)
{
    savedFirewall() = saved;
    killSwitchActive() = true;
}
