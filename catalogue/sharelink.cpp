#include "catalogue/sharelink.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QMap>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>
#include <QUrl>

#include <utility>

namespace ShareLink {

namespace {

// What the user reads for a link that cannot be used (the window translates them).
const QString kUnknownScheme = QStringLiteral("无法识别的链接");
const QString kSubscriptionUrl = QStringLiteral("订阅地址不会被下载，请粘贴订阅内容");
const QString kTooLong = QStringLiteral("链接过长");
const QString kTooMuch = QStringLiteral("内容过大");
const QString kBadBase64 = QStringLiteral("base64 内容无效");
const QString kBadJson = QStringLiteral("节点信息不是有效的 JSON");
const QString kNoHost = QStringLiteral("缺少服务器地址");
const QString kBadHost = QStringLiteral("服务器地址无效");
const QString kBadPort = QStringLiteral("端口无效");
const QString kBadUuid = QStringLiteral("用户 ID 无效");
const QString kNoPassword = QStringLiteral("缺少密码");
const QString kBadCipher = QStringLiteral("加密方式不受支持");
const QString kBadCipherKey = QStringLiteral("Shadowsocks 2022 密钥无效");
const QString kPlugin = QStringLiteral("不支持 Shadowsocks 插件");
const QString kBadTransport = QStringLiteral("不支持的传输方式");
const QString kBadSecurity = QStringLiteral("不支持的安全类型");
const QString kBadFlow = QStringLiteral("不支持的 flow");
const QString kAlterId = QStringLiteral("不支持 alterId 不为 0 的 VMess");
const QString kBadReality = QStringLiteral("REALITY 参数无效");
const QString kBadObfs = QStringLiteral("不支持的混淆方式");
const QString kNoObfsPassword = QStringLiteral("缺少混淆密码");
const QString kPinned = QStringLiteral("不支持证书指纹校验 (pinSHA256)");
const QString kBadKey = QStringLiteral("WireGuard 密钥无效");
const QString kBadAddress = QStringLiteral("WireGuard 接口地址无效");
const QString kBadAllowedIps = QStringLiteral("AllowedIPs 无效");
const QString kBadReserved = QStringLiteral("reserved 无效");
const QString kBadMtu = QStringLiteral("MTU 无效");
const QString kBadKeepalive = QStringLiteral("keepalive 无效");
const QString kPresharedKey = QStringLiteral("不支持预共享密钥");
const QString kBadBandwidth = QStringLiteral("带宽无效");

constexpr int kMaxNameLength = 128;

// The parts of scheme://userinfo@host:port/path?query#fragment. The query values
// and the fragment come percent-decoded; userinfo stays as written, since base64
// and keys may carry '+', '/' and '='.
struct Parts {
    QString userinfo;
    bool hasUserinfo = false;
    QString host;
    QString port;
    bool hasPort = false;
    QString path;
    QMap<QString, QString> query; // lower-case keys; the first of a repeated key wins
    QString fragment;
};

QString decoded(const QString &s)
{
    return QUrl::fromPercentEncoding(s.toUtf8());
}

Parts split(const QString &rest)
{
    Parts p;
    QString s = rest;
    const qsizetype hash = s.indexOf(QLatin1Char('#'));
    if (hash >= 0) {
        p.fragment = decoded(s.mid(hash + 1));
        s.truncate(hash);
    }
    const qsizetype question = s.indexOf(QLatin1Char('?'));
    if (question >= 0) {
        const QStringList items = s.mid(question + 1).split(QLatin1Char('&'), Qt::SkipEmptyParts);
        for (const QString &item : items) {
            const qsizetype eq = item.indexOf(QLatin1Char('='));
            const QString key = decoded(eq < 0 ? item : item.left(eq)).toLower();
            if (!p.query.contains(key))
                p.query.insert(key, eq < 0 ? QString() : decoded(item.mid(eq + 1)));
        }
        s.truncate(question);
    }
    // Keys and base64 in userinfo may hold '/', so the path starts after the '@'.
    const qsizetype at = s.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        p.userinfo = s.left(at);
        p.hasUserinfo = true;
        s = s.mid(at + 1);
    }
    const qsizetype slash = s.indexOf(QLatin1Char('/'));
    if (slash >= 0) {
        p.path = s.mid(slash);
        s.truncate(slash);
    }
    if (s.startsWith(QLatin1Char('['))) {
        const qsizetype close = s.indexOf(QLatin1Char(']'));
        if (close < 0) {
            p.host = s; // refused by the host check
            return p;
        }
        p.host = s.left(close + 1);
        s = s.mid(close + 1);
        if (s.startsWith(QLatin1Char(':'))) {
            p.port = s.mid(1);
            p.hasPort = true;
        } else if (!s.isEmpty()) {
            p.host += s;
        }
        return p;
    }
    const qsizetype colon = s.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0 && s.indexOf(QLatin1Char(':')) == colon) {
        p.host = s.left(colon);
        p.port = s.mid(colon + 1);
        p.hasPort = true;
    } else {
        p.host = s; // several colons without brackets: refused by the host check
    }
    return p;
}

bool isAsciiDigits(const QString &s, int maxLength)
{
    if (s.isEmpty() || s.size() > maxLength)
        return false;
    for (const QChar c : s) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

bool isIpv4(const QString &s)
{
    const QStringList parts = s.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString &part : parts) {
        if (!isAsciiDigits(part, 3) || part.toInt() > 255)
            return false;
    }
    return true;
}

bool isHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

bool isHexGroup(const QString &g)
{
    if (g.isEmpty() || g.size() > 4)
        return false;
    for (const QChar c : g) {
        if (!isHexDigit(c))
            return false;
    }
    return true;
}

bool isIpv6(const QString &s)
{
    if (s.size() > 45 || s.count(QStringLiteral("::")) > 1 || s.contains(QStringLiteral(":::")))
        return false;
    const qsizetype gap = s.indexOf(QStringLiteral("::"));
    QStringList groups;
    if (gap >= 0) {
        const QString head = s.left(gap);
        const QString tail = s.mid(gap + 2);
        if (!head.isEmpty())
            groups += head.split(QLatin1Char(':'));
        if (!tail.isEmpty())
            groups += tail.split(QLatin1Char(':'));
    } else {
        groups = s.split(QLatin1Char(':'));
    }
    int width = 0;
    for (qsizetype i = 0; i < groups.size(); ++i) {
        const QString &g = groups.at(i);
        if (i == groups.size() - 1 && g.contains(QLatin1Char('.'))) {
            if (!isIpv4(g))
                return false;
            width += 2;
        } else if (isHexGroup(g)) {
            width += 1;
        } else {
            return false;
        }
    }
    return gap >= 0 ? width < 8 : width == 8;
}

// A host name of letters (any script), digits, '-', '_' and '.', or an address;
// IPv6 only in brackets. Comes back without the brackets.
bool hostOf(const QString &raw, QString *host, QString *reason)
{
    if (raw.isEmpty()) {
        *reason = kNoHost;
        return false;
    }
    if (raw.startsWith(QLatin1Char('['))) {
        const QString inner = raw.mid(1, raw.size() - 2);
        if (!raw.endsWith(QLatin1Char(']')) || !isIpv6(inner)) {
            *reason = kBadHost;
            return false;
        }
        *host = inner;
        return true;
    }
    if (raw.size() > 253 || raw.startsWith(QLatin1Char('.')) || raw.startsWith(QLatin1Char('-'))
        || raw.contains(QStringLiteral(".."))) {
        *reason = kBadHost;
        return false;
    }
    for (const QChar c : raw) {
        const bool ascii = c.unicode() < 0x80;
        const bool ok = c.isLetterOrNumber()
            || (ascii && (c == QLatin1Char('-') || c == QLatin1Char('.') || c == QLatin1Char('_')));
        if (!ok) {
            *reason = kBadHost;
            return false;
        }
    }
    *host = raw;
    return true;
}

// Decimal 1..65535, nothing else.
int portOf(const QString &text)
{
    if (!isAsciiDigits(text, 5))
        return 0;
    const int n = text.toInt();
    return n >= 1 && n <= 65535 ? n : 0;
}

// Standard or URL-safe alphabet, padding optional, white space ignored.
bool fromBase64(const QString &text, QByteArray *out)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar c : text) {
        if (c.isSpace())
            continue;
        if (c.unicode() >= 0x80)
            return false;
        bytes.append(char(c.unicode()));
    }
    while (bytes.endsWith('='))
        bytes.chop(1);
    if (bytes.isEmpty() || bytes.size() % 4 == 1)
        return false;
    const bool standard = bytes.contains('+') || bytes.contains('/');
    const bool urlSafe = bytes.contains('-') || bytes.contains('_');
    if (standard && urlSafe)
        return false;
    while (bytes.size() % 4 != 0)
        bytes.append('=');
    const auto options = (urlSafe ? QByteArray::Base64UrlEncoding : QByteArray::Base64Encoding)
        | QByteArray::AbortOnBase64DecodingErrors;
    const auto result = QByteArray::fromBase64Encoding(bytes, options);
    if (!result)
        return false;
    *out = *result;
    return true;
}

bool fromUtf8(const QByteArray &bytes, QString *out)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString s = decoder(bytes);
    if (decoder.hasError())
        return false;
    *out = s;
    return true;
}

// One line for the list: control characters become spaces, the length is bounded.
QString nameOf(const QString &raw, const QString &host, int port)
{
    QString name;
    name.reserve(raw.size());
    for (const QChar c : raw) {
        const char16_t u = c.unicode();
        const bool control = u < 0x20 || (u >= 0x7f && u < 0xa0) || u == 0x2028 || u == 0x2029;
        name.append(control ? QChar(u' ') : c);
    }
    name = name.trimmed();
    if (name.size() > kMaxNameLength) {
        name.truncate(kMaxNameLength);
        if (name.back().isHighSurrogate())
            name.chop(1);
    }
    if (!name.isEmpty())
        return name;
    const QString shown = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return shown + QLatin1Char(':') + QString::number(port);
}

bool isUuid(const QString &s)
{
    static const QRegularExpression re(
        QStringLiteral("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    return re.match(s).hasMatch();
}

bool truthy(const QString &s)
{
    return s == QLatin1String("1") || s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

// The transport members for VMess, VLESS and Trojan.
bool applyTransport(QJsonObject &node, const QString &networkText, const QString &headerType,
                    const QString &hostHeader, const QString &path, const QString &serviceName, QString *reason)
{
    const QString network = networkText.toLower();
    if (network.isEmpty() || network == QLatin1String("tcp")) {
        // A faked HTTP header over raw TCP is something the engine does not speak.
        if (!headerType.isEmpty() && headerType.compare(QLatin1String("none"), Qt::CaseInsensitive) != 0) {
            *reason = kBadTransport;
            return false;
        }
        if (!network.isEmpty())
            node.insert(QStringLiteral("network"), network);
        return true;
    }
    static const QStringList withPath = {QStringLiteral("ws"), QStringLiteral("httpupgrade"), QStringLiteral("h2"),
                                         QStringLiteral("http")};
    if (withPath.contains(network)) {
        node.insert(QStringLiteral("network"), network);
        if (!path.isEmpty())
            node.insert(QStringLiteral("path"), path);
        if (!hostHeader.isEmpty())
            node.insert(QStringLiteral("hostHeader"), hostHeader);
        return true;
    }
    if (network == QLatin1String("grpc")) {
        node.insert(QStringLiteral("network"), network);
        if (!serviceName.isEmpty())
            node.insert(QStringLiteral("serviceName"), serviceName);
        return true;
    }
    *reason = kBadTransport;
    return false;
}

bool isRealityKey(const QString &key)
{
    QByteArray bytes;
    return fromBase64(key, &bytes) && bytes.size() == 32;
}

bool isShortId(const QString &id)
{
    if (id.size() > 16 || id.size() % 2 != 0)
        return false;
    for (const QChar c : id) {
        if (!isHexDigit(c))
            return false;
    }
    return true;
}

// security/sni/alpn/fp/allowInsecure/pbk/sid of a vless:// or trojan:// query.
bool applyTls(QJsonObject &node, const QMap<QString, QString> &q, const QString &defaultSecurity, bool realityAllowed,
              QString *reason)
{
    const QString security = q.value(QStringLiteral("security"), defaultSecurity).toLower();
    if (security.isEmpty() || security == QLatin1String("none")) {
        if (!security.isEmpty())
            node.insert(QStringLiteral("tls"), security);
        return true;
    }
    if (security == QLatin1String("reality")) {
        const QString key = q.value(QStringLiteral("pbk"));
        const QString shortId = q.value(QStringLiteral("sid"));
        if (!realityAllowed) {
            *reason = kBadSecurity;
            return false;
        }
        if (!isRealityKey(key) || !isShortId(shortId)) {
            *reason = kBadReality;
            return false;
        }
        node.insert(QStringLiteral("realityPublicKey"), key);
        if (!shortId.isEmpty())
            node.insert(QStringLiteral("realityShortId"), shortId);
    } else if (security != QLatin1String("tls")) {
        *reason = kBadSecurity;
        return false;
    }
    node.insert(QStringLiteral("tls"), security);
    const QString sni = q.value(QStringLiteral("sni"), q.value(QStringLiteral("peer")));
    if (!sni.isEmpty())
        node.insert(QStringLiteral("serverName"), sni);
    if (!q.value(QStringLiteral("alpn")).isEmpty())
        node.insert(QStringLiteral("alpn"), q.value(QStringLiteral("alpn")));
    if (!q.value(QStringLiteral("fp")).isEmpty())
        node.insert(QStringLiteral("fingerprint"), q.value(QStringLiteral("fp")).toLower());
    if (truthy(q.value(QStringLiteral("allowinsecure"))) || truthy(q.value(QStringLiteral("insecure"))))
        node.insert(QStringLiteral("insecure"), true);
    return true;
}

// host, port and name, shared by every URL-shaped link; defaultPort 0 means required.
bool applyAddress(QJsonObject &node, const Parts &p, int defaultPort, QString *reason)
{
    QString host;
    if (!hostOf(p.host, &host, reason))
        return false;
    int port = defaultPort;
    if (p.hasPort || defaultPort == 0)
        port = portOf(p.port);
    if (port == 0) {
        *reason = kBadPort;
        return false;
    }
    node.insert(QStringLiteral("host"), host);
    node.insert(QStringLiteral("port"), port);
    node.insert(QStringLiteral("name"), nameOf(p.fragment, host, port));
    return true;
}

QJsonObject fail(QString *reason, const QString &why)
{
    if (reason)
        *reason = why;
    return {};
}

QString jsonText(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isString())
        return v.toString().trimmed();
    if (v.isDouble())
        return QString::number(v.toDouble(), 'g', 17);
    return {};
}

// vmess://base64({"v":"2","ps":name,"add":host,"port":..,"id":uuid,"aid":..,"scy":..,
// "net":..,"type":..,"host":..,"path":..,"tls":..,"sni":..,"alpn":..,"fp":..})
QJsonObject parseVmess(const QString &rest, QString *reason)
{
    QString body = rest;
    const qsizetype hash = body.indexOf(QLatin1Char('#'));
    if (hash >= 0)
        body.truncate(hash);
    QByteArray bytes;
    if (!fromBase64(decoded(body), &bytes))
        return fail(reason, kBadBase64);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return fail(reason, kBadJson);
    const QJsonObject o = doc.object();

    QJsonObject node{{QStringLiteral("protocol"), QStringLiteral("vmess")}};
    QString why;
    QString host;
    QString address = jsonText(o, "add");
    if (address.contains(QLatin1Char(':')) && !address.startsWith(QLatin1Char('[')))
        address = QLatin1Char('[') + address + QLatin1Char(']');
    if (!hostOf(address, &host, &why))
        return fail(reason, why);
    const int port = portOf(jsonText(o, "port"));
    if (port == 0)
        return fail(reason, kBadPort);
    const QString uuid = jsonText(o, "id");
    if (!isUuid(uuid))
        return fail(reason, kBadUuid);
    const QString alterId = jsonText(o, "aid");
    if (!alterId.isEmpty() && alterId != QLatin1String("0"))
        return fail(reason, kAlterId);
    const QString security = jsonText(o, "scy").toLower();
    static const QStringList ciphers = {QStringLiteral("auto"), QStringLiteral("aes-128-gcm"),
                                        QStringLiteral("chacha20-poly1305"), QStringLiteral("aes-128-ctr"),
                                        QStringLiteral("none"), QStringLiteral("zero")};
    if (!security.isEmpty() && !ciphers.contains(security))
        return fail(reason, kBadCipher);

    node.insert(QStringLiteral("host"), host);
    node.insert(QStringLiteral("port"), port);
    node.insert(QStringLiteral("uuid"), uuid);
    node.insert(QStringLiteral("security"), security.isEmpty() ? QStringLiteral("auto") : security);
    node.insert(QStringLiteral("name"), nameOf(jsonText(o, "ps"), host, port));

    // v2rayN writes a gRPC service name into "path".
    const QString path = jsonText(o, "path");
    if (!applyTransport(node, jsonText(o, "net"), jsonText(o, "type"), jsonText(o, "host"), path, path, &why))
        return fail(reason, why);

    const QString tls = jsonText(o, "tls").toLower();
    if (tls == QLatin1String("tls")) {
        node.insert(QStringLiteral("tls"), tls);
        if (!jsonText(o, "sni").isEmpty())
            node.insert(QStringLiteral("serverName"), jsonText(o, "sni"));
        if (!jsonText(o, "alpn").isEmpty())
            node.insert(QStringLiteral("alpn"), jsonText(o, "alpn"));
        if (!jsonText(o, "fp").isEmpty())
            node.insert(QStringLiteral("fingerprint"), jsonText(o, "fp").toLower());
        const QJsonValue insecure = o.value(QStringLiteral("allowInsecure"));
        if (insecure.toBool() || insecure.toInt() == 1 || truthy(insecure.toString()))
            node.insert(QStringLiteral("insecure"), true);
    } else if (!tls.isEmpty() && tls != QLatin1String("none")) {
        return fail(reason, kBadSecurity);
    }
    return node;
}

QJsonObject parseVless(const Parts &p, QString *reason)
{
    QJsonObject node{{QStringLiteral("protocol"), QStringLiteral("vless")}};
    QString why;
    const QString uuid = decoded(p.userinfo);
    if (!isUuid(uuid))
        return fail(reason, kBadUuid);
    if (!applyAddress(node, p, 0, &why))
        return fail(reason, why);
    node.insert(QStringLiteral("uuid"), uuid);
    const QString encryption = p.query.value(QStringLiteral("encryption")).toLower();
    if (!encryption.isEmpty() && encryption != QLatin1String("none"))
        return fail(reason, kBadSecurity);
    if (!applyTransport(node, p.query.value(QStringLiteral("type")), p.query.value(QStringLiteral("headertype")),
                        p.query.value(QStringLiteral("host")), p.query.value(QStringLiteral("path")),
                        p.query.value(QStringLiteral("servicename")), &why)
        || !applyTls(node, p.query, QString(), true, &why))
        return fail(reason, why);
    const QString flow = p.query.value(QStringLiteral("flow")).toLower();
    if (!flow.isEmpty()) {
        // Vision rides on TLS or REALITY over raw TCP.
        const QString network = node.value(QStringLiteral("network")).toString();
        const QString tls = node.value(QStringLiteral("tls")).toString();
        if (flow != QLatin1String("xtls-rprx-vision") || tls.isEmpty() || tls == QLatin1String("none")
            || !(network.isEmpty() || network == QLatin1String("tcp")))
            return fail(reason, kBadFlow);
        node.insert(QStringLiteral("flow"), flow);
    }
    return node;
}

QJsonObject parseTrojan(const Parts &p, QString *reason)
{
    QJsonObject node{{QStringLiteral("protocol"), QStringLiteral("trojan")}};
    QString why;
    const QString password = decoded(p.userinfo);
    if (password.isEmpty())
        return fail(reason, kNoPassword);
    if (!applyAddress(node, p, 443, &why))
        return fail(reason, why);
    node.insert(QStringLiteral("password"), password);
    // Trojan is TLS unless the link says otherwise.
    if (!applyTransport(node, p.query.value(QStringLiteral("type")), p.query.value(QStringLiteral("headertype")),
                        p.query.value(QStringLiteral("host")), p.query.value(QStringLiteral("path")),
                        p.query.value(QStringLiteral("servicename")), &why)
        || !applyTls(node, p.query, QStringLiteral("tls"), false, &why))
        return fail(reason, why);
    return node;
}

int keyLength2022(const QString &method)
{
    if (method == QLatin1String("2022-blake3-aes-128-gcm"))
        return 16;
    if (method == QLatin1String("2022-blake3-aes-256-gcm") || method == QLatin1String("2022-blake3-chacha20-poly1305"))
        return 32;
    return 0;
}

bool applyShadowsocksCredentials(QJsonObject &node, const QString &methodText, const QString &password, QString *reason)
{
    static const QStringList methods = {
        QStringLiteral("2022-blake3-aes-128-gcm"), QStringLiteral("2022-blake3-aes-256-gcm"),
        QStringLiteral("2022-blake3-chacha20-poly1305"), QStringLiteral("aes-128-gcm"),
        QStringLiteral("aes-192-gcm"), QStringLiteral("aes-256-gcm"), QStringLiteral("chacha20-ietf-poly1305"),
        QStringLiteral("xchacha20-ietf-poly1305"), QStringLiteral("aes-128-ctr"), QStringLiteral("aes-192-ctr"),
        QStringLiteral("aes-256-ctr"), QStringLiteral("aes-128-cfb"), QStringLiteral("aes-192-cfb"),
        QStringLiteral("aes-256-cfb"), QStringLiteral("chacha20-ietf"), QStringLiteral("xchacha20"),
        QStringLiteral("rc4-md5"), QStringLiteral("none")};
    const QString method = methodText.trimmed().toLower();
    if (!methods.contains(method)) {
        *reason = kBadCipher;
        return false;
    }
    if (password.isEmpty() && method != QLatin1String("none")) {
        *reason = kNoPassword;
        return false;
    }
    if (const int length = keyLength2022(method)) {
        // "key" or "server key:user key", each the base64 of a key of the method's size.
        const QStringList keys = password.split(QLatin1Char(':'));
        for (const QString &key : keys) {
            QByteArray bytes;
            if (keys.size() > 2 || !fromBase64(key, &bytes) || bytes.size() != length) {
                *reason = kBadCipherKey;
                return false;
            }
        }
    }
    node.insert(QStringLiteral("method"), method);
    node.insert(QStringLiteral("password"), password);
    return true;
}

// SIP002 ss://userinfo@host:port/?plugin=..#name, where userinfo is the base64 of
// "method:password" or "method:password" percent-encoded; and the older
// ss://base64("method:password@host:port")#name.
QJsonObject parseShadowsocks(const QString &rest, QString *reason)
{
    QJsonObject node{{QStringLiteral("protocol"), QStringLiteral("shadowsocks")}};
    QString why;
    Parts p = split(rest);
    if (!p.hasUserinfo) {
        QString body = rest;
        const qsizetype hash = body.indexOf(QLatin1Char('#'));
        if (hash >= 0)
            body.truncate(hash);
        QByteArray bytes;
        QString plain;
        if (!fromBase64(decoded(body), &bytes) || !fromUtf8(bytes, &plain))
            return fail(reason, kBadBase64);
        const Parts inner = split(plain);
        if (!inner.hasUserinfo || !inner.userinfo.contains(QLatin1Char(':')))
            return fail(reason, kNoPassword);
        p.host = inner.host;
        p.port = inner.port;
        p.hasPort = inner.hasPort;
        // The old form's credentials are raw text, not percent-encoded.
        const qsizetype colon = inner.userinfo.indexOf(QLatin1Char(':'));
        if (!applyShadowsocksCredentials(node, inner.userinfo.left(colon), inner.userinfo.mid(colon + 1), &why)
            || !applyAddress(node, p, 0, &why))
            return fail(reason, why);
        return node;
    }
    if (p.query.contains(QStringLiteral("plugin")))
        return fail(reason, kPlugin);
    QString credentials = decoded(p.userinfo);
    if (!credentials.contains(QLatin1Char(':'))) {
        QByteArray bytes;
        if (!fromBase64(credentials, &bytes) || !fromUtf8(bytes, &credentials))
            return fail(reason, kBadBase64);
        if (!credentials.contains(QLatin1Char(':')))
            return fail(reason, kNoPassword);
    }
    const qsizetype colon = credentials.indexOf(QLatin1Char(':'));
    if (!applyShadowsocksCredentials(node, credentials.left(colon), credentials.mid(colon + 1), &why)
        || !applyAddress(node, p, 0, &why))
        return fail(reason, why);
    return node;
}

// hysteria2://auth@host:port/?sni=..&insecure=1&obfs=salamander&obfs-password=..&upmbps=..&downmbps=..#name
QJsonObject parseHysteria2(const Parts &p, QString *reason)
{
    QJsonObject node{{QStringLiteral("protocol"), QStringLiteral("hysteria2")}};
    QString why;
    const QString password = decoded(p.userinfo);
    if (password.isEmpty())
        return fail(reason, kNoPassword);
    // Port hopping ("443,5000-6000") is refused with the other odd ports.
    if (!applyAddress(node, p, 443, &why))
        return fail(reason, why);
    node.insert(QStringLiteral("password"), password);
    // A pinned certificate the node cannot hold must not turn into no check at all.
    if (p.query.contains(QStringLiteral("pinsha256")))
        return fail(reason, kPinned);
    const QString obfs = p.query.value(QStringLiteral("obfs")).toLower();
    if (!obfs.isEmpty() && obfs != QLatin1String("none")) {
        if (obfs != QLatin1String("salamander"))
            return fail(reason, kBadObfs);
        const QString obfsPassword = p.query.value(QStringLiteral("obfs-password"));
        if (obfsPassword.isEmpty())
            return fail(reason, kNoObfsPassword);
        node.insert(QStringLiteral("obfs"), obfs);
        node.insert(QStringLiteral("obfsPassword"), obfsPassword);
    }
    const QString sni = p.query.value(QStringLiteral("sni"));
    if (!sni.isEmpty())
        node.insert(QStringLiteral("serverName"), sni);
    if (!p.query.value(QStringLiteral("alpn")).isEmpty())
        node.insert(QStringLiteral("alpn"), p.query.value(QStringLiteral("alpn")));
    if (truthy(p.query.value(QStringLiteral("insecure"))))
        node.insert(QStringLiteral("insecure"), true);
    // Bandwidth hints in Mbps, as some services add them.
    for (const auto &[key, field] : {std::pair{"upmbps", "upMbps"}, std::pair{"downmbps", "downMbps"}}) {
        const QString value = p.query.value(QLatin1String(key));
        if (value.isEmpty())
            continue;
        if (!isAsciiDigits(value, 6) || value.toInt() == 0)
            return fail(reason, kBadBandwidth);
        node.insert(QLatin1String(field), value.toInt());
    }
    return node;
}

bool isWireGuardKey(const QString &key)
{
    QByteArray bytes;
    return key.size() == 44 && fromBase64(key, &bytes) && bytes.size() == 32;
}

// "10.0.0.2" or "10.0.0.2/32, fd00::2/128": addresses, each with an optional prefix.
bool prefixList(const QString &text, QString *out)
{
    QStringList entries;
    for (const QString &raw : text.split(QLatin1Char(','))) {
        const QString entry = raw.trimmed();
        const qsizetype slash = entry.indexOf(QLatin1Char('/'));
        const QString address = slash < 0 ? entry : entry.left(slash);
        const bool v4 = isIpv4(address);
        if (!v4 && !isIpv6(address))
            return false;
        if (slash >= 0) {
            const QString prefix = entry.mid(slash + 1);
            if (!isAsciiDigits(prefix, 3) || prefix.toInt() > (v4 ? 32 : 128))
                return false;
        }
        entries << entry;
    }
    *out = entries.join(QLatin1Char(','));
    return !entries.isEmpty();
}

// "1,2,3" or the base64 of three bytes; comes back as "1,2,3".
bool reservedBytes(const QString &text, QString *out)
{
    QStringList values;
    if (text.contains(QLatin1Char(','))) {
        for (const QString &raw : text.split(QLatin1Char(','))) {
            const QString v = raw.trimmed();
            if (!isAsciiDigits(v, 3) || v.toInt() > 255)
                return false;
            values << QString::number(v.toInt());
        }
    } else {
        QByteArray bytes;
        if (!fromBase64(text, &bytes))
            return false;
        for (const char b : std::as_const(bytes))
            values << QString::number(quint8(b));
    }
    *out = values.join(QLatin1Char(','));
    return values.size() == 3;
}

// wireguard://privateKey@host:port?publickey=..&address=..&allowedips=..&reserved=..&mtu=..&keepalive=..#name
QJsonObject parseWireGuard(const Parts &p, QString *reason)
{
    QJsonObject node{{QStringLiteral("protocol"), QStringLiteral("wireguard")}};
    QString why;
    auto first = [&p](std::initializer_list<const char *> keys) {
        for (const char *k : keys) {
            const QString v = p.query.value(QLatin1String(k)).trimmed();
            if (!v.isEmpty())
                return v;
        }
        return QString();
    };
    const QString privateKey = decoded(p.userinfo).trimmed();
    const QString publicKey = first({"publickey", "public_key", "peer_public_key", "peerpublickey"});
    if (!isWireGuardKey(privateKey) || !isWireGuardKey(publicKey))
        return fail(reason, kBadKey);
    if (!first({"presharedkey", "preshared_key", "psk"}).isEmpty())
        return fail(reason, kPresharedKey);
    if (!applyAddress(node, p, 0, &why))
        return fail(reason, why);
    node.insert(QStringLiteral("privateKey"), privateKey);
    node.insert(QStringLiteral("publicKey"), publicKey);

    QString list;
    if (!prefixList(first({"address", "ip", "local_address", "localaddress"}), &list))
        return fail(reason, kBadAddress);
    node.insert(QStringLiteral("address"), list);
    const QString allowed = first({"allowedips", "allowed_ips"});
    if (!allowed.isEmpty()) {
        if (!prefixList(allowed, &list))
            return fail(reason, kBadAllowedIps);
        node.insert(QStringLiteral("allowedIps"), list);
    }
    const QString reserved = first({"reserved"});
    if (!reserved.isEmpty()) {
        if (!reservedBytes(reserved, &list))
            return fail(reason, kBadReserved);
        node.insert(QStringLiteral("reserved"), list);
    }
    const QString mtu = first({"mtu"});
    if (!mtu.isEmpty()) {
        const int n = portOf(mtu);
        if (n < 576 || n > 9000)
            return fail(reason, kBadMtu);
        node.insert(QStringLiteral("mtu"), n);
    }
    const QString keepalive = first({"keepalive", "persistent_keepalive", "persistentkeepalive"});
    if (!keepalive.isEmpty()) {
        if (!isAsciiDigits(keepalive, 5) || keepalive.toInt() > 65535)
            return fail(reason, kBadKeepalive);
        node.insert(QStringLiteral("keepalive"), keepalive.toInt());
    }
    const QString dns = first({"dns"}).section(QLatin1Char(','), 0, 0).trimmed();
    if (isIpv4(dns) || isIpv6(dns))
        node.insert(QStringLiteral("dns"), dns);
    return node;
}

} // namespace

QJsonObject parse(const QString &link, QString *reason)
{
    const QString text = link.trimmed();
    if (text.size() > kMaxLinkLength)
        return fail(reason, kTooLong);
    const qsizetype sep = text.indexOf(QStringLiteral("://"));
    const QString scheme = sep < 0 ? QString() : text.left(sep).toLower();
    const QString rest = sep < 0 ? QString() : text.mid(sep + 3);
    if (scheme == QLatin1String("vmess"))
        return parseVmess(rest, reason);
    if (scheme == QLatin1String("ss"))
        return parseShadowsocks(rest, reason);
    const Parts parts = split(rest);
    if (scheme == QLatin1String("vless"))
        return parseVless(parts, reason);
    if (scheme == QLatin1String("trojan"))
        return parseTrojan(parts, reason);
    if (scheme == QLatin1String("hysteria2") || scheme == QLatin1String("hy2"))
        return parseHysteria2(parts, reason);
    if (scheme == QLatin1String("wireguard"))
        return parseWireGuard(parts, reason);
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return fail(reason, kSubscriptionUrl);
    return fail(reason, kUnknownScheme);
}

Batch parseText(const QString &text)
{
    Batch batch;
    if (text.size() > kMaxTextLength) {
        batch.failures.append({1, kTooMuch});
        return batch;
    }
    QString body = text.trimmed();
    if (body.startsWith(QChar(0xfeff)))
        body = body.mid(1).trimmed();
    if (body.isEmpty())
        return batch;
    if (!body.contains(QStringLiteral("://"))) {
        // A subscription body: the same lines, in base64.
        QByteArray bytes;
        QString plain;
        if (!fromBase64(body, &bytes) || !fromUtf8(bytes, &plain) || !plain.contains(QStringLiteral("://"))) {
            batch.failures.append({1, kUnknownScheme});
            return batch;
        }
        body = plain;
    }
    static const QRegularExpression lineBreak(QStringLiteral("[\r\n]+"));
    int line = 0;
    for (const QString &raw : body.split(lineBreak, Qt::SkipEmptyParts)) {
        const QString link = raw.trimmed();
        if (link.isEmpty())
            continue;
        if (++line > kMaxLinks) {
            batch.failures.append({line, kTooMuch});
            break;
        }
        QString reason;
        const QJsonObject node = parse(link, &reason);
        if (node.isEmpty())
            batch.failures.append({line, reason});
        else
            batch.nodes.append(node);
    }
    return batch;
}

} // namespace ShareLink
