#pragma once

#include <QString>

// The kill switch's firewall rules: block all outgoing traffic except to the
// server (and what the tunnel itself needs). Applying replaces earlier rules.
namespace Firewall {

void applyKillSwitch(const QString &serverAddress);
void removeKillSwitch();

} // namespace Firewall
