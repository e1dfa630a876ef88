#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

// The kill switch's firewall rules: block all outgoing traffic except to the
// server's addresses (and what the tunnel itself needs). Applying replaces
// earlier rules; an empty list keeps nothing but the tunnel open.
namespace Firewall {

// tunnelInterface is the tunnel's exact interface name. False (with the
// firewall's own words in *error) when the rules did not take effect.
bool applyKillSwitch(const QList<QHostAddress> &serverAddresses, const QString &tunnelInterface,
                     QString *error = nullptr);
void removeKillSwitch();

} // namespace Firewall
