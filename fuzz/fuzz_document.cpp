// The core document built from a fuzzed profile, routing mode, custom routes,
// DNS choice and ports: always one JSON object with the members the engine
// needs; split rules always a JSON array of address ranges; a remote DNS
// server always a plain address. With LANTU_CORE_LIBRARY naming a core
// library that has the optional check export, the engine checks every
// document too: it may refuse one, but must return.
//
// Input: one field per line, in this order (missing lines are empty):
//   protocol, host, port, uuid, password, method, security, network, tls,
//   serverName, insecure (1 = on), privateKey, publicKey, address, endpoint,
//   splitMode, customRoutes (";" stands for a line end), dnsMode, customDns,
//   tunnelMode, httpPort, socksPort, lanSharing (1 = on), proxyOnly (1 = on)

#include "backends/singboxbackend.h"
#include "catalogue/serverprofile.h"
#include "controller/vpncontroller.h"
#include "fuzztarget.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>

#include <cstddef>
#include <cstdint>

namespace {

SingBoxBackend &backend()
{
    // One host for the whole run: its destructor undoes system state it never set.
    static SingBoxBackend *host = [] {
        QDir().mkpath(QStringLiteral("rules"));
        for (const char *name : {"rules/geoip-cn.srs", "rules/geosite-cn.srs"}) {
            QFile f(QString::fromLatin1(name));
            f.open(QIODevice::WriteOnly);
        }
        return new SingBoxBackend;
    }();
    return *host;
}

struct EngineCheck
{
    using CheckFn = char *(*)(const char *);
    using FreeFn = void (*)(char *);
    QLibrary *library = nullptr; // stays loaded: the Go runtime cannot be unloaded
    CheckFn check = nullptr;
    FreeFn free = nullptr;
};

const EngineCheck &engineCheck()
{
    static const EngineCheck engine = [] {
        EngineCheck e;
        const QString path = qEnvironmentVariable("LANTU_CORE_LIBRARY");
        if (path.isEmpty())
            return e;
        e.library = new QLibrary(path);
        FUZZ_CHECK(e.library->load(), "cannot load %s", qUtf8Printable(path));
        e.check = reinterpret_cast<EngineCheck::CheckFn>(e.library->resolve("singbox_check_config"));
        e.free = reinterpret_cast<EngineCheck::FreeFn>(e.library->resolve("singbox_free_string"));
        std::fprintf(stderr, "core library %s: %s\n", qUtf8Printable(path),
                     e.check ? "checking every document" : "no check export, documents unchecked");
        return e;
    }();
    return engine;
}

// The engine's strict forms: dotted quads without leading zeros, or IPv6 (a
// zone only where an address, not a range, is read).
bool plainAddress(const QString &text, bool zoneAllowed = false)
{
    QHostAddress a;
    if ((!zoneAllowed && text.contains(QLatin1Char('%'))) || !a.setAddress(text))
        return false;
    if (a.protocol() == QAbstractSocket::IPv6Protocol)
        return text.contains(QLatin1Char(':'));
    const QStringList octets = text.split(QLatin1Char('.'));
    if (octets.size() != 4)
        return false;
    for (const QString &o : octets) {
        if (o.isEmpty() || o.size() > 3 || (o.size() > 1 && o.startsWith(QLatin1Char('0'))))
            return false;
    }
    return true;
}

bool addressRange(const QString &text)
{
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return plainAddress(text);
    const QString address = text.left(slash);
    bool ok = false;
    const QString bitsText = text.mid(slash + 1);
    const int bits = bitsText.toInt(&ok);
    const int maxBits = address.contains(QLatin1Char(':')) ? 128 : 32;
    return plainAddress(address) && ok && bits >= 0 && bits <= maxBits
        && bitsText == QString::number(bits);
}

void checkSplitRules(const QJsonArray &rules)
{
    for (const QJsonValue &rule : rules) {
        FUZZ_CHECK(rule.isObject(), "a rule is not an object");
        const QJsonObject o = rule.toObject();
        if (!o.contains(QLatin1String("ip_cidr")))
            continue;
        FUZZ_CHECK(o.value(QLatin1String("outbound")).toString() == QLatin1String("direct"), "range rule not direct");
        const QJsonArray ranges = o.value(QLatin1String("ip_cidr")).toArray();
        FUZZ_CHECK(!ranges.isEmpty(), "empty range list");
        for (const QJsonValue &r : ranges)
            FUZZ_CHECK(addressRange(r.toString()), "range %s is not one the engine reads",
                       qUtf8Printable(r.toString()));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QStringList f = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size)).split(QLatin1Char('\n'));
    while (f.size() < 24)
        f.append(QString());

    ServerProfile p;
    p.id = QStringLiteral("fuzz");
    p.protocol = f[0];
    p.host = f[1];
    p.port = f[2].toInt();
    p.uuid = f[3];
    p.password = f[4];
    p.method = f[5];
    p.security = f[6];
    p.network = f[7];
    p.tls = f[8];
    p.serverName = f[9];
    p.insecure = f[10] == QLatin1String("1");
    p.privateKey = f[11];
    p.publicKey = f[12];
    p.address = f[13];
    p.endpoint = f[14];
    const int splitMode = f[15].toInt();
    const QString customRoutes = QString(f[16]).replace(QLatin1Char(';'), QLatin1Char('\n'));
    const QString &dnsMode = f[17];
    const QString &customDns = f[18];

    SingBoxBackend &host = backend();
    host.setTunnelMode(f[19]);
    host.setProxyPorts(f[20].toInt(), f[21].toInt(), f[22] == QLatin1String("1"));
    host.setRuleSetDir(f[15] == QLatin1String("1") ? QStringLiteral("rules") : QString());
    if (f[23] == QLatin1String("1"))
        qputenv("TARN_PROXY_ONLY", "1");
    else
        qunsetenv("TARN_PROXY_ONLY");

    const QByteArray split = SingBoxBackend::splitRulesJson(splitMode, customRoutes).toUtf8();
    QJsonParseError error;
    const QJsonDocument rules = QJsonDocument::fromJson(split, &error);
    FUZZ_CHECK(error.error == QJsonParseError::NoError && rules.isArray(), "split rules are not an array: %s",
               split.constData());
    checkSplitRules(rules.array());

    const SingBoxBackend::NodeConfig node = VpnController::nodeConfigFor(p);
    const QByteArray json = host.buildConfigJson(node, splitMode, customRoutes, dnsMode, customDns).toUtf8();
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    FUZZ_CHECK(error.error == QJsonParseError::NoError && doc.isObject(), "document is not an object: %s",
               json.constData());
    const QJsonObject root = doc.object();
    FUZZ_CHECK(!root.value(QLatin1String("inbounds")).toArray().isEmpty(), "no inbound");
    FUZZ_CHECK(root.value(QLatin1String("outbounds")).isArray(), "no outbounds");
    const QJsonObject route = root.value(QLatin1String("route")).toObject();
    FUZZ_CHECK(route.value(QLatin1String("final")).toString() == QLatin1String("proxy"), "route does not end at the proxy");
    checkSplitRules(route.value(QLatin1String("rules")).toArray());

    bool proxyTagged = false;
    for (const char *list : {"outbounds", "endpoints"}) {
        for (const QJsonValue &o : root.value(QLatin1String(list)).toArray())
            proxyTagged |= o.toObject().value(QLatin1String("tag")).toString() == QLatin1String("proxy");
    }
    FUZZ_CHECK(proxyTagged, "nothing is tagged proxy");
    for (const QJsonValue &in : root.value(QLatin1String("inbounds")).toArray()) {
        const int port = in.toObject().value(QLatin1String("listen_port")).toInt(-1);
        FUZZ_CHECK(!in.toObject().contains(QLatin1String("listen_port")) || (port >= 1 && port <= 65535),
                   "inbound port %d", port);
    }
    for (const QJsonValue &server : root.value(QLatin1String("dns")).toObject().value(QLatin1String("servers")).toArray())
        FUZZ_CHECK(plainAddress(server.toObject().value(QLatin1String("server")).toString(), true),
                   "DNS server %s is not a plain address",
                   qUtf8Printable(server.toObject().value(QLatin1String("server")).toString()));

    if (const EngineCheck &engine = engineCheck(); engine.check) {
        if (char *refusal = engine.check(json.constData()))
            engine.free(refusal);
    }
    return 0;
}
