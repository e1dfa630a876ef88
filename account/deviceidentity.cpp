#include "account/deviceidentity.h"

#include <QCryptographicHash>
#include <QSysInfo>

#ifndef LANTU_DEVICE_ID_SUFFIX
#error "LANTU_DEVICE_ID_SUFFIX must be defined by the build"
#endif

static_assert(sizeof(LANTU_DEVICE_ID_SUFFIX) - 1 == 20, "the device id suffix has 20 characters");
static_assert(LANTU_DEVICE_ID_SUFFIX[0] == '|', "the device id suffix begins with '|'");

QString DeviceIdentity::suffix()
{
    return QStringLiteral(LANTU_DEVICE_ID_SUFFIX);
}

QString DeviceIdentity::compute(const QString &machineId, const QString &hostName, const QString &userName)
{
    const QString source = (machineId.isEmpty()
                                ? hostName + QLatin1Char('|') + userName
                                : QStringLiteral("guid|") + machineId)
        + suffix();
    const QByteArray digest = QCryptographicHash::hash(source.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex().left(32));
}

QString DeviceIdentity::deviceId()
{
    // MachineGuid on Windows, /etc/machine-id on Linux.
    const QString machineId = QString::fromUtf8(QSysInfo::machineUniqueId()).trimmed();
#ifdef Q_OS_WIN
    const QString user = qEnvironmentVariable("USERNAME");
#else
    const QString user = qEnvironmentVariable("USER");
#endif
    return compute(machineId, QSysInfo::machineHostName(), user);
}
