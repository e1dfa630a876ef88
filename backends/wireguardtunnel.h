#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

// Static helpers shared by the backends: file-safe tunnel names, the command
// runner and the firewall kill switch.
class WireGuardTunnel
{
public:
    static QString tunnelName(const QString &id);
    // Trimmed standard output; ok (may be null) is true on a normal exit with code 0.
    // timeoutMs bounds both the start and the run; a hung program is killed.
    static QString runCommand(const QString &program, const QList<QString> &args, bool *ok = nullptr,
                              int timeoutMs = 15000);
    // 8000 ms for start and run; output and exit status are not wanted.
    static void runCommandFixed(const QString &program, const QList<QString> &args);

    // The system tunnel's interface, named in the core document so the kill
    // switch can let exactly it through.
    static QString tunInterface() { return QStringLiteral("lantu-tun"); }

    // False when switching on did not take effect (*error says why); the
    // switch then stays as it was. Switching off removes our rules even when
    // this run did not add them.
    static bool setKillSwitchStatic(bool on, const QString &unused, const QString &serverAddress,
                                    QString *error = nullptr);
    // Only when on: for quitting.
    static void disableKillSwitchRules();
    // Takes over a kill switch an earlier run left in force, with what it saved.
    static void adoptKillSwitch(const QJsonObject &saved);
    static bool &killSwitchActive();
};
