/*
 * The presence of one desktop file is the whole state: isEnabled looks for it, setEnabled writes
 * or deletes it, and both take its path from entryPath so they cannot disagree. Nothing is cached,
 * so a change made outside shows on the next call.
 */
#include "platform/autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

// An XDG autostart entry ($XDG_CONFIG_HOME/autostart/lantu.desktop), which every
// desktop that follows the freedesktop rules starts at login.

namespace {

QString entryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/autostart/lantu.desktop");
}

// The Exec key's own quoting, then the string escaping of the file format.
QString quotedExec(const QString &program)
{
    QString quoted;
    for (const QChar c : program) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    // Has to follow the loop, so that the backslashes added there are doubled too: $ becomes \$
    // and then \\$, and a single backslash ends up as four.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace

namespace Autostart {

bool isEnabled()
{
    return QFileInfo::exists(entryPath());
}

bool setEnabled(bool on)
{
    const QString path = entryPath();
    if (!on)
        return !QFileInfo::exists(path) || QFile::remove(path);

    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    // Both values go in through one arg call, so a %2 inside the program path is not replaced.
    const QString entry = QStringLiteral(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Lantu\n"
        "Name[zh_CN]=澜途\n"
        "Name[zh_TW]=瀾途\n"
        "Comment=Start Lantu at login\n"
        "Comment[zh_CN]=登录时启动澜途\n"
        "Comment[zh_TW]=登入時啟動瀾途\n"
        "Exec=%1 %2\n"
        "Icon=lantu\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n")
        .arg(quotedExec(QCoreApplication::applicationFilePath()), argument());
    // An earlier entry stays in place until commit succeeds, and commit also reports a failed
    // write.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(entry.toUtf8());
    return file.commit();
}

} // namespace Autostart
