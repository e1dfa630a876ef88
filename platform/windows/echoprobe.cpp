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

// ping is a console program: it writes the OEM code page (437, 936, 866, ...),
// not the ANSI one that QString::fromLocal8Bit assumes.
QString decodeOutput(const QByteArray &output)
{
    if (output.isEmpty())
        return QString();
    const UINT codePage = GetOEMCP();
    const int size = MultiByteToWideChar(codePage, 0, output.constData(), int(output.size()), nullptr, 0);
    if (size <= 0)
        return QString::fromLocal8Bit(output);
    std::wstring wide(size_t(size), L'\0');
    MultiByteToWideChar(codePage, 0, output.constData(), int(output.size()), wide.data(), size);
    return QString::fromStdWString(wide);
}

} // namespace EchoProbe
