#include "platform/installer.h"

#include <QDir>
#include <QSettings>

#include <windows.h>
#include <shellapi.h>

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

namespace {

// winerror.h of MinGW lacks it.
const DWORD kElevationRequired = 740;

// One command line for ShellExecuteExW. NSIS reads /D= to the end of the line
// unquoted, so that one is passed as it is.
QString commandLine(const QStringList &arguments)
{
    QStringList parts;
    for (const QString &argument : arguments) {
        if (argument.startsWith(QLatin1String("/D=")) || !argument.contains(QLatin1Char(' ')))
            parts << argument;
        else
            parts << QLatin1Char('"') + argument + QLatin1Char('"');
    }
    return parts.join(QLatin1Char(' '));
}

bool shellExecute(const std::wstring &file, const std::wstring &parameters, const wchar_t *verb)
{
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = verb;
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = SW_SHOWNORMAL;
    return ShellExecuteExW(&info);
}

} // namespace

// CreateProcess (QProcess) refuses a program whose manifest asks for
// administrator rights (error 740); the shell raises the elevation prompt itself.
bool startInstaller(const QString &file, const QStringList &arguments)
{
    const std::wstring native = QDir::toNativeSeparators(file).toStdWString();
    const std::wstring parameters = commandLine(arguments).toStdWString();
    if (shellExecute(native, parameters, nullptr))
        return true;
    // The default verb did not elevate (its association says otherwise): ask for it.
    if (GetLastError() == kElevationRequired)
        return shellExecute(native, parameters, L"runas");
    return false;
}

} // namespace platform
