#include "catalogue/latencyprobe.h"

#include <QProcess>
#include <QRegularExpression>

#include "platform/echoprobe.h"

namespace {
constexpr int kFinishTimeoutMs = 3000;
constexpr int kKillWaitMs = 1000;
}

int LatencyProbe::measure(const QString &host)
{
    // A host comes from the service or the user; one starting with '-' would be read as an option.
    if (host.isEmpty() || host.startsWith(QLatin1Char('-')))
        return -1;

    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    EchoProbe::prepare(process);
    process.start(EchoProbe::program(), EchoProbe::arguments(host), QIODevice::ReadOnly);
    if (!process.waitForStarted(kFinishTimeoutMs))
        return -1;
    if (!process.waitForFinished(kFinishTimeoutMs)) {
        process.kill();
        process.waitForFinished(kKillWaitMs);
        return -1;
    }
    return readLatency(EchoProbe::decodeOutput(process.readAllStandardOutput()));
}

int LatencyProbe::readLatency(const QString &output)
{
    // The number after '=' or '<' that a unit follows, whatever its letters: Windows
    // prints "ms" in its own language ("мс", "毫秒"). The unit is a short word of its
    // own; a word followed by '=' or '<' is the next field's name ("bytes=32
    // time=3ms"), not a unit. The optional fraction covers iputils ("time=23.4 ms").
    static const QRegularExpression re(
        QStringLiteral("[=<]\\s*(\\d+)(?:[.,]\\d+)?\\s?\\p{L}{1,4}(?![\\p{L}=<]|\\s*[=<])"));
    const QRegularExpressionMatch m = re.match(output);
    if (!m.hasMatch())
        return -1;
    bool ok = false;
    const int ms = m.captured(1).toInt(&ok);
    if (!ok)
        return -1;
    return ms < 1 ? 1 : ms;
}
