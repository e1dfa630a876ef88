#include "platform/echoprobe.h"

#include <QProcess>

#include <windows.h>

namespace EchoProbe {

QString program()
{
    return QStringLiteral("ping");
}

// -w is the reply timeout in milliseconds.
QStringList arguments(const QString &host)
{
    return {QStringLiteral("-n"), QStringLiteral("1"), QStringLiteral("-w"), QStringLiteral("2000"), host};
}

void prepare(QProcess &process)
{
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *args) {
        args->flags |= CREATE_NO_WINDOW;
    });
}

// ping speaks the system's language in its local 8-bit code page.
QString decodeOutput(const QByteArray &output)
{
    return QString::fromLocal8Bit(output);
}

} // namespace EchoProbe
