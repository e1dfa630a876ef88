#pragma once

#include <QString>

// The stable device id every account request carries: 32 lower-case hex digits.
class DeviceIdentity
{
public:
    // Id of this machine and user.
    static QString deviceId();

    // Id for the given machine identifier, or, when it is empty, for the host
    // and user name.
    static QString compute(const QString &machineId, const QString &hostName, const QString &userName);

    // The product suffix mixed into every id; a build setting that never changes
    // once devices are registered with the service.
    static QString suffix();
};
