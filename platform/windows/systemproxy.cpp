/*
 * Reads and writes the three proxy values of the current user's Internet Settings key through one
 * shared QSettings object. The write functions only change values; refresh() has to follow the
 * last of them, since it alone tells running programs to look again.
 */
#include "platform/systemproxy.h"

#include <QSettings>

#include <windows.h>
#include <wininet.h>

namespace {

// Built on first use and then shared, so refresh() syncs the same object the write functions
// changed.
QSettings &internetSettings()
{
    static QSettings settings(
        QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings"),
        QSettings::NativeFormat);
    return settings;
}

void writeOrRemove(const QString &name, const QString &value)
{
    if (value.isEmpty())
        internetSettings().remove(name);
    else
        internetSettings().setValue(name, value);
}

} // namespace

namespace SystemProxy {

uint readEnable()
{
    return internetSettings().value(QStringLiteral("ProxyEnable"), 0).toUInt();
}

QString readServer()
{
    return internetSettings().value(QStringLiteral("ProxyServer")).toString();
}

QString readBypass()
{
    return internetSettings().value(QStringLiteral("ProxyOverride")).toString();
}

void writeEnable(uint enable)
{
    internetSettings().setValue(QStringLiteral("ProxyEnable"), int(enable));
}

void writeServer(const QString &server)
{
    writeOrRemove(QStringLiteral("ProxyServer"), server);
}

void writeBypass(const QString &bypass)
{
    writeOrRemove(QStringLiteral("ProxyOverride"), bypass);
}

void refresh()
{
    // The values go out first: a program told earlier could still read the old ones.
    internetSettings().sync();
    InternetSetOptionW(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0);
    InternetSetOptionW(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0);
}

} // namespace SystemProxy
