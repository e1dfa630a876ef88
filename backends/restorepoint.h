#pragma once

#include <QJsonObject>
#include <QString>

// What the client has to put back when it ends without cleaning up (a crash, a
// session end that kills it): the desktop proxy setting it replaced and the
// firewall state the kill switch changed. Each part is written to a small
// owner-only file in the data directory before the change is made and taken
// out once the change is undone; the next start repairs what a file still names.
namespace RestorePoint {

// Where the file lives; nothing is written until a directory is set.
void setDirectory(const QString &dataDir);
QString filePath();

struct Proxy
{
    bool saved = false;
    int port = 0; // the port our setting points at
    uint enable = 0;
    QString server;
    QString bypass;
};

Proxy proxy();
void saveProxy(const Proxy &proxy);
void clearProxy();

// The firewall part: present while the kill switch may be in force; `state` is
// what the platform saved before switching it on.
bool firewallSaved();
QJsonObject firewallState();
void saveFirewall(const QJsonObject &state);
void clearFirewall();

} // namespace RestorePoint
