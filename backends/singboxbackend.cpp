#include "backends/singboxbackend.h"

#include "backends/proxyoutbound.h"
#include "backends/lansharing.h"
#include "backends/restorepoint.h"
#include "backends/wireguardtunnel.h"
#include "catalogue/serverprofile.h"
#include "platform/systemproxy.h"
#include "platform/tunnelcapability.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>
#include <QtDebug>

namespace {

// The error text keeps the Windows file name: the translation table matches it.
const char kMissingExports[] = "singbox.dll 缺少必要的导出函数";

#ifdef Q_OS_WIN
const char kLibraryFile[] = "singbox.dll";
#else
const char kLibraryFile[] = "libsingbox.so";
#endif

// Exports the host uses when the library has them and does without otherwise,
// so an older core still works. Resolved once, at load.
const char *const kOptionalExports[] = {
    "singbox_check_config", // decode and construct without starting; NULL or the engine's error text
};

bool hasTunnelInbound(const QByteArray &document)
{
    const QJsonArray inbounds = QJsonDocument::fromJson(document).object().value(QStringLiteral("inbounds")).toArray();
    for (const QJsonValue &inbound : inbounds) {
        if (inbound.toObject().value(QStringLiteral("type")).toString() == QLatin1String("tun"))
            return true;
    }
    return false;
}

bool validPort(int port)
{
    return port >= 1024 && port <= 65535;
}

// Decimal without leading zeros, at most `max`.
bool isSmallNumber(QStringView text, int max)
{
    if (text.isEmpty() || text.size() > 3 || (text.size() > 1 && text.front() == QLatin1Char('0')))
        return false;
    int value = 0;
    for (QChar c : text) {
        if (!c.isDigit() || c.unicode() > '9')
            return false;
        value = value * 10 + (c.unicode() - '0');
    }
    return value <= max;
}

// An address or CIDR range in the strict form the engine parses: one bad
// piece would make it refuse the whole document.
bool isAddressRange(const QString &piece)
{
    const QStringList parts = piece.split(QLatin1Char('/'));
    if (parts.size() > 2)
        return false;
    const QString &address = parts.at(0);
    int maxBits = 32;
    if (address.contains(QLatin1Char(':'))) {
        QHostAddress parsed;
        if (address.contains(QLatin1Char('%')) || !parsed.setAddress(address)
            || parsed.protocol() != QAbstractSocket::IPv6Protocol)
            return false;
        maxBits = 128;
    } else {
        const QStringList octets = address.split(QLatin1Char('.'));
        if (octets.size() != 4)
            return false;
        for (const QString &octet : octets) {
            if (!isSmallNumber(octet, 255))
                return false;
        }
    }
    return parts.size() == 1 || isSmallNumber(parts.at(1), maxBits);
}

// A DNS server written as a plain address. Short IPv4 forms ("1", "1.1",
// "010.1.1.1") pass QHostAddress but the engine takes them for host names.
bool isServerAddress(const QString &text)
{
    if (text.contains(QLatin1Char(':'))) {
        QHostAddress parsed;
        return parsed.setAddress(text) && parsed.protocol() == QAbstractSocket::IPv6Protocol;
    }
    return !text.contains(QLatin1Char('/')) && isAddressRange(text);
}

} // namespace

SingBoxBackend::SingBoxBackend(QObject *parent)
    : VpnBackend(parent)
{
    m_proxyPool.setMaxThreadCount(1);
    m_pollTimer.setSingleShot(true);
    m_pollTimer.setTimerType(Qt::PreciseTimer);
    m_pollTimer.setInterval(75);
    connect(&m_pollTimer, &QTimer::timeout, this, [this] {
        if (++m_polls >= 40)
            failStart();
        else
            pollStart();
    });
    loadLibrary();
}

SingBoxBackend::~SingBoxBackend()
{
    releaseSystemState();
    if (m_running && m_stopFn)
        m_stopFn();
    m_running = false;
    // The core stays mapped: its runtime threads must not lose their code under them.
}

bool SingBoxBackend::loadLibrary()
{
    // Only the application directory and its lib/ folder, by absolute path: a
    // library found through the working directory could be anything the user
    // happened to download next to it.
    const QString appDir = QCoreApplication::applicationDirPath();
    QStringList candidates = {
        appDir + QLatin1Char('/') + QLatin1String(kLibraryFile),
        appDir + QLatin1String("/lib/") + QLatin1String(kLibraryFile),
    };
#ifndef Q_OS_WIN
    // The installed package: /usr/bin/lantu with /usr/lib/lantu/libsingbox.so.
    if (appDir.startsWith(QLatin1String("/usr/")))
        candidates.append(QDir::cleanPath(appDir + QLatin1String("/../lib/lantu/")) + QLatin1Char('/')
                          + QLatin1String(kLibraryFile));
#endif
    for (const QString &file : candidates) {
        m_library.setFileName(file);
        if (!m_library.load()) {
            m_loadError = m_library.errorString();
            continue;
        }
        auto startFn = reinterpret_cast<StartFn>(m_library.resolve("singbox_start_config"));
        auto statusFn = reinterpret_cast<StatusFn>(m_library.resolve("singbox_status"));
        auto stopFn = reinterpret_cast<StopFn>(m_library.resolve("stop"));
        auto freeFn = reinterpret_cast<FreeFn>(m_library.resolve("singbox_free_string"));
        if (startFn && statusFn && stopFn && freeFn) {
            m_startFn = startFn;
            m_statusFn = statusFn;
            m_stopFn = stopFn;
            m_freeFn = freeFn;
            for (const char *name : kOptionalExports) {
                if (QFunctionPointer fn = m_library.resolve(name))
                    m_optionalExports.insert(QByteArray(name), fn);
            }
            return true;
        }
        m_loadError = QString::fromUtf8(kMissingExports);
        m_library.unload();
    }
    return false;
}

QFunctionPointer SingBoxBackend::optionalExport(const char *name) const
{
    return m_optionalExports.value(QByteArray(name));
}

QString SingBoxBackend::loadError() const
{
    return m_loadError;
}

bool SingBoxBackend::isAvailable() const
{
    return m_library.isLoaded() && m_startFn && m_statusFn && m_stopFn;
}

void SingBoxBackend::setProxyPorts(int httpPort, int socksPort, bool lanSharing)
{
    m_httpPort = httpPort;
    m_socksPort = socksPort;
    m_lanSharing = lanSharing;
}

void SingBoxBackend::setLanAuth(const QString &user, const QString &password)
{
    m_lanUser = user;
    m_lanPassword = password;
}

void SingBoxBackend::setLocalAddresses(const QStringList &addresses)
{
    m_localAddresses = addresses;
}

void SingBoxBackend::setTunnelMode(const QString &mode)
{
    m_tunnelMode = mode == QLatin1String("proxy") ? QStringLiteral("proxy") : QStringLiteral("vpn");
}

void SingBoxBackend::setRuleSetDir(const QString &dir)
{
    m_ruleSetDir = dir;
}

void SingBoxBackend::startWithNode(const NodeConfig &node, int splitMode, const QString &customRoutes,
                                   const QString &dnsMode, const QString &customDns)
{
    // A node the engine would refuse, or would run as something else than
    // the service meant, is told in the user's terms before the core starts.
    const QString problem = ProxyOutbound::problem(node);
    if (!problem.isEmpty()) {
        qWarning().noquote() << "SingBoxBackend: node refused:" << problem;
        m_running = false;
        emit errorOccurred(problem);
        return;
    }
    if (m_lanSharing)
        m_localAddresses = LanSharing::currentLocalAddresses();
    const QString json = buildConfigJson(node, splitMode, customRoutes, dnsMode, customDns);
    m_lastConfigPath.clear();
    m_nodeId = node.id;
    startWithJson(json);
}

void SingBoxBackend::startWithJson(const QString &json)
{
    if (!m_startFn) {
        emit errorOccurred(m_loadError.isEmpty() ? QStringLiteral("sing-box 核心未加载") : m_loadError);
        return;
    }

    const QByteArray utf8 = json.toUtf8();
    // A document with a tunnel inbound started here, without the right to
    // create the interface, would only fail while starting and the user would
    // never learn why. (The helper-backed host sends such documents elsewhere.)
    if (hasTunnelInbound(utf8) && !canCreateTunnel()) {
        qWarning("SingBoxBackend: no right to create the system tunnel (not root, no CAP_NET_ADMIN)");
        m_running = false;
        emit errorOccurred(QStringLiteral("没有创建系统隧道的权限，请以管理员身份运行或改用本地代理模式"));
        return;
    }
    if (const QString refusal = checkDocument(utf8); !refusal.isEmpty()) {
        m_running = false;
        emit errorOccurred(refusal);
        return;
    }
    if (m_startFn(utf8.constData()) == 0) {
        m_running = false;
        emit errorOccurred(QStringLiteral("sing-box 启动失败"));
        return;
    }

    // The first look right after the start, then one every 75 ms.
    ++m_startGeneration;
    m_pollTimer.stop();
    m_polls = 0;
    m_seenStarting = false;
    pollStart();
}

void SingBoxBackend::pollStart()
{
    const int status = m_statusFn ? m_statusFn(nullptr, nullptr) : 1;
    if (status == 2) {
        m_running = true;
        if (m_tunnelMode != QLatin1String("proxy")) {
            emit started();
            return;
        }
        // Proxy settings may take a while to write; started() follows them.
        const quint64 generation = m_startGeneration;
        m_proxyPool.start([this, generation] {
            applySystemProxy(true);
            QMetaObject::invokeMethod(this, [this, generation] { finishStart(generation); }, Qt::QueuedConnection);
        });
        return;
    }
    if (status == 1)
        m_seenStarting = true;
    if (status == 0 && (m_seenStarting || m_polls > 2)) {
        failStart();
        return;
    }
    m_pollTimer.start();
}

void SingBoxBackend::failStart()
{
    m_running = false;
    if (m_stopFn)
        m_stopFn();
    emit errorOccurred(QStringLiteral("sing-box 启动失败，请检查节点或权限"));
}

void SingBoxBackend::finishStart(quint64 generation)
{
    if (generation == m_startGeneration)
        emit started();
}

QString SingBoxBackend::checkDocument(const QByteArray &utf8)
{
    const auto check = reinterpret_cast<CheckFn>(optionalExport("singbox_check_config"));
    if (!check)
        return QString();
    char *error = check(utf8.constData());
    if (!error)
        return QString();
    const QString engineText = QString::fromUtf8(error);
    m_freeFn(error);
    qWarning().noquote() << "SingBoxBackend: the core refused the document:" << engineText;
    return refusalText(engineText);
}

QString SingBoxBackend::refusalText(const QString &engineText)
{
    // The engine's words name the option that failed; the user sees which
    // part of the node it is. The first matching rule wins.
    struct Rule {
        const char *needle;
        const char *text;
    };
    static const Rule rules[] = {
        {"unknown method", "节点的加密方式无效"},
        {"unsupported security type", "节点的加密方式无效"},
        {"decode key", "节点密钥无效"},
        {"private_key", "节点密钥无效"},
        {"public_key", "节点密钥无效"},
        {"short_id", "节点密钥无效"},
        {"pre_shared_key", "节点密钥无效"},
        {"fingerprint", "节点字段无效: fingerprint"},
        {"unsupported flow", "节点字段无效: flow"},
        {"netip", "节点地址无效"},
        {"prefix", "节点地址无效"},
    };
    const QString lower = engineText.toLower();
    for (const Rule &rule : rules) {
        if (lower.contains(QLatin1String(rule.needle)))
            return QString::fromUtf8(rule.text);
    }
    return QStringLiteral("核心拒绝了该节点的配置，详情见日志");
}

QString SingBoxBackend::writeConfig(const ServerProfile &profile, int splitMode, const QString &customRoutes,
                                    const QString &dnsMode, const QString &customDns, const QString &dir)
{
    NodeConfig node;
    node.id = profile.id;
    node.name = profile.name;
    node.protocol = WireGuard;
    node.privateKey = profile.privateKey;
    node.publicKey = profile.publicKey;
    node.localAddress = profile.address;
    node.allowedIps = profile.allowedIps;
    node.keepalive = profile.keepalive;
    node.reserved = profile.reserved;
    node.mtu = profile.mtu;
    node.port = 51820;
    const int colon = profile.endpoint.lastIndexOf(QLatin1Char(':'));
    if (colon > 0) {
        node.server = profile.endpoint.left(colon);
        bool ok = false;
        const int port = profile.endpoint.mid(colon + 1).toInt(&ok);
        if (ok && port > 0)
            node.port = port;
    } else {
        node.server = profile.endpoint;
    }
    // An IPv6 host is written in brackets in the endpoint; the engine wants it bare.
    if (node.server.size() > 2 && node.server.startsWith(QLatin1Char('[')) && node.server.endsWith(QLatin1Char(']')))
        node.server = node.server.mid(1, node.server.size() - 2);

    const QString json = buildConfigJson(node, splitMode, customRoutes, dnsMode, customDns);
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + WireGuardTunnel::tunnelName(profile.id) + QLatin1String(".json");

    // The document holds the private key: owner-only before any byte is written.
    QSaveFile file(path);
    bool ok = file.open(QIODevice::WriteOnly);
    if (ok) {
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        ok = file.write(json.toUtf8()) >= 0 && file.commit();
    }
    if (!ok) {
        file.cancelWriting();
        emit errorOccurred(QStringLiteral("无法写入 sing-box 配置: ") + path);
        return QString();
    }
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return path;
}

void SingBoxBackend::start(const QString &configPath, const QString &tunnelKey)
{
    Q_UNUSED(tunnelKey);
    QFile file(configPath);
    if (!file.open(QIODevice::ReadOnly)) {
        emit errorOccurred(QStringLiteral("无法读取配置: ") + configPath);
        return;
    }
    m_lastConfigPath = configPath;
    const QString json = QString::fromUtf8(file.readAll());
    file.close();
    startWithJson(json);
}

void SingBoxBackend::stop(const QString &tunnelKey)
{
    Q_UNUSED(tunnelKey);
    // A start still polling or applying the proxy ends here, without a signal of its own.
    ++m_startGeneration;
    m_pollTimer.stop();
    m_proxyPool.waitForDone();
    applySystemProxy(false);
    if (m_stopFn)
        m_stopFn();
    m_running = false;
    emit stopped();
}

int SingBoxBackend::queryStatus(const QString &tunnelKey, long long &rxBytes, long long &txBytes)
{
    Q_UNUSED(tunnelKey);
    // The core reports no traffic totals.
    rxBytes = 0;
    txBytes = 0;
    if (m_statusFn)
        return m_statusFn(nullptr, nullptr) == 2 ? 1 : 0;
    return m_running ? 1 : 0;
}

bool SingBoxBackend::setKillSwitch(bool on, const QString &unused, const QString &serverAddress)
{
    return WireGuardTunnel::setKillSwitchStatic(on, unused, serverAddress);
}

void SingBoxBackend::releaseSystemState()
{
    // Quitting is not a dropped tunnel: leaving the block rules behind would
    // cut the machine off until the next connect.
    WireGuardTunnel::disableKillSwitchRules();
    // A start's proxy work may still be running on the worker.
    m_proxyPool.waitForDone();
    applySystemProxy(false);
}

bool SingBoxBackend::repairSystemProxy()
{
    const RestorePoint::Proxy saved = RestorePoint::proxy();
    if (!saved.saved)
        return false;
    // Only while it still points at us: a setting changed since is the user's.
    const bool ours = SystemProxy::readEnable() == 1
        && SystemProxy::readServer() == QStringLiteral("127.0.0.1:%1").arg(saved.port);
    if (ours) {
        SystemProxy::writeEnable(saved.enable);
        SystemProxy::writeServer(saved.server);
        SystemProxy::writeBypass(saved.bypass);
        SystemProxy::refresh();
        qInfo("SingBoxBackend: the system proxy setting an earlier run left was put back");
    }
    RestorePoint::clearProxy();
    return ours;
}

void SingBoxBackend::applySystemProxy(bool enable)
{
    // Called on the proxy worker during a start, on the caller's thread otherwise.
    QMutexLocker lock(&m_proxyMutex);
    if (enable) {
        if (m_proxyApplied)
            return;
        m_savedProxyEnable = SystemProxy::readEnable();
        m_savedProxyServer = SystemProxy::readServer();
        m_savedProxyOverride = SystemProxy::readBypass();
        m_proxyApplied = true;
        // Recorded before the change, so a run that dies now is repaired at the next start.
        RestorePoint::saveProxy({true, m_httpPort, m_savedProxyEnable, m_savedProxyServer, m_savedProxyOverride});
        const QString server = QStringLiteral("127.0.0.1:%1").arg(m_httpPort);
        SystemProxy::writeServer(server);
        SystemProxy::writeEnable(1);
        SystemProxy::writeBypass(QStringLiteral("127.0.0.1;localhost;<local>"));
        SystemProxy::refresh();
        qDebug().noquote() << "SingBoxBackend: system proxy enabled ->" << server;
        return;
    }
    if (!m_proxyApplied)
        return;
    SystemProxy::writeEnable(m_savedProxyEnable);
    SystemProxy::writeServer(m_savedProxyServer);
    SystemProxy::writeBypass(m_savedProxyOverride);
    SystemProxy::refresh();
    RestorePoint::clearProxy();
    m_proxyApplied = false;
    qDebug().noquote() << "SingBoxBackend: system proxy restored";
}

QString SingBoxBackend::buildConfigJson(const NodeConfig &node, int splitMode, const QString &customRoutes,
                                        const QString &dnsMode, const QString &customDns) const
{
    const bool proxyMode = m_tunnelMode == QLatin1String("proxy");
    const QString listen = m_lanSharing ? QStringLiteral("0.0.0.0") : QStringLiteral("127.0.0.1");

    QJsonArray inbounds;
    if (qEnvironmentVariableIsSet("TARN_PROXY_ONLY")) {
        inbounds.append(QJsonObject{{"type", "mixed"}, {"tag", "mixed-in"}, {"listen", "127.0.0.1"}, {"listen_port", 7890}});
    } else if (proxyMode) {
        inbounds.append(QJsonObject{{"type", "mixed"}, {"tag", "mixed-in"}, {"listen", listen}, {"listen_port", 1080}});
    } else {
        inbounds.append(QJsonObject{{"type", "tun"},
                                    {"tag", "tun-in"},
                                    {"stack", "gvisor"},
                                    {"auto_route", true},
                                    {"strict_route", true},
                                    {"interface_name", WireGuardTunnel::tunInterface()},
                                    {"mtu", 1420},
                                    {"address", QJsonArray{"10.0.0.2/24"}}});
    }
    const bool httpValid = validPort(m_httpPort);
    if (httpValid)
        inbounds.append(QJsonObject{{"type", "mixed"}, {"tag", "http-in"}, {"listen", listen}, {"listen_port", m_httpPort}});
    if (validPort(m_socksPort) && (!httpValid || m_socksPort != m_httpPort))
        inbounds.append(QJsonObject{{"type", "mixed"}, {"tag", "socks-in"}, {"listen", listen}, {"listen_port", m_socksPort}});

    QJsonObject root;
    QJsonArray outbounds;
    if (node.protocol == WireGuard) {
        // The engine carries WireGuard as an endpoint, not an outbound; the tag
        // stays "proxy" so the route and DNS detour reach it unchanged.
        root.insert("endpoints", QJsonArray{ProxyOutbound::wireGuardEndpoint(node)});
    } else {
        outbounds.append(ProxyOutbound::outbound(node));
    }
    outbounds.append(QJsonObject{{"type", "direct"}, {"tag", "direct"}});

    QJsonArray rules;
    QJsonArray ruleSets;
    auto addRuleSet = [&ruleSets](const QString &tag, const QString &path) {
        ruleSets.append(QJsonObject{{"type", "local"}, {"tag", tag}, {"format", "binary"}, {"path", path}});
    };
    const bool dnsNone = dnsMode == QLatin1String("none");
    if (!dnsNone)
        rules.append(QJsonObject{{"action", "hijack-dns"}, {"port", 53}});
    if (splitMode != 0) {
        const QJsonDocument split = QJsonDocument::fromJson(splitRulesJson(splitMode, customRoutes).toUtf8());
        if (split.isArray()) {
            for (const QJsonValue &rule : split.array())
                rules.append(rule);
        }
    }
    bool geositeAdded = false;
    if (splitMode == 1 && !m_ruleSetDir.isEmpty()) {
        const QString geoip = m_ruleSetDir + QLatin1String("/geoip-cn.srs");
        const QString geosite = m_ruleSetDir + QLatin1String("/geosite-cn.srs");
        if (QFile::exists(geosite)) {
            addRuleSet(QStringLiteral("geosite-cn"), geosite);
            rules.append(QJsonObject{{"rule_set", QJsonArray{"geosite-cn"}}, {"outbound", "direct"}});
            geositeAdded = true;
        }
        if (QFile::exists(geoip)) {
            addRuleSet(QStringLiteral("geoip-cn"), geoip);
            rules.append(QJsonObject{{"rule_set", QJsonArray{"geoip-cn"}}, {"outbound", "direct"}});
        }
    }
    if (m_lanSharing) {
        LanSharing::Options lan;
        lan.user = m_lanUser;
        lan.password = m_lanPassword;
        lan.localAddresses = m_localAddresses;
        lan.systemTunnel = !proxyMode;
        LanSharing::apply(inbounds, rules, lan);
    }
    QJsonObject route{{"auto_detect_interface", !proxyMode}};
    if (!rules.isEmpty())
        route.insert("rules", rules);
    if (!ruleSets.isEmpty())
        route.insert("rule_set", ruleSets);
    route.insert("default_domain_resolver", "dns-local");
    route.insert("final", "proxy");

    QJsonObject dns{{"strategy", "ipv4_only"}};
    QJsonArray servers{QJsonObject{{"type", "udp"}, {"tag", "dns-local"}, {"server", "223.5.5.5"}}};
    if (!dnsNone) {
        QString remote = QStringLiteral("8.8.8.8");
        const QString custom = customDns.trimmed();
        if (dnsMode == QLatin1String("custom") && !custom.isEmpty()) {
            QString candidate = custom;
            if (candidate.contains(QLatin1String("://")))
                candidate = QUrl(candidate).host(QUrl::FullyDecoded);
            if (isServerAddress(candidate))
                remote = candidate;
        }
        servers.append(QJsonObject{{"type", "udp"}, {"tag", "dns-remote"}, {"server", remote}, {"detour", "proxy"}});
        if (geositeAdded)
            dns.insert("rules", QJsonArray{QJsonObject{{"rule_set", QJsonArray{"geosite-cn"}}, {"server", "dns-local"}}});
        dns.insert("final", "dns-remote");
    }
    dns.insert("servers", servers);

    root.insert("inbounds", inbounds);
    root.insert("outbounds", outbounds);
    root.insert("route", route);
    root.insert("dns", dns);
    return QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact));
}

QString SingBoxBackend::splitRulesJson(int splitMode, const QString &customRoutes)
{
    if (splitMode == 0)
        return QStringLiteral("[]");
    QJsonArray rules;
    rules.append(QJsonObject{{"ip_cidr",
                              QJsonArray{"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "127.0.0.0/8",
                                         "169.254.0.0/16", "192.0.0.0/24", "224.0.0.0/4", "240.0.0.0/4",
                                         "::1/128", "fc00::/7", "fe80::/10"}},
                             {"outbound", "direct"}});
    if (splitMode == 2 && !customRoutes.trimmed().isEmpty()) {
        static const QRegularExpression separators(QStringLiteral("[,\n]"));
        // Pieces are trimmed and anything that is not an address range dropped:
        // the engine refuses the whole document over one stray space or typo.
        QStringList pieces;
        for (const QString &piece : customRoutes.split(separators, Qt::SkipEmptyParts)) {
            const QString trimmed = piece.trimmed();
            if (isAddressRange(trimmed))
                pieces.append(trimmed);
        }
        if (!pieces.isEmpty())
            rules.append(QJsonObject{{"ip_cidr", QJsonArray::fromStringList(pieces)}, {"outbound", "direct"}});
    }
    return QString::fromUtf8(QJsonDocument(rules).toJson(QJsonDocument::Compact));
}
