/*
 * Keeps the program's start at sign-in as one value under the current user's registry, where the
 * value's presence alone is the state: isEnabled() does not compare the stored path with the
 * running program's.
 */
#include "platform/autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>

// The current user's Run key, the place Explorer starts programs from at sign-in.

namespace {

const char kRunKey[] = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char kValue[] = "Lantu";

} // namespace

namespace Autostart {

bool isEnabled()
{
    return QSettings(QLatin1String(kRunKey), QSettings::NativeFormat).contains(QLatin1String(kValue));
}

bool setEnabled(bool on)
{
    QSettings run(QLatin1String(kRunKey), QSettings::NativeFormat);
    // The path may hold spaces, so it is quoted; the argument follows outside the quotes.
    if (on)
        run.setValue(QLatin1String(kValue),
                     QLatin1Char('"') + QDir::toNativeSeparators(QCoreApplication::applicationFilePath())
                         + QStringLiteral("\" ") + argument());
    else
        run.remove(QLatin1String(kValue));
    run.sync();
    return run.status() == QSettings::NoError;
}

} // namespace Autostart
