#include "platform/dnsflush.h"

#include <QProcess>

#include <windows.h>

namespace platform {

void flushDnsCache()
{
    QProcess process;
    process.setProgram(QStringLiteral("ipconfig"));
    process.setArguments({QStringLiteral("/flushdns")});
    // a console program started from the window would flash a console otherwise
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments *args) { args->flags |= CREATE_NO_WINDOW; });
    process.startDetached();
}

} // namespace platform
