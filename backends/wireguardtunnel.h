#pragma once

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

    static void setKillSwitchStatic(bool on, const QString &unused, const QString &serverAddress);
    static void disableKillSwitchRules();
    static bool &killSwitchActive();
};
