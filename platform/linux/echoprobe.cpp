#include "platform/echoprobe.h"

#include <QProcess>

namespace EchoProbe {

// iputils: -W takes whole seconds.
QString program()
{
    return QStringLiteral("ping");
}

QStringList arguments(const QString &host)
{
    return {QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-W"), QStringLiteral("2"), host};
}

void prepare(QProcess &process)
{
    // Some locales print a decimal comma ("time=23,4 ms"); keep the C form the reader expects.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(env);
}

QString decodeOutput(const QByteArray &output)
{
    return QString::fromLocal8Bit(output);
}

} // namespace EchoProbe
