#pragma once

#include <QString>
#include <QtGlobal>

// One server of the catalogue. The field names double as the keys of servers.json,
// so renaming a field changes the stored format.
struct ServerProfile
{
    QString id;
    QString name;
    QString remark;
    QString protocol = QStringLiteral("wireguard");
    QString privateKey;
    QString publicKey;
    QString address;
    QString endpoint;
    QString allowedIps;
    QString dns;
    int keepalive = 25;
    QString host;
    int port = 0;
    QString uuid;
    QString password;
    QString method;
    QString security;
    QString network;
    QString tls;
    QString serverName;
    bool insecure = false;
    qint64 expireTime = 0;
    bool fromSubscription = false;
    int pingMs = -1;
    // Transport, TLS and protocol details that service nodes and share links
    // carry; empty or 0 means not given. Files written before they existed load
    // with these unset.
    QString path;
    QString hostHeader;
    QString serviceName;
    QString alpn; // comma-separated
    QString fingerprint; // uTLS client fingerprint
    QString realityPublicKey;
    QString realityShortId;
    QString flow;
    QString obfs;
    QString obfsPassword;
    int upMbps = 0;
    int downMbps = 0;
    QString reserved; // WireGuard: three bytes, "1,2,3" or base64
    int mtu = 0;
};
