#include "platform/appdirs.h"

#include <QCoreApplication>

namespace AppDirs {

// The installer puts the program in a folder the user owns; everything stays beside it.
Paths choose(const QString &appDir, bool)
{
    return {appDir + QStringLiteral("/settings.ini"), appDir + QStringLiteral("/data")};
}

Paths current()
{
    return choose(QCoreApplication::applicationDirPath(), true);
}

} // namespace AppDirs
