#pragma once

#include <QString>
#include <QStringList>

// How a downloaded installer is named, where the program is installed, and how
// the installer is started.
namespace platform {

// File name ending of an installer: ".exe" on Windows, ".run" on Linux.
QString installerSuffix();

// The install directory the system recorded for the uninstall entry `entryName`,
// trimmed; empty when none is recorded (always empty on Linux, where the
// application directory is the install location).
QString recordedInstallLocation(const QString &entryName);

// Starts the installer detached with the arguments. On Linux the file is made
// executable first (owner only).
bool startInstaller(const QString &file, const QStringList &arguments);

} // namespace platform
