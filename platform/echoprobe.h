#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QProcess;

// One ICMP echo request through the operating system's own ping program.
namespace EchoProbe {

// The program and its arguments for a single request toward host with a ~2 s reply wait.
QString program();
QStringList arguments(const QString &host);

// Last touches on the process before it starts (no console window on Windows).
void prepare(QProcess &process);

// The program prints in the system's language and encoding.
QString decodeOutput(const QByteArray &output);

} // namespace EchoProbe
