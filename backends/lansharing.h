#pragma once

#include <QJsonArray>
#include <QString>
#include <QStringList>

// The parts of the core document that only exist while the local proxy is
// shared with the network: the shared inbounds' sign-in, and the rule that
// keeps connections from other machines off this machine's own addresses.
namespace LanSharing {

struct Options
{
    QString user;              // empty: the shared proxy asks for nothing
    QString password;
    QStringList localAddresses; // this machine's addresses besides loopback
    bool systemTunnel = false;  // the tun inbound's own address is local too
};

// The machine's current interface addresses, loopback left out, without scopes.
QStringList currentLocalAddresses();

// Adds the sign-in to every inbound listening on all addresses and puts the
// guard rule in front of `rules`. Nothing changes when no inbound is shared.
void apply(QJsonArray &inbounds, QJsonArray &rules, const Options &options);

} // namespace LanSharing
