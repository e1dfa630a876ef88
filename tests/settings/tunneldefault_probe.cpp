// Prints what this process may do about the system tunnel and the mode a fresh settings
// store starts in, for tst_settingsmanager to run under reduced privileges.
#include "platform/tunnelcapability.h"
#include "settings/settingsmanager.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    SettingsManager settings;
    std::printf("%d %s\n", canCreateTunnel() ? 1 : 0, qPrintable(settings.tunnelMode()));
    return 0;
}
