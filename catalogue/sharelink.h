#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

// Share links as other clients and services hand them out (vmess://, vless://,
// trojan://, ss://, hysteria2:// or hy2://, wireguard://), one a line or as a
// base64 subscription body. Parsing is pure: nothing is fetched or run, and a
// link's text is only ever data.
//
// A good link becomes a node record with the keys of the service's node list
// (protocol, name, host, port, uuid, password, method, security, network, tls,
// serverName, insecure, path, hostHeader, serviceName, alpn, fingerprint,
// realityPublicKey, realityShortId, flow, obfs, obfsPassword, upMbps, downMbps, privateKey,
// publicKey, address, allowedIps, dns, keepalive, reserved, mtu); only the keys
// a link gives are present.
namespace ShareLink {

struct Failure {
    int line = 0;   // position among the pasted links, from 1
    QString reason; // one of the texts below, for the user
};

struct Batch {
    QList<QJsonObject> nodes;
    QList<Failure> failures;
};

// One link; an empty object with *reason set when it cannot be used.
QJsonObject parse(const QString &link, QString *reason = nullptr);

// Pasted text: links one a line, or a base64 body of such lines.
Batch parseText(const QString &text);

// Longest text and most links one paste may hold.
constexpr int kMaxTextLength = 1 << 20;
constexpr int kMaxLinks = 2000;
constexpr int kMaxLinkLength = 16384;

} // namespace ShareLink
