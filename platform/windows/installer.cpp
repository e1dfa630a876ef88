#include "platform/installer.h"

#include <QProcess>
#include <QSettings>

namespace platform {

QString installerSuffix()
{
    return QStringLiteral(".exe");
}

QString recordedInstallLocation(const QString &entryName)
{
    QSettings reg(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + entryName,
                  QSettings::NativeFormat);
    return reg.value(QStringLiteral("InstallLocation")).toString().trimmed();
}

bool startInstaller(const QString &file, const QStringList &arguments)
{
    return QProcess::startDetached(file, arguments);
}

} // namespace platform
