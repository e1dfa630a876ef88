/*
 * Builds the JSON that describes one node to sing-box, and checks beforehand whether the node can
 * be described at all. problem() belongs first: it returns the text of the first fault it meets,
 * or an empty string, while the builders report nothing and write what they are given. outbound()
 * adds the objects from transport() and tls() when they are not empty; WireGuard takes its own way
 * through wireGuardEndpoint(). The parsing helpers answer absent and malformed text alike with an
 * empty value, so problem() looks at the raw text to tell the two apart.
 */
#include "backends/proxyoutbound.h"

#include <QByteArray>
#include <QHostAddress>
#include <QStringList>
#include <QUrlQuery>

namespace {

using Node = ProxyOutbound::Node;

// Blank pieces vanish, so "a, ,b" gives two items and a text of commas alone gives none, which
// problem() treats like an empty field.
QStringList commaList(const QString &text)
{
    QStringList items;
    for (const QString &piece : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty())
            items.append(trimmed);
    }
    return items;
}

QString networkOf(const Node &node)
{
    return node.network.trimmed().toLower();
}

bool hasTransport(const Node &node)
{
    // Used by transport() and problem() alike, so a network value left on a Shadowsocks or
    // Hysteria2 node is ignored, not refused.
    return node.protocol == SingBoxBackend::VMess || node.protocol == SingBoxBackend::VLESS
        || node.protocol == SingBoxBackend::Trojan;
}

bool knownNetwork(const QString &network)
{
    // An empty name, "tcp" and "raw" mean a plain connection, for which transport() returns
    // nothing. A name added here without a branch there would pass problem() and then be written
    // as a plain connection.
    static const QStringList known = {QString(), "tcp", "raw", "ws", "websocket", "grpc", "h2", "http", "httpupgrade"};
    return known.contains(network);
}

// Decimal without sign or leading zeros, at most `max`.
bool isSmallNumber(const QString &text, int max)
{
    if (text.isEmpty() || text.size() > 3 || (text.size() > 1 && text.front() == QLatin1Char('0')))
        return false;
    bool ok = false;
    const int value = text.toInt(&ok);
    // toInt() accepts a sign, so "+5" is stopped only by the digit test.
    return ok && text.front().isDigit() && value <= max;
}

// One address, with or without a prefix, in the strict form the engine
// parses (no short IPv4 forms, no zone). Returns it with a prefix, or empty.
QString withPrefix(const QString &piece)
{
    const QStringList parts = piece.split(QLatin1Char('/'));
    if (parts.size() > 2)
        return QString();
    const QString &address = parts.at(0);
    QHostAddress parsed;
    if (address.contains(QLatin1Char('%')) || !parsed.setAddress(address))
        return QString();
    const bool v6 = parsed.protocol() == QAbstractSocket::IPv6Protocol;
    if (!v6 && parsed.toString() != address)
        return QString();
    if (parts.size() == 1)
        return address + (v6 ? QLatin1String("/128") : QLatin1String("/32"));
    return isSmallNumber(parts.at(1), v6 ? 128 : 32) ? piece : QString();
}

// WireGuard reserved bytes as services write them: "1,2,3" or the base64 of
// three bytes. Empty when absent or malformed.
QJsonArray reservedBytes(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    QByteArray bytes;
    if (trimmed.contains(QLatin1Char(','))) {
        // Empty pieces are kept on purpose of the count: "1,,3" fails on its middle piece.
        for (const QString &piece : trimmed.split(QLatin1Char(','))) {
            if (!isSmallNumber(piece.trimmed(), 255))
                return {};
            bytes.append(char(piece.trimmed().toInt()));
        }
    } else {
        // "AQID" decodes to the bytes 1, 2, 3. Strict decoding matters because the default skips
        // bad characters, and damaged text could still end up as three bytes.
        const auto decoded = QByteArray::fromBase64Encoding(trimmed.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return {};
        bytes = *decoded;
    }
    if (bytes.size() != 3)
        return {};
    QJsonArray out;
    // Where char is signed, a byte of 200 would be written as -56 without the step through uchar.
    for (char b : std::as_const(bytes))
        out.append(int(uchar(b)));
    return out;
}

// True for any non-empty text that Qt cannot parse as an IP address; the name itself is not
// checked.
bool isHostName(const QString &server)
{
    QHostAddress address;
    return !server.isEmpty() && !address.setAddress(server);
}

// A ws path may carry the early-data size the way v2ray links write it
// ("/ws?ed=2048"); the engine takes it as two fields instead.
void addWebSocketPath(const Node &node, QJsonObject &transport)
{
    QString path = node.path;
    const qsizetype question = path.indexOf(QLatin1Char('?'));
    if (question >= 0) {
        QUrlQuery query(path.mid(question + 1));
        const QString ed = query.queryItemValue(QStringLiteral("ed"));
        bool ok = false;
        const int earlyData = ed.toInt(&ok);
        // "/ws?ed=2048&x=1" leaves the path "/ws?x=1" and an early-data size of 2048; if ed is the
        // only item, the question mark goes too. A size that is zero, negative or not a number
        // leaves the path as it was.
        if (query.hasQueryItem(QStringLiteral("ed")) && ok && earlyData > 0) {
            query.removeAllQueryItems(QStringLiteral("ed"));
            const QString rest = query.query(QUrl::FullyEncoded);
            path = path.left(question) + (rest.isEmpty() ? QString() : QLatin1Char('?') + rest);
            transport.insert("max_early_data", earlyData);
            transport.insert("early_data_header_name", "Sec-WebSocket-Protocol");
        }
    }
    if (!path.isEmpty())
        transport.insert("path", path);
}

QString missing(const char *field)
{
    return QStringLiteral("节点缺少必要字段: ") + QLatin1String(field);
}

QString invalid(const char *field)
{
    return QStringLiteral("节点字段无效: ") + QLatin1String(field);
}

QString hysteriaObfs(const Node &node)
{
    const QString obfs = node.obfs.trimmed().toLower();
    // A password alone means the one obfuscation Hysteria2 has.
    return obfs.isEmpty() && !node.obfsPassword.isEmpty() ? QStringLiteral("salamander") : obfs;
}

// An imported WireGuard configuration has no host of its own: its server is
// the Endpoint text, "host:port" or "[v6]:port", which the peer needs apart.
void splitEndpoint(QString &server, int &port)
{
    const qsizetype colon = server.lastIndexOf(QLatin1Char(':'));
    // On this and the other early returns both arguments keep the caller's values, so the node's
    // own port stays in force.
    if (colon <= 0)
        return;
    const bool bracketed = server.startsWith(QLatin1Char('[')) && server.at(colon - 1) == QLatin1Char(']');
    if (!bracketed && server.indexOf(QLatin1Char(':')) != colon)
        return; // a bare IPv6 address
    bool ok = false;
    const int given = server.mid(colon + 1).toInt(&ok);
    if (!ok || given < 1 || given > 65535)
        return;
    // In "[::1]:51820" the last colon is at index 5, so mid(1, 3) yields "::1" without its
    // brackets.
    server = bracketed ? server.mid(1, colon - 2) : server.left(colon);
    port = given;
}

} // namespace

// All or nothing: one bad piece empties the whole result, so a list is never shortened silently.
// Blank input also gives an empty array, and callers that care must test the text first.
QJsonArray ProxyOutbound::prefixes(const QString &commaSeparated)
{
    QJsonArray out;
    for (const QString &piece : commaList(commaSeparated)) {
        const QString prefixed = withPrefix(piece);
        if (prefixed.isEmpty())
            return {};
        out.append(prefixed);
    }
    return out;
}

// An empty object stands for a plain connection or a protocol without transports, and outbound()
// then leaves the member out. The host goes to a different place for each kind: a header for ws, a
// list for http, a single string for httpupgrade.
QJsonObject ProxyOutbound::transport(const Node &node)
{
    if (!hasTransport(node))
        return {};
    const QString network = networkOf(node);
    if (network == QLatin1String("ws") || network == QLatin1String("websocket")) {
        QJsonObject t{{"type", "ws"}};
        addWebSocketPath(node, t);
        if (!node.hostHeader.isEmpty())
            t.insert("headers", QJsonObject{{"Host", node.hostHeader}});
        return t;
    }
    if (network == QLatin1String("grpc")) {
        QJsonObject t{{"type", "grpc"}};
        if (!node.serviceName.isEmpty())
            t.insert("service_name", node.serviceName);
        return t;
    }
    if (network == QLatin1String("h2") || network == QLatin1String("http")) {
        QJsonObject t{{"type", "http"}};
        if (!node.path.isEmpty())
            t.insert("path", node.path);
        const QStringList hosts = commaList(node.hostHeader);
        if (!hosts.isEmpty())
            t.insert("host", QJsonArray::fromStringList(hosts));
        return t;
    }
    if (network == QLatin1String("httpupgrade")) {
        QJsonObject t{{"type", "httpupgrade"}};
        if (!node.path.isEmpty())
            t.insert("path", node.path);
        if (!node.hostHeader.isEmpty())
            t.insert("host", node.hostHeader);
        return t;
    }
    return {};
}

QJsonObject ProxyOutbound::tls(const Node &node)
{
    const bool tlsGiven = !node.tls.isEmpty() && node.tls != QLatin1String("none");
    // For VLESS the public key alone decides on REALITY, and it turns TLS on whatever the tls
    // field says.
    const bool reality = node.protocol == SingBoxBackend::VLESS && !node.realityPublicKey.isEmpty();
    bool enabled = false;
    switch (node.protocol) {
    case SingBoxBackend::Hysteria2:
        enabled = true; // QUIC is always TLS
        break;
    case SingBoxBackend::Trojan:
        // Trojan is TLS by definition; only an explicit "none" turns it off.
        enabled = node.tls != QLatin1String("none");
        break;
    case SingBoxBackend::VLESS:
        enabled = tlsGiven || reality;
        break;
    case SingBoxBackend::Shadowsocks:
    case SingBoxBackend::WireGuard:
        return {}; // the engine refuses a TLS member on these
    default:
        enabled = tlsGiven;
        break;
    }
    if (!enabled)
        return {};

    // A given server name wins. Otherwise the server itself is used if it is a host name, since
    // TLS server names are not meant for IP addresses; Hysteria2 gets it in either case.
    QJsonObject t{{"enabled", true}};
    if (!node.serverName.isEmpty())
        t.insert("server_name", node.serverName);
    else if (node.protocol == SingBoxBackend::Hysteria2 || isHostName(node.server))
        t.insert("server_name", node.server);
    if (node.insecure)
        t.insert("insecure", true);
    // The early return has to follow the server name and insecure, which Hysteria2 does use.
    if (node.protocol == SingBoxBackend::Hysteria2)
        return t; // ALPN is fixed by QUIC and uTLS does not apply to it

    const QStringList alpn = commaList(node.alpn);
    if (!alpn.isEmpty())
        t.insert("alpn", QJsonArray::fromStringList(alpn));
    QString fingerprint = node.fingerprint.trimmed().toLower();
    if (fingerprint.isEmpty() && reality)
        fingerprint = QStringLiteral("chrome"); // the engine's REALITY client needs uTLS
    if (!fingerprint.isEmpty())
        t.insert("utls", QJsonObject{{"enabled", true}, {"fingerprint", fingerprint}});
    if (reality) {
        QJsonObject r{{"enabled", true}, {"public_key", node.realityPublicKey}};
        if (!node.realityShortId.isEmpty())
            r.insert("short_id", node.realityShortId);
        t.insert("reality", r);
    }
    return t;
}

// Expects a node that problem() has accepted, as required fields are written even when empty.
// Optional ones, such as flow or the bandwidths, are left out when empty or not positive.
QJsonObject ProxyOutbound::outbound(const Node &node)
{
    QJsonObject proxy{{"tag", "proxy"}};
    auto addServer = [&] {
        proxy.insert("server", node.server);
        proxy.insert("server_port", node.port);
    };
    switch (node.protocol) {
    case SingBoxBackend::VMess:
        proxy.insert("type", "vmess");
        addServer();
        proxy.insert("uuid", node.uuid);
        proxy.insert("security", node.security.isEmpty() ? QStringLiteral("auto") : node.security);
        break;
    case SingBoxBackend::VLESS:
        proxy.insert("type", "vless");
        addServer();
        proxy.insert("uuid", node.uuid);
        if (!node.flow.isEmpty())
            proxy.insert("flow", node.flow);
        break;
    case SingBoxBackend::Trojan:
        proxy.insert("type", "trojan");
        addServer();
        proxy.insert("password", node.password);
        break;
    case SingBoxBackend::Shadowsocks:
        proxy.insert("type", "shadowsocks");
        addServer();
        proxy.insert("method", node.method);
        proxy.insert("password", node.password);
        break;
    case SingBoxBackend::Hysteria2: {
        proxy.insert("type", "hysteria2");
        addServer();
        proxy.insert("password", node.password);
        const QString obfs = hysteriaObfs(node);
        if (!obfs.isEmpty())
            proxy.insert("obfs", QJsonObject{{"type", obfs}, {"password", node.obfsPassword}});
        if (node.upMbps > 0)
            proxy.insert("up_mbps", node.upMbps);
        if (node.downMbps > 0)
            proxy.insert("down_mbps", node.downMbps);
        break;
    }
    // WireGuard ends up here and would get no more than the tag, because transport() and tls()
    // return nothing for it either.
    default:
        break;
    }
    const QJsonObject transportObject = transport(node);
    if (!transportObject.isEmpty())
        proxy.insert("transport", transportObject);
    const QJsonObject tlsObject = tls(node);
    if (!tlsObject.isEmpty())
        proxy.insert("tls", tlsObject);
    return proxy;
}

QJsonObject ProxyOutbound::wireGuardEndpoint(const Node &node)
{
    // A bad piece is written as given: problem() has refused such a node
    // before any document is built, and the builder itself never fails.
    QJsonArray addresses = prefixes(node.localAddress);
    if (addresses.isEmpty())
        addresses = QJsonArray{node.localAddress};
    // Without a list, the peer gets all IPv4 and IPv6 traffic.
    QJsonArray allowed = prefixes(node.allowedIps);
    if (allowed.isEmpty())
        allowed = QJsonArray{"0.0.0.0/0", "::/0"};
    // Copies, because splitEndpoint() overwrites them when the endpoint text carries a usable
    // port; that port then replaces node.port.
    QString server = node.server;
    int port = node.port;
    splitEndpoint(server, port);
    QJsonObject peer{{"address", server},
                     {"port", port},
                     {"public_key", node.publicKey},
                     {"allowed_ips", allowed}};
    // Capped because WireGuard keeps the interval in 16 bits: 70000 is written as 65535. Zero or
    // less leaves the member out.
    if (node.keepalive > 0)
        peer.insert("persistent_keepalive_interval", qMin(node.keepalive, 65535));
    const QJsonArray reserved = reservedBytes(node.reserved);
    if (!reserved.isEmpty())
        peer.insert("reserved", reserved);
    QJsonObject endpoint{{"type", "wireguard"},
                         {"tag", "proxy"},
                         {"address", addresses},
                         {"private_key", node.privateKey},
                         {"peers", QJsonArray{peer}}};
    if (node.mtu > 0)
        endpoint.insert("mtu", node.mtu);
    return endpoint;
}

// Checks run in a fixed order and stop at the first fault, so the user sees one message at a time.
QString ProxyOutbound::problem(const Node &node)
{
    // Comes before the WireGuard branch, so such a node needs a valid port of its own even if its
    // endpoint text names one.
    if (node.port < 1 || node.port > 65535)
        return invalid("port");
    if (node.protocol == SingBoxBackend::WireGuard) {
        if (node.privateKey.isEmpty())
            return missing("privateKey");
        if (node.publicKey.isEmpty())
            return missing("publicKey");
        if (node.server.isEmpty())
            return missing("endpoint");
        if (commaList(node.localAddress).isEmpty())
            return missing("address");
        if (prefixes(node.localAddress).isEmpty())
            return QStringLiteral("节点地址无效: ") + node.localAddress;
        // A blank list is fine and means everything. A malformed one must be refused here, because
        // wireGuardEndpoint() would also replace it with all addresses.
        if (!commaList(node.allowedIps).isEmpty() && prefixes(node.allowedIps).isEmpty())
            return QStringLiteral("节点地址无效: ") + node.allowedIps;
        // Malformed bytes would otherwise be dropped from the peer without a word.
        if (!node.reserved.trimmed().isEmpty() && reservedBytes(node.reserved).isEmpty())
            return invalid("reserved");
        // Zero means not set, and the endpoint is then written without an mtu.
        if (node.mtu != 0 && (node.mtu < 576 || node.mtu > 65535))
            return invalid("mtu");
        return QString();
    }

    if (node.server.isEmpty())
        return missing("host");
    switch (node.protocol) {
    case SingBoxBackend::VMess:
    case SingBoxBackend::VLESS:
        if (node.uuid.isEmpty())
            return missing("uuid");
        break;
    case SingBoxBackend::Shadowsocks:
        if (node.method.isEmpty())
            return missing("method");
        if (node.password.isEmpty())
            return missing("password");
        break;
    case SingBoxBackend::Trojan:
    case SingBoxBackend::Hysteria2:
        if (node.password.isEmpty())
            return missing("password");
        break;
    default:
        break;
    }
    if (hasTransport(node) && !knownNetwork(networkOf(node)))
        return QStringLiteral("不支持的传输方式: ") + node.network.trimmed();
    // Without the key, tls() would quietly build ordinary TLS for a node that asks for REALITY.
    if (node.protocol == SingBoxBackend::VLESS && node.tls.trimmed().toLower() == QLatin1String("reality")
        && node.realityPublicKey.isEmpty())
        return missing("realityPublicKey");
    if (node.protocol == SingBoxBackend::Hysteria2) {
        const QString obfs = hysteriaObfs(node);
        if (!obfs.isEmpty() && obfs != QLatin1String("salamander") && obfs != QLatin1String("gecko"))
            return invalid("obfs");
        // hysteriaObfs() fills in a missing name but not a missing password, so a name alone is
        // refused.
        if (!obfs.isEmpty() && node.obfsPassword.isEmpty())
            return missing("obfsPassword");
    }
    return QString();
}
