#include "app/buildchannel.h"

#include <QFile>
#include <QTextStream>

namespace BuildChannel {

QString read(const QString &dataDir)
{
    QFile file(dataDir + QStringLiteral("/build_channel.txt"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QStringLiteral("release");
    QTextStream in(&file);
    in.setEncoding(QStringConverter::Utf8);
    const QString first = in.readLine().trimmed().toLower();
    return first == QLatin1String("test") ? first : QStringLiteral("release");
}

QString displayName(const QString &channel)
{
    return channel == QLatin1String("test") ? QStringLiteral("澜途 测试版") : QStringLiteral("澜途");
}

} // namespace BuildChannel
