/*
 * Answers with fixed values for Linux and launches an installer file as a separate process.
 */
#include "platform/installer.h"

#include <QFile>
#include <QProcess>

namespace platform {

QString installerSuffix()
{
    return QStringLiteral(".run");
}

QString recordedInstallLocation(const QString &)
{
    return {};
}

bool startInstaller(const QString &file, const QStringList &arguments)
{
    QFile f(file);
    if (!f.exists())
        return false;
    // Replaces the whole mode, giving 0700; if that fails, nothing is started.
    if (!f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return false;
    return QProcess::startDetached(file, arguments);
}

} // namespace platform
