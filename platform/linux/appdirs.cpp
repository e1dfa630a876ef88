#include "platform/appdirs.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>

#include <unistd.h>

namespace AppDirs {

Paths choose(const QString &appDir, bool appDirWritable)
{
    // Root may write /usr/bin, but per-user settings never belong in a packaged folder.
    const bool packaged = appDir == QLatin1String("/usr") || appDir.startsWith(QLatin1String("/usr/"));
    if (appDirWritable && !packaged)
        return {appDir + QStringLiteral("/settings.ini"), appDir + QStringLiteral("/data")};

    // $XDG_CONFIG_HOME and $XDG_DATA_HOME, or ~/.config and ~/.local/share when unset.
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return {config + QStringLiteral("/lantu/settings.ini"), data + QStringLiteral("/lantu")};
}

Paths current()
{
    const QString appDir = QCoreApplication::applicationDirPath();
    return choose(appDir, ::access(QFile::encodeName(appDir).constData(), W_OK) == 0);
}

} // namespace AppDirs
