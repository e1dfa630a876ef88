#pragma once

#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QString>

// The kill switch's firewall rules: block all outgoing traffic except to the
// server's addresses (and what the tunnel itself needs). Applying replaces
// earlier rules; an empty list keeps nothing but the tunnel open.
namespace Firewall {

// What switching on changes besides our own rules, read before it does (each
// profile's default policy on Windows; nothing on Linux, where the rules are
// all of it). Kept in the restore file, handed back to removeKillSwitch.
QJsonObject currentState();

// tunnelInterface is the tunnel's exact interface name; `saved` is what
// currentState() gave before the first switch-on. False (with the firewall's
// own words in *error) when the rules did not take effect.
bool applyKillSwitch(const QList<QHostAddress> &serverAddresses, const QString &tunnelInterface,
                     const QJsonObject &saved, QString *error = nullptr);
// Removes our rules, whether or not this run added them, and puts `saved` back.
void removeKillSwitch(const QJsonObject &saved);

// Whether a kill switch is in force now (one a crashed run left, say); `saved`
// is what that run recorded before switching it on.
bool killSwitchPresent(const QJsonObject &saved);

} // namespace Firewall
