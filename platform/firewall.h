#pragma once

#include <QHostAddress>
#include <QList>

// The kill switch's firewall rules: block all outgoing traffic except to the
// server's addresses (and what the tunnel itself needs). Applying replaces
// earlier rules; an empty list keeps nothing but the tunnel open.
namespace Firewall {

void applyKillSwitch(const QList<QHostAddress> &serverAddresses);
void removeKillSwitch();

} // namespace Firewall
