// The core document and split rules, compared structurally with hand-written JSON.
#include "backends/proxyoutbound.h"
#include "backends/singboxbackend.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

// Makes NodeConfig known to the meta-type system, which the test data columns go through.
Q_DECLARE_METATYPE(SingBoxBackend::NodeConfig)

namespace {

// Turns an expectation into a JSON value. The brackets allow for any kind of value: {"a":1} is
// parsed as [{"a":1}] and element 0 is returned. A typo in an expectation ends the whole run
// through qFatal(), so it can't pass for a wrong document. Comparing parsed values ignores white
// space and member order, but the order inside arrays still counts.
QJsonValue parse(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(("[" + text + "]").toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad expectation: %s", qUtf8Printable(text));
    return doc.array().at(0);
}

// Builds the document and parses it again. Text that is not a JSON object comes back as an empty
// object, so a bad build shows up as missing members in the caller's checks.
QJsonObject document(const SingBoxBackend &backend, const SingBoxBackend::NodeConfig &node, int splitMode = 0,
                     const QString &routes = QString(), const QString &dnsMode = QString(),
                     const QString &customDns = QString())
{
    const QString text = backend.buildConfigJson(node, splitMode, routes, dnsMode, customDns);
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// The smallest node the tests start from; fields not set here keep NodeConfig's defaults. The
// server is a host name and not an address, because many expectations below rely on it being used
// as the TLS server name.
SingBoxBackend::NodeConfig node(int protocol)
{
    SingBoxBackend::NodeConfig n;
    n.protocol = protocol;
    n.server = "proxy.example.test";
    n.port = 443;
    return n;
}

} // namespace

// Each _data() function fills the table for the test of the same name. The tests make their own
// backend and the class has no members, so the process environment is the only state that could
// pass from one row to the next.
class TestConfigDocument : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this before every row, so a row that sets the variable can't switch the next
    // one to proxy-only mode, even if it stopped at a failed check.
    void init() { qunsetenv("TARN_PROXY_ONLY"); }

    void fullDocumentIsCompactAndSorted();
    void inbounds_data();
    void inbounds();
    void outbounds_data();
    void outbounds();
    void nodeDetails_data();
    void nodeDetails();
    void nodeProblems_data();
    void nodeProblems();
    void refusedNodeNeverReachesTheCore();
    void route_data();
    void route();
    void lanSharingGuard_data();
    void lanSharingGuard();
    void dns_data();
    void dns();
    void splitRules_data();
    void splitRules();
};

// Compares the raw text of a whole document, which fixes the member order and the absence of white
// space as well as the values. QJsonObject keeps its keys sorted, which is why "final" precedes
// "servers" and "dns" precedes "inbounds".
void TestConfigDocument::fullDocumentIsCompactAndSorted()
{
    SingBoxBackend backend;
    SingBoxBackend::NodeConfig n = node(SingBoxBackend::VLESS);
    n.uuid = "u-1";
    n.tls = "tls";
    n.serverName = "sni.test";
    const QString text = backend.buildConfigJson(n, 0, QString(), "auto", QString());
    // No setter was called on the backend, so the tunnel inbound and the two loopback ports 22307
    // and 22308 are the defaults of a new one.
    const QString expected = QStringLiteral(
        R"({"dns":{"final":"dns-remote","servers":[{"server":"223.5.5.5","tag":"dns-local","type":"udp"},)"
        R"({"detour":"proxy","server":"8.8.8.8","tag":"dns-remote","type":"udp"}],"strategy":"ipv4_only"},)"
        R"("inbounds":[{"address":["10.0.0.2/24"],"auto_route":true,"interface_name":"lantu-tun","mtu":1420,"stack":"gvisor","strict_route":true,"tag":"tun-in","type":"tun"},)"
        R"({"listen":"127.0.0.1","listen_port":22307,"tag":"http-in","type":"mixed"},)"
        R"({"listen":"127.0.0.1","listen_port":22308,"tag":"socks-in","type":"mixed"}],)"
        R"("outbounds":[{"server":"proxy.example.test","server_port":443,"tag":"proxy","tls":{"enabled":true,"server_name":"sni.test"},"type":"vless","uuid":"u-1"},)"
        R"({"tag":"direct","type":"direct"}],)"
        R"("route":{"auto_detect_interface":true,"default_domain_resolver":"dns-local","final":"proxy","rules":[{"action":"hijack-dns","port":53}]}})");
    QCOMPARE(text, expected);
}

// autoDetect is the route's auto_detect_interface. It follows the mode alone: false in the "proxy"
// rows and true in the others, with or without the proxy-only variable.
void TestConfigDocument::inbounds_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("http");
    QTest::addColumn<int>("socks");
    QTest::addColumn<bool>("lan");
    QTest::addColumn<bool>("proxyOnly");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("autoDetect");

    // Shared by the rows that expect a tunnel. Their local proxies come after it in the array.
    const QString tun = R"({"type":"tun","tag":"tun-in","stack":"gvisor","auto_route":true,"strict_route":true,"interface_name":"lantu-tun","mtu":1420,"address":["10.0.0.2/24"]})";
    QTest::newRow("vpn defaults") << "vpn" << 22307 << 22308 << false << false
        << "[" + tun + R"(,{"type":"mixed","tag":"http-in","listen":"127.0.0.1","listen_port":22307},)"
                       R"({"type":"mixed","tag":"socks-in","listen":"127.0.0.1","listen_port":22308}])" << true;
    // A mode word the backend does not know, "tun", gets the tunnel layout. SOCKS port 0 is out of
    // range, so there is no socks-in.
    QTest::newRow("unknown mode is vpn") << "tun" << 22307 << 0 << false << false
        << "[" + tun + R"(,{"type":"mixed","tag":"http-in","listen":"127.0.0.1","listen_port":22307}])" << true;
    QTest::newRow("proxy with lan sharing") << "proxy" << 22307 << 22308 << true << false
        << R"([{"type":"mixed","tag":"mixed-in","listen":"0.0.0.0","listen_port":1080},)"
           R"({"type":"mixed","tag":"http-in","listen":"0.0.0.0","listen_port":22307},)"
           R"({"type":"mixed","tag":"socks-in","listen":"0.0.0.0","listen_port":22308}])" << false;
    // Two inbounds can't listen on one port: with 30000 given twice, http-in gets it and socks-in
    // is dropped.
    QTest::newRow("equal ports give http only") << "proxy" << 30000 << 30000 << false << false
        << R"([{"type":"mixed","tag":"mixed-in","listen":"127.0.0.1","listen_port":1080},)"
           R"({"type":"mixed","tag":"http-in","listen":"127.0.0.1","listen_port":30000}])" << false;
    // A bad port costs only its own inbound. 80 is dropped and 22308 stays.
    QTest::newRow("http below 1024 dropped") << "proxy" << 80 << 22308 << false << false
        << R"([{"type":"mixed","tag":"mixed-in","listen":"127.0.0.1","listen_port":1080},)"
           R"({"type":"mixed","tag":"socks-in","listen":"127.0.0.1","listen_port":22308}])" << false;
    // 70000 is above 65535, so both are dropped, and mixed-in still gives proxy mode one listener.
    QTest::newRow("both invalid, equal") << "proxy" << 70000 << 70000 << false << false
        << R"([{"type":"mixed","tag":"mixed-in","listen":"127.0.0.1","listen_port":1080}])" << false;
    // Both ends of the range are valid; 1023 is refused in the next row.
    QTest::newRow("port bounds 1024 and 65535") << "proxy" << 1024 << 65535 << false << false
        << R"([{"type":"mixed","tag":"mixed-in","listen":"127.0.0.1","listen_port":1080},)"
           R"({"type":"mixed","tag":"http-in","listen":"127.0.0.1","listen_port":1024},)"
           R"({"type":"mixed","tag":"socks-in","listen":"127.0.0.1","listen_port":65535}])" << false;
    // The proxy-only inbound on 7890 takes the place of the tunnel. It stays on loopback although
    // sharing is on, and ports 0 and 1023 add nothing.
    QTest::newRow("proxy-only env in vpn mode") << "vpn" << 0 << 1023 << true << true
        << R"([{"type":"mixed","tag":"mixed-in","listen":"127.0.0.1","listen_port":7890}])" << true;
    // mixed-in moves from 1080 to 7890 and keeps to loopback, while http-in and socks-in still
    // follow the sharing flag to 0.0.0.0.
    QTest::newRow("proxy-only env in proxy mode ignores lan") << "proxy" << 22307 << 22308 << true << true
        << R"([{"type":"mixed","tag":"mixed-in","listen":"127.0.0.1","listen_port":7890},)"
           R"({"type":"mixed","tag":"http-in","listen":"0.0.0.0","listen_port":22307},)"
           R"({"type":"mixed","tag":"socks-in","listen":"0.0.0.0","listen_port":22308}])" << false;
}

void TestConfigDocument::inbounds()
{
    QFETCH(QString, mode);
    QFETCH(int, http);
    QFETCH(int, socks);
    QFETCH(bool, lan);
    QFETCH(bool, proxyOnly);
    QFETCH(QString, expected);
    QFETCH(bool, autoDetect);
    if (proxyOnly)
        qputenv("TARN_PROXY_ONLY", "");
    SingBoxBackend backend;
    backend.setTunnelMode(mode);
    backend.setProxyPorts(http, socks, lan);
    const QJsonObject doc = document(backend, node(SingBoxBackend::Trojan));
    // An array comparison, so the order is fixed too: the tunnel or mixed-in first, then http-in,
    // then socks-in.
    QCOMPARE(doc.value("inbounds"), parse(expected));
    // A missing member would read as undefined, which is not equal to false, so the member has to
    // be written in both cases.
    QCOMPARE(doc.value("route").toObject().value("auto_detect_interface"), QJsonValue(autoDetect));
}

// expected holds the complete outbounds array. An empty endpoints column means the document may
// not have that member at all.
void TestConfigDocument::outbounds_data()
{
    QTest::addColumn<SingBoxBackend::NodeConfig>("node");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("endpoints");

    // Closes the outbound list in every row, whatever the protocol, because the split rules send
    // traffic to it by the tag "direct".
    const QString direct = R"({"type":"direct","tag":"direct"})";
    const QString server = R"("server":"proxy.example.test","server_port":443)";

    // WireGuard is written under endpoints and leaves "direct" as the only outbound. The endpoint
    // carries the tag "proxy" like the other protocols' outbound, so a route that names "proxy"
    // works for either form.
    SingBoxBackend::NodeConfig wg = node(SingBoxBackend::WireGuard);
    wg.server = "203.0.113.5";
    wg.port = 51820;
    wg.privateKey = "cHJpdmF0ZQ==";
    wg.publicKey = "cHVibGlj";
    wg.localAddress = "10.7.0.2/32";
    wg.tls = "tls"; // the endpoint has no TLS member
    QTest::newRow("wireguard endpoint") << wg << "[" + direct + "]"
        << R"([{"type":"wireguard","tag":"proxy","address":["10.7.0.2/32"],"private_key":"cHJpdmF0ZQ==",)"
           R"("peers":[{"address":"203.0.113.5","port":51820,"public_key":"cHVibGlj","allowed_ips":["0.0.0.0/0","::/0"]}]}])";

    SingBoxBackend::NodeConfig vmess = node(SingBoxBackend::VMess);
    vmess.uuid = "u-2";
    QTest::newRow("vmess empty security is auto") << vmess
        << R"([{"type":"vmess","tag":"proxy",)" + server + R"(,"uuid":"u-2","security":"auto"},)" + direct + "]" << QString();
    // The row above stored a copy, so the node can be changed for the next one. With tls at "none"
    // no tls member is written, and the server name given is ignored.
    vmess.security = "aes-128-gcm";
    vmess.tls = "none";
    vmess.serverName = "ignored.test";
    QTest::newRow("vmess security kept, tls none") << vmess
        << R"([{"type":"vmess","tag":"proxy",)" + server + R"(,"uuid":"u-2","security":"aes-128-gcm"},)" + direct + "]" << QString();

    // "reality" without a public key still builds a plain TLS block. Building and checking are
    // separate steps: nodeProblems has a row in which such a node is refused.
    SingBoxBackend::NodeConfig vless = node(SingBoxBackend::VLESS);
    vless.uuid = "u-3";
    vless.tls = "reality";
    vless.insecure = true;
    QTest::newRow("vless tls without server name uses the host name") << vless
        << R"([{"type":"vless","tag":"proxy",)" + server + R"(,"uuid":"u-3","tls":{"enabled":true,"server_name":"proxy.example.test","insecure":true}},)" + direct + "]" << QString();

    SingBoxBackend::NodeConfig trojan = node(SingBoxBackend::Trojan);
    trojan.password = "pw";
    trojan.tls = "tls";
    trojan.serverName = "t.test";
    QTest::newRow("trojan tls with name") << trojan
        << R"([{"type":"trojan","tag":"proxy",)" + server + R"(,"password":"pw","tls":{"enabled":true,"server_name":"t.test"}},)" + direct + "]" << QString();

    SingBoxBackend::NodeConfig ss = node(SingBoxBackend::Shadowsocks);
    ss.method = "chacha20-ietf-poly1305";
    ss.password = "pw";
    ss.insecure = true;
    ss.tls = "tls"; // the engine has no TLS for Shadowsocks and refuses the member
    ss.serverName = "s.test";
    QTest::newRow("shadowsocks never has tls") << ss
        << R"([{"type":"shadowsocks","tag":"proxy",)" + server + R"(,"method":"chacha20-ietf-poly1305","password":"pw"},)" + direct + "]" << QString();

    // Hysteria2 runs over QUIC, which has TLS built in, so the tls block is written with no tls
    // setting on the node.
    SingBoxBackend::NodeConfig hy = node(SingBoxBackend::Hysteria2);
    hy.password = "pw";
    QTest::newRow("hysteria2 own tls uses server") << hy
        << R"([{"type":"hysteria2","tag":"proxy",)" + server + R"(,"password":"pw","tls":{"enabled":true,"server_name":"proxy.example.test"}},)" + direct + "]" << QString();
    // "none" can't switch that TLS off, and the name and the insecure flag are still taken over.
    hy.serverName = "h.test";
    hy.insecure = true;
    hy.tls = "none";
    QTest::newRow("hysteria2 keeps own tls on none") << hy
        << R"([{"type":"hysteria2","tag":"proxy",)" + server + R"(,"password":"pw","tls":{"enabled":true,"server_name":"h.test","insecure":true}},)" + direct + "]" << QString();
    // With the name cleared the server is used again. A false insecure is left out and not written
    // as false.
    hy.tls = "tls";
    hy.serverName.clear();
    hy.insecure = false;
    QTest::newRow("hysteria2 with tls given keeps the server as name") << hy
        << R"([{"type":"hysteria2","tag":"proxy",)" + server + R"(,"password":"pw","tls":{"enabled":true,"server_name":"proxy.example.test"}},)" + direct + "]" << QString();

    // For a number that stands for no protocol, only the tag and the TLS block are written: no
    // type, no server and no port.
    SingBoxBackend::NodeConfig other = node(9);
    other.tls = "tls";
    QTest::newRow("unknown protocol") << other
        << R"([{"tag":"proxy","tls":{"enabled":true,"server_name":"proxy.example.test"}},)" + direct + "]" << QString();
}

void TestConfigDocument::outbounds()
{
    QFETCH(SingBoxBackend::NodeConfig, node);
    QFETCH(QString, expected);
    QFETCH(QString, endpoints);
    SingBoxBackend backend;
    const QJsonObject doc = document(backend, node);
    QCOMPARE(doc.value("outbounds"), parse(expected));
    // The member itself has to be absent; an empty endpoints array would fail this.
    if (endpoints.isEmpty())
        QVERIFY(!doc.contains("endpoints"));
    else
        QCOMPARE(doc.value("endpoints"), parse(endpoints));
}

// Each row changes one base node and states the single block expected from it. nodeDetails() also
// demands that the node has no problem, so a row added here has to be a complete, usable node.
void TestConfigDocument::nodeDetails_data()
{
    QTest::addColumn<SingBoxBackend::NodeConfig>("node");
    QTest::addColumn<QString>("expected"); // the "proxy" outbound, or the WireGuard endpoint

    const QString server = R"("server":"proxy.example.test","server_port":443)";
    const QString sni = R"("server_name":"proxy.example.test")";

    SingBoxBackend::NodeConfig vmess = node(SingBoxBackend::VMess);
    vmess.uuid = "u";
    // The head texts end in a comma so that a row can go on with its next member. Rows with
    // nothing to add use chopped(1) to drop the comma before closing the object.
    const QString vmessHead = R"({"type":"vmess","tag":"proxy",)" + server + R"(,"uuid":"u","security":"auto",)";
    // Takes the node by value, changes that copy and returns it, so the base nodes stay the same
    // from row to row.
    auto with = [](SingBoxBackend::NodeConfig n, auto change) { change(n); return n; };

    // For ws the host goes into the headers object; httpupgrade below has a plain host member
    // instead.
    QTest::newRow("ws path and host header")
        << with(vmess, [](auto &n) { n.network = "ws"; n.path = "/ray"; n.hostHeader = "cdn.test"; })
        << vmessHead + R"("transport":{"type":"ws","path":"/ray","headers":{"Host":"cdn.test"}}})";
    // The ed parameter is a size and not part of the address: "/ray?ed=2048" becomes path "/ray"
    // with max_early_data 2048, and the header name that carries the early data is added.
    QTest::newRow("ws early data from the path")
        << with(vmess, [](auto &n) { n.network = "ws"; n.path = "/ray?ed=2048"; })
        << vmessHead + R"("transport":{"type":"ws","path":"/ray","max_early_data":2048,"early_data_header_name":"Sec-WebSocket-Protocol"}})";
    // Only ed is taken out. "/ray?token=a&ed=1024" keeps "?token=a" and loses the "&" along with
    // ed.
    QTest::newRow("ws early data, other query kept")
        << with(vmess, [](auto &n) { n.network = "ws"; n.path = "/ray?token=a&ed=1024"; })
        << vmessHead + R"("transport":{"type":"ws","path":"/ray?token=a","max_early_data":1024,"early_data_header_name":"Sec-WebSocket-Protocol"}})";
    // "x" is no number, so the path stays as typed and no early data is written. The upper-case
    // "WS" shows that case does not matter in the network name.
    QTest::newRow("ws ed that is not a size stays in the path")
        << with(vmess, [](auto &n) { n.network = "WS"; n.path = "/ray?ed=x"; })
        << vmessHead + R"("transport":{"type":"ws","path":"/ray?ed=x"}})";
    QTest::newRow("httpupgrade")
        << with(vmess, [](auto &n) { n.network = "httpupgrade"; n.path = "/up"; n.hostHeader = "u.test"; })
        << vmessHead + R"("transport":{"type":"httpupgrade","path":"/up","host":"u.test"}})";
    // Plain TCP is the case without a transport block, and the path is dropped with it.
    QTest::newRow("tcp writes no transport")
        << with(vmess, [](auto &n) { n.network = "tcp"; n.path = "/ignored"; })
        << vmessHead.chopped(1) + "}";
    // The ALPN text is split at commas, trimmed, and rid of blank pieces: "h2, http/1.1," gives
    // two entries and not three. The fingerprint is written in lower case.
    QTest::newRow("vmess tls with fingerprint and alpn")
        << with(vmess, [](auto &n) { n.tls = "tls"; n.fingerprint = "Firefox"; n.alpn = "h2, http/1.1,"; })
        << vmessHead + R"("tls":{"enabled":true,)" + sni + R"(,"alpn":["h2","http/1.1"],"utls":{"enabled":true,"fingerprint":"firefox"}}})";

    SingBoxBackend::NodeConfig vless = node(SingBoxBackend::VLESS);
    vless.uuid = "u";
    const QString vlessHead = R"({"type":"vless","tag":"proxy",)" + server + R"(,"uuid":"u",)";
    // grpc is addressed by a service name, so the transport has service_name where the others have
    // a path.
    QTest::newRow("grpc over tls")
        << with(vless, [](auto &n) { n.network = "grpc"; n.serviceName = "svc"; n.tls = "tls"; })
        << vlessHead + R"("transport":{"type":"grpc","service_name":"svc"},"tls":{"enabled":true,)" + sni + "}}";
    // The engine's reality client works through uTLS, so a fingerprint has to be filled in when
    // the node gives none.
    QTest::newRow("reality with vision: uTLS chrome by default")
        << with(vless, [](auto &n) {
               n.tls = "reality"; n.serverName = "www.example.com"; n.realityPublicKey = "pk"; n.realityShortId = "ab12";
               n.flow = "xtls-rprx-vision"; })
        << vlessHead + R"("flow":"xtls-rprx-vision","tls":{"enabled":true,"server_name":"www.example.com",)"
                       R"("utls":{"enabled":true,"fingerprint":"chrome"},"reality":{"enabled":true,"public_key":"pk","short_id":"ab12"}}})";
    // tls is not set on this node: the public key alone turns on both TLS and reality. Without a
    // short id the member is left out, not written empty.
    QTest::newRow("reality key alone turns tls on, fingerprint kept")
        << with(vless, [](auto &n) { n.realityPublicKey = "pk"; n.fingerprint = "safari"; })
        << vlessHead + R"("tls":{"enabled":true,)" + sni + R"(,"utls":{"enabled":true,"fingerprint":"safari"},"reality":{"enabled":true,"public_key":"pk"}}})";
    // ALPN and fingerprint refine a TLS block but never cause one.
    QTest::newRow("vless without tls ignores the tls details")
        << with(vless, [](auto &n) { n.alpn = "h2"; n.fingerprint = "chrome"; })
        << vlessHead.chopped(1) + "}";

    SingBoxBackend::NodeConfig trojan = node(SingBoxBackend::Trojan);
    trojan.password = "pw";
    const QString trojanHead = R"({"type":"trojan","tag":"proxy",)" + server + R"(,"password":"pw",)";
    // An unset tls means on for Trojan, whereas the VMess and VLESS rows above get no TLS from it.
    // The next row shows that "none" is needed to turn it off.
    QTest::newRow("trojan without a tls member is tls")
        << trojan << trojanHead + R"("tls":{"enabled":true,)" + sni + "}}";
    QTest::newRow("trojan tls none is plain")
        << with(trojan, [](auto &n) { n.tls = "none"; }) << trojanHead.chopped(1) + "}";
    // TLS does not allow an IP address as the server name, so the block is written without one.
    QTest::newRow("trojan on an address: no server name")
        << with(trojan, [](auto &n) { n.server = "203.0.113.9"; })
        << R"({"type":"trojan","tag":"proxy","server":"203.0.113.9","server_port":443,"password":"pw","tls":{"enabled":true}})";
    // "h2" is written as type "http". The host is a list in this transport, so "a.test, b.test" is
    // split and trimmed into two entries.
    QTest::newRow("trojan over h2")
        << with(trojan, [](auto &n) { n.network = "h2"; n.path = "/h"; n.hostHeader = "a.test, b.test"; })
        << trojanHead + R"("transport":{"type":"http","path":"/h","host":["a.test","b.test"]},"tls":{"enabled":true,)" + sni + "}}";
    // With neither path nor host given, the transport consists of its type alone.
    QTest::newRow("trojan over http is the same transport")
        << with(trojan, [](auto &n) { n.network = "http"; n.serverName = "t.test"; })
        << trojanHead + R"("transport":{"type":"http"},"tls":{"enabled":true,"server_name":"t.test"}})";

    SingBoxBackend::NodeConfig ss = node(SingBoxBackend::Shadowsocks);
    ss.method = "2022-blake3-aes-128-gcm";
    ss.password = "AAECAwQFBgcICQoLDA0ODw==";
    ss.network = "ws"; // Shadowsocks has no v2ray transport
    // Method and password go through as given, and neither a transport nor a tls member follows
    // them.
    QTest::newRow("shadowsocks 2022, network ignored")
        << ss << R"({"type":"shadowsocks","tag":"proxy",)" + server + R"(,"method":"2022-blake3-aes-128-gcm","password":"AAECAwQFBgcICQoLDA0ODw=="})";

    SingBoxBackend::NodeConfig hy = node(SingBoxBackend::Hysteria2);
    hy.password = "pw";
    const QString hyHead = R"({"type":"hysteria2","tag":"proxy",)" + server + R"(,"password":"pw",)";
    QTest::newRow("hysteria2 obfs and bandwidth; no alpn or uTLS on QUIC")
        << with(hy, [](auto &n) { n.obfs = "salamander"; n.obfsPassword = "ob"; n.upMbps = 50; n.downMbps = 200;
                                  n.alpn = "h2"; n.fingerprint = "chrome"; })
        << hyHead + R"("obfs":{"type":"salamander","password":"ob"},"up_mbps":50,"down_mbps":200,"tls":{"enabled":true,)" + sni + "}}";
    // A password without a type is enough to imply salamander. The reverse, the type without a
    // password, is refused in nodeProblems.
    QTest::newRow("hysteria2 obfs password alone is salamander")
        << with(hy, [](auto &n) { n.obfsPassword = "ob"; })
        << hyHead + R"("obfs":{"type":"salamander","password":"ob"},"tls":{"enabled":true,)" + sni + "}}";

    SingBoxBackend::NodeConfig wg = node(SingBoxBackend::WireGuard);
    wg.server = "203.0.113.5";
    wg.port = 51820;
    wg.privateKey = "cHJpdmF0ZQ==";
    wg.publicKey = "cHVibGlj";
    const QString wgHead = R"({"type":"wireguard","tag":"proxy",)";
    // Stops inside the first peer, so each row that uses it has to close the peer, the peers array
    // and the endpoint with }]}.
    const QString wgKeys = R"("private_key":"cHJpdmF0ZQ==","peers":[{"address":"203.0.113.5","port":51820,"public_key":"cHVibGlj",)";
    // A bare IPv4 address stands for one host, which is /32 in prefix form.
    QTest::newRow("wireguard address without prefix gets /32")
        << with(wg, [](auto &n) { n.localAddress = "10.66.0.2"; })
        << wgHead + R"("address":["10.66.0.2/32"],)" + wgKeys + R"("allowed_ips":["0.0.0.0/0","::/0"]}]})";
    // A prefix that was given is kept, here /24. A missing one depends on the family: 32 for IPv4,
    // 128 for IPv6.
    QTest::newRow("wireguard several addresses, ipv6 gets /128")
        << with(wg, [](auto &n) { n.localAddress = "10.66.0.2/24, fd00::2"; })
        << wgHead + R"("address":["10.66.0.2/24","fd00::2/128"],)" + wgKeys + R"("allowed_ips":["0.0.0.0/0","::/0"]}]})";
    QTest::newRow("wireguard allowed ips, keepalive, reserved, mtu")
        << with(wg, [](auto &n) { n.localAddress = "10.66.0.2/32"; n.allowedIps = "10.0.0.0/8, 192.168.1.1";
                                  n.keepalive = 15; n.reserved = "1, 2,3"; n.mtu = 1280; })
        << wgHead + R"("address":["10.66.0.2/32"],"mtu":1280,)" + wgKeys
               + R"("allowed_ips":["10.0.0.0/8","192.168.1.1/32"],"persistent_keepalive_interval":15,"reserved":[1,2,3]}]})";
    // The port in the text wins over the port field: 51821 is written and not 443. The brackets
    // mark where the IPv6 address ends and are dropped.
    QTest::newRow("wireguard server given as the endpoint text")
        << with(wg, [](auto &n) { n.localAddress = "10.66.0.2/32"; n.server = "[2001:db8::7]:51821"; n.port = 443; })
        << wgHead + R"("address":["10.66.0.2/32"],"private_key":"cHJpdmF0ZQ==","peers":[{"address":"2001:db8::7","port":51821,)"
                    R"("public_key":"cHVibGlj","allowed_ips":["0.0.0.0/0","::/0"]}]})";
    // Without brackets a last colon says nothing about a port; splitting here would give port 7.
    // The whole text is the address, and the port field, 51820, is used.
    QTest::newRow("wireguard bare ipv6 server is not split")
        << with(wg, [](auto &n) { n.localAddress = "10.66.0.2/32"; n.server = "2001:db8::7"; })
        << wgHead + R"("address":["10.66.0.2/32"],"private_key":"cHJpdmF0ZQ==","peers":[{"address":"2001:db8::7","port":51820,)"
                    R"("public_key":"cHVibGlj","allowed_ips":["0.0.0.0/0","::/0"]}]})";
    // The same three bytes as in the comma form above, so both notations have to give the same
    // member.
    QTest::newRow("wireguard reserved as base64")
        << with(wg, [](auto &n) { n.localAddress = "10.66.0.2/32"; n.reserved = "AQID"; })
        << wgHead + R"("address":["10.66.0.2/32"],)" + wgKeys + R"("allowed_ips":["0.0.0.0/0","::/0"],"reserved":[1,2,3]}]})";
}

void TestConfigDocument::nodeDetails()
{
    QFETCH(SingBoxBackend::NodeConfig, node);
    QFETCH(QString, expected);
    SingBoxBackend backend;
    const QJsonObject doc = document(backend, node);
    // The WireGuard block is the first endpoint; for the other protocols the proxy is the first
    // outbound, ahead of "direct".
    const QJsonValue actual = node.protocol == SingBoxBackend::WireGuard ? doc.value("endpoints").toArray().at(0)
                                                                         : doc.value("outbounds").toArray().at(0);
    QCOMPARE(actual, parse(expected));
    // Ties the checker to the builder: a node whose document comes out right must not be refused
    // before the start.
    QCOMPARE(ProxyOutbound::problem(node), QString());
}

// problem() gives an empty text for a usable node, otherwise one message made of a fixed beginning
// and the field or value it is about.
void TestConfigDocument::nodeProblems_data()
{
    QTest::addColumn<SingBoxBackend::NodeConfig>("node");
    QTest::addColumn<QString>("problem");
    // Fills in the credentials of every protocol first, so the node is complete whichever one is
    // chosen and the row's change is the only reason for a problem.
    auto with = [](int protocol, auto change) {
        SingBoxBackend::NodeConfig n = node(protocol);
        n.uuid = "u";
        n.password = "pw";
        n.method = "aes-256-gcm";
        n.privateKey = "cHJpdmF0ZQ==";
        n.publicKey = "cHVibGlj";
        n.localAddress = "10.66.0.2";
        change(n);
        return n;
    };
    // Rows compare the full message, so wording and field names are fixed here. The name reported
    // is not always that of the member: server is reported as "host" and localAddress as
    // "address".
    const QString missing = QStringLiteral("节点缺少必要字段: ");
    const QString badAddress = QStringLiteral("节点地址无效: ");
    const QString invalid = QStringLiteral("节点字段无效: ");
    QTest::newRow("vmess ws is fine") << with(SingBoxBackend::VMess, [](auto &n) { n.network = "ws"; }) << QString();
    QTest::newRow("vmess without uuid") << with(SingBoxBackend::VMess, [](auto &n) { n.uuid.clear(); }) << missing + "uuid";
    // The value is trimmed before it is judged and quoted: " kcp " is reported as "kcp".
    QTest::newRow("vmess over kcp") << with(SingBoxBackend::VMess, [](auto &n) { n.network = " kcp "; })
                                    << QStringLiteral("不支持的传输方式: kcp");
    QTest::newRow("vless over xhttp") << with(SingBoxBackend::VLESS, [](auto &n) { n.network = "xhttp"; })
                                      << QStringLiteral("不支持的传输方式: xhttp");
    QTest::newRow("trojan over quic") << with(SingBoxBackend::Trojan, [](auto &n) { n.network = "quic"; })
                                      << QStringLiteral("不支持的传输方式: quic");
    // "tcp,udp" names no transport, but for Shadowsocks the field is not read as one, so the node
    // passes.
    QTest::newRow("shadowsocks network is not a transport")
        << with(SingBoxBackend::Shadowsocks, [](auto &n) { n.network = "tcp,udp"; }) << QString();
    QTest::newRow("shadowsocks without method") << with(SingBoxBackend::Shadowsocks, [](auto &n) { n.method.clear(); }) << missing + "method";
    QTest::newRow("trojan without password") << with(SingBoxBackend::Trojan, [](auto &n) { n.password.clear(); }) << missing + "password";
    QTest::newRow("no host") << with(SingBoxBackend::Hysteria2, [](auto &n) { n.server.clear(); }) << missing + "host";
    QTest::newRow("port out of range") << with(SingBoxBackend::VLESS, [](auto &n) { n.port = 70000; }) << invalid + "port";
    QTest::newRow("reality without a key") << with(SingBoxBackend::VLESS, [](auto &n) { n.tls = "reality"; })
                                           << missing + "realityPublicKey";
    // The password is set so that the unknown type is the only thing left to refuse.
    QTest::newRow("hysteria2 unknown obfs") << with(SingBoxBackend::Hysteria2, [](auto &n) { n.obfs = "brutal"; n.obfsPassword = "x"; })
                                            << invalid + "obfs";
    QTest::newRow("hysteria2 salamander without password")
        << with(SingBoxBackend::Hysteria2, [](auto &n) { n.obfs = "salamander"; }) << missing + "obfsPassword";
    QTest::newRow("wireguard bare address is fine") << with(SingBoxBackend::WireGuard, [](auto &) {}) << QString();
    QTest::newRow("wireguard without private key")
        << with(SingBoxBackend::WireGuard, [](auto &n) { n.privateKey.clear(); }) << missing + "privateKey";
    // Once trimmed, " , " holds no address at all, so the field counts as missing and not as
    // invalid.
    QTest::newRow("wireguard without address")
        << with(SingBoxBackend::WireGuard, [](auto &n) { n.localAddress = " , "; }) << missing + "address";
    QTest::newRow("wireguard octet out of range")
        << with(SingBoxBackend::WireGuard, [](auto &n) { n.localAddress = "10.66.0.300"; }) << badAddress + "10.66.0.300";
    QTest::newRow("wireguard short ipv4 form")
        << with(SingBoxBackend::WireGuard, [](auto &n) { n.localAddress = "10.66.0.2, 010.1.1.1/32"; })
        << badAddress + "10.66.0.2, 010.1.1.1/32";
    // An IPv6 prefix ends at 128, so 129 is one too many.
    QTest::newRow("wireguard prefix too long")
        << with(SingBoxBackend::WireGuard, [](auto &n) { n.localAddress = "fd00::2/129"; }) << badAddress + "fd00::2/129";
    QTest::newRow("wireguard allowed ips not addresses")
        << with(SingBoxBackend::WireGuard, [](auto &n) { n.allowedIps = "everything"; }) << badAddress + "everything";
    // The field has to hold exactly three bytes; the next row adds that each may be at most 255.
    QTest::newRow("wireguard two reserved bytes")
        << with(SingBoxBackend::WireGuard, [](auto &n) { n.reserved = "1,2"; }) << invalid + "reserved";
    QTest::newRow("wireguard reserved byte above 255")
        << with(SingBoxBackend::WireGuard, [](auto &n) { n.reserved = "1,2,256"; }) << invalid + "reserved";
    // The lower limit lies above 100 and no higher than 1280, which a row of nodeDetails accepts.
    QTest::newRow("wireguard mtu too small")
        << with(SingBoxBackend::WireGuard, [](auto &n) { n.mtu = 100; }) << invalid + "mtu";
}

void TestConfigDocument::nodeProblems()
{
    QFETCH(SingBoxBackend::NodeConfig, node);
    // QTEST compares the result with the current row's value in the named column.
    QTEST(ProxyOutbound::problem(node), "problem");
}

void TestConfigDocument::refusedNodeNeverReachesTheCore()
{
    // No core library beside the test: a node that passes the checks reaches
    // the start and fails there; a faulty one stops before with its reason.
    SingBoxBackend backend;
    // The premise of this test: with a library present the second start would not fail for lack of
    // one.
    QVERIFY(!backend.isAvailable());
    SingBoxBackend::NodeConfig n = node(SingBoxBackend::VMess);
    n.uuid = "u";
    n.network = "kcp";
    QSignalSpy errors(&backend, &VpnBackend::errorOccurred);
    backend.startWithNode(n, 0, QString(), "custom", "8.8.8.8");
    // The transport is the only change between the two starts, so a difference in the messages
    // comes from it.
    n.network = "ws";
    backend.startWithNode(n, 0, QString(), "custom", "8.8.8.8");
    // Nothing waits for the signals, so each start has to report its error before startWithNode()
    // returns, and only once.
    QCOMPARE(errors.size(), 2);
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("不支持的传输方式: kcp"));
    // The text of the second error is left open. It only has to differ from the first and must not
    // speak of the transport.
    QVERIFY(errors.at(1).at(0).toString() != errors.at(0).at(0).toString());
    QVERIFY(!errors.at(1).at(0).toString().contains(QLatin1String("传输")));
}

// files says which rule-set files the test creates, dnsRules whether the dns section must send the
// geosite names to the local server. DIR in the expected text is replaced by the temporary folder
// at run time.
void TestConfigDocument::route_data()
{
    QTest::addColumn<int>("splitMode");
    QTest::addColumn<QString>("routes");
    QTest::addColumn<QString>("dnsMode");
    QTest::addColumn<QString>("files"); // "", "none", "both", "geoip", "geosite"
    QTest::addColumn<QString>("expectedRules");
    QTest::addColumn<QString>("expectedRuleSet");
    QTest::addColumn<bool>("dnsRules");

    const QString hijack = R"({"action":"hijack-dns","port":53})";
    // The private and special ranges that go direct in both split modes, 1 and 2.
    const QString priv = R"({"ip_cidr":["10.0.0.0/8","172.16.0.0/12","192.168.0.0/16","127.0.0.0/8","169.254.0.0/16",)"
                         R"("192.0.0.0/24","224.0.0.0/4","240.0.0.0/4","::1/128","fc00::/7","fe80::/10"],"outbound":"direct"})";
    const QString site = R"({"rule_set":["geosite-cn"],"outbound":"direct"})";
    const QString ip = R"({"rule_set":["geoip-cn"],"outbound":"direct"})";
    const QString siteSet = R"({"type":"local","tag":"geosite-cn","format":"binary","path":"DIR/geosite-cn.srs"})";
    const QString ipSet = R"({"type":"local","tag":"geoip-cn","format":"binary","path":"DIR/geoip-cn.srs"})";

    // Mode 0 leaves only the DNS rule, even with ranges typed in and both files present.
    QTest::newRow("global") << 0 << "1.2.3.0/24" << "" << "both" << "[" + hijack + "]" << QString() << false;
    // With no split and no DNS handling there is no rule left, and the member is then absent
    // instead of an empty array.
    QTest::newRow("global, dns none: no rules") << 0 << "" << "none" << "both" << QString() << QString() << false;
    QTest::newRow("smart, no rule-set dir") << 1 << "" << "auto" << "" << "[" + hijack + "," + priv + "]" << QString() << false;
    QTest::newRow("smart, files missing") << 1 << "" << "auto" << "none" << "[" + hijack + "," + priv + "]" << QString() << false;
    QTest::newRow("smart, both files") << 1 << "9.9.9.0/24" << "auto" << "both"
        << "[" + hijack + "," + priv + "," + site + "," + ip + "]" << "[" + siteSet + "," + ipSet + "]" << true;
    // DNS mode "none" takes the hijack rule away, so the list starts with the private ranges. Only
    // the set whose file exists is named.
    QTest::newRow("smart, geoip only") << 1 << "" << "none" << "geoip"
        << "[" + priv + "," + ip + "]" << "[" + ipSet + "]" << false;
    // One file is enough for its own rule. The DNS rule comes with geosite-cn, the set it refers
    // to.
    QTest::newRow("smart, geosite only") << 1 << "" << "custom" << "geosite"
        << "[" + hijack + "," + priv + "," + site + "]" << "[" + siteSet + "]" << true;
    // Mode 2 goes by the typed ranges alone, although both files exist.
    QTest::newRow("custom ignores rule sets") << 2 << "1.2.3.0/24" << "" << "both"
        << "[" + hijack + "," + priv + R"(,{"ip_cidr":["1.2.3.0/24"],"outbound":"direct"}])" << QString() << false;
}

void TestConfigDocument::route()
{
    QFETCH(int, splitMode);
    QFETCH(QString, routes);
    QFETCH(QString, dnsMode);
    QFETCH(QString, files);
    QFETCH(QString, expectedRules);
    QFETCH(QString, expectedRuleSet);
    QFETCH(bool, dnsRules);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SingBoxBackend backend;
    // Keeps two cases apart: for the empty value the folder is never set, while "none" sets a
    // folder that has no files in it.
    if (!files.isEmpty())
        backend.setRuleSetDir(dir.path());
    // Creates an empty file, so the backend has to go by its existence and not by its content.
    auto touch = [&](const char *name) {
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    };
    if (files == "both" || files == "geoip")
        touch("geoip-cn.srs");
    if (files == "both" || files == "geosite")
        touch("geosite-cn.srs");

    const QJsonObject doc = document(backend, node(SingBoxBackend::VLESS), splitMode, routes, dnsMode);
    const QJsonObject route = doc.value("route").toObject();
    // Holds for every row: the split rules only take traffic out to "direct", and whatever matches
    // none of them goes to the proxy.
    QCOMPARE(route.value("final"), QJsonValue("proxy"));
    QCOMPARE(route.value("default_domain_resolver"), QJsonValue("dns-local"));
    if (expectedRules.isEmpty())
        QVERIFY(!route.contains("rules"));
    else
        QCOMPARE(route.value("rules"), parse(expectedRules));
    if (expectedRuleSet.isEmpty())
        QVERIFY(!route.contains("rule_set"));
    else
        QCOMPARE(route.value("rule_set"), parse(expectedRuleSet.replace("DIR", dir.path())));
    // The DNS side has to agree with the route: names in geosite-cn are sent direct, so the local
    // server resolves them. Otherwise no rules member may be there.
    const QJsonObject dns = doc.value("dns").toObject();
    if (dnsRules)
        QCOMPARE(dns.value("rules"), parse(R"([{"rule_set":["geosite-cn"],"server":"dns-local"}])"));
    else
        QVERIFY(!dns.contains("rules"));
}

void TestConfigDocument::lanSharingGuard_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("lan");
    QTest::addColumn<bool>("proxyOnly");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("guard");     // the first route rule; empty: none
    QTest::addColumn<QStringList>("signIn"); // inbounds that carry the users member

    // The machine's own addresses as the guard should list them: loopback first, then those passed
    // to setLocalAddresses() in the test, each as a single-host prefix.
    const QString local = R"(["127.0.0.0/8","::1/128","192.168.7.20/32","fe80::1/128"])";
    // Builds the expected rule, whose three parts must all hold: the connection came in through a
    // listed inbound, its source is not one of this machine's addresses (invert), and its target
    // is this machine. Such a connection is rejected. Other devices can thus use the proxy to go
    // out but not to reach services on the host itself.
    auto guard = [&](const QString &inbounds, const QString &extraTargets) {
        QString targets = local;
        targets.chop(1);
        targets += R"(,"0.0.0.0/32","::/128")" + extraTargets + "]";
        return R"({"type":"logical","mode":"and","action":"reject","rules":[{"inbound":)" + inbounds
            + R"(},{"source_ip_cidr":)" + local + R"(,"invert":true},{"ip_cidr":)" + targets
            + R"(,"domain":["localhost"],"domain_suffix":[".localhost"]}]})";
    };
    // Without sharing there is neither guard nor sign-in, even though a user name is set.
    QTest::newRow("not shared") << "proxy" << false << false << "lan" << QString() << QStringList();
    // The guard depends on sharing alone. With no user name the inbounds get no users member.
    QTest::newRow("proxy, shared") << "proxy" << true << false << QString()
        << guard(R"(["mixed-in","http-in","socks-in"])", QString()) << QStringList();
    QTest::newRow("proxy, shared with sign-in") << "proxy" << true << false << "lan"
        << guard(R"(["mixed-in","http-in","socks-in"])", QString()) << QStringList{"mixed-in", "http-in", "socks-in"};
    QTest::newRow("tunnel, shared") << "vpn" << true << false << "lan"
        << guard(R"(["http-in","socks-in"])", R"(,"10.0.0.2/32")") << QStringList{"http-in", "socks-in"};
    // In this mode mixed-in listens on loopback only, so the guard and the sign-in cover just the
    // two shared inbounds.
    QTest::newRow("proxy-only keeps its own inbound local") << "proxy" << true << true << "lan"
        << guard(R"(["http-in","socks-in"])", QString()) << QStringList{"http-in", "socks-in"};
}

void TestConfigDocument::lanSharingGuard()
{
    QFETCH(QString, mode);
    QFETCH(bool, lan);
    QFETCH(bool, proxyOnly);
    QFETCH(QString, user);
    QFETCH(QString, guard);
    QFETCH(QStringList, signIn);
    if (proxyOnly)
        qputenv("TARN_PROXY_ONLY", "");
    SingBoxBackend backend;
    backend.setTunnelMode(mode);
    backend.setProxyPorts(22307, 22308, lan);
    // The quote and the colon show that the password is carried as JSON data, escaped and in one
    // piece.
    backend.setLanAuth(user, QStringLiteral("pa\"ss:1"));
    backend.setLocalAddresses({"192.168.7.20", "fe80::1%eth0", "not an address"});
    // Split mode 1 puts further rules into the route, so the guard's place among them can be
    // checked.
    const QJsonObject doc = document(backend, node(SingBoxBackend::Trojan), 1);
    const QJsonArray rules = doc.value("route").toObject().value("rules").toArray();
    if (guard.isEmpty()) {
        QCOMPARE(rules.first().toObject().value("action").toString(), QStringLiteral("hijack-dns"));
    } else {
        QCOMPARE(rules.first(), parse(guard));
        // Whatever else the route says comes after the guard, unchanged.
        QCOMPARE(rules.at(1).toObject().value("action").toString(), QStringLiteral("hijack-dns"));
    }
    // Collects the tags of all inbounds that ask for a sign-in, in document order, so one too many
    // fails the comparison below just as a missing one does.
    QStringList withUsers;
    for (const QJsonValue &v : doc.value("inbounds").toArray()) {
        const QJsonObject inbound = v.toObject();
        if (!inbound.contains("users"))
            continue;
        withUsers << inbound.value("tag").toString();
        QCOMPARE(inbound.value("users"),
                 QJsonValue(QJsonArray{QJsonObject{{"username", "lan"}, {"password", "pa\"ss:1"}}}));
    }
    QCOMPARE(withUsers, signIn);
}

void TestConfigDocument::dns_data()
{
    QTest::addColumn<QString>("dnsMode");
    QTest::addColumn<QString>("customDns");
    QTest::addColumn<QString>("remote"); // empty: no remote server at all

    // "none" wins over a custom address: no remote server is written.
    QTest::newRow("none") << "none" << "1.1.1.1" << QString();
    QTest::newRow("empty mode counts as not none") << "" << "" << "8.8.8.8";
    QTest::newRow("other mode ignores custom") << "auto" << "1.1.1.1" << "8.8.8.8";
    QTest::newRow("custom address") << "custom" << "9.9.9.9" << "9.9.9.9";
    // Spaces and tabs around the address are trimmed before it is judged.
    QTest::newRow("custom address with spaces") << "custom" << "  1.0.0.1\t" << "1.0.0.1";
    QTest::newRow("custom ipv6") << "custom" << "2001:db8::53" << "2001:db8::53";
    // Only the host of a URL is used. Scheme, port and path are dropped, as are the brackets
    // around an IPv6 address in the next row, and the server is still written as type udp.
    QTest::newRow("custom url") << "custom" << "https://1.1.1.1/dns-query" << "1.1.1.1";
    QTest::newRow("custom url ipv6") << "custom" << "tls://[2001:db8::1]:853" << "2001:db8::1";
    // The custom server has to be an address. A host name, from a URL or typed plainly, falls back
    // to 8.8.8.8.
    QTest::newRow("custom url with host name") << "custom" << "https://dns.example.test/dns-query" << "8.8.8.8";
    QTest::newRow("custom host name") << "custom" << "dns.example.test" << "8.8.8.8";
    // Short and octal IPv4 forms parse as addresses in some libraries but the engine
    // would take them for host names.
    QTest::newRow("custom single number") << "custom" << "1" << "8.8.8.8";
    QTest::newRow("custom short dotted") << "custom" << "1.1" << "8.8.8.8";
    QTest::newRow("custom leading zero") << "custom" << "010.1.1.1" << "8.8.8.8";
    QTest::newRow("custom hex octet") << "custom" << "0x7f.0.0.1" << "8.8.8.8";
    QTest::newRow("custom blank") << "custom" << "   " << "8.8.8.8";
    QTest::newRow("mode is case sensitive") << "Custom" << "9.9.9.9" << "8.8.8.8";
}

void TestConfigDocument::dns()
{
    QFETCH(QString, dnsMode);
    QFETCH(QString, customDns);
    QFETCH(QString, remote);
    SingBoxBackend backend;
    const QJsonObject dns = document(backend, node(SingBoxBackend::Trojan), 0, QString(), dnsMode, customDns).value("dns").toObject();
    // The same in every mode and without a detour, whereas the remote server is reached through
    // the proxy.
    const QString local = R"({"type":"udp","tag":"dns-local","server":"223.5.5.5"})";
    if (remote.isEmpty()) {
        // Compares the whole object, so "final" has to be absent as well when there is no remote
        // server for it to name.
        QCOMPARE(QJsonValue(dns), parse(R"({"strategy":"ipv4_only","servers":[)" + local + "]}"));
    } else {
        QCOMPARE(QJsonValue(dns), parse(R"({"strategy":"ipv4_only","final":"dns-remote","servers":[)" + local
                                        + R"(,{"type":"udp","tag":"dns-remote","server":")" + remote + R"(","detour":"proxy"}]})"));
    }
}

void TestConfigDocument::splitRules_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("routes");
    QTest::addColumn<QString>("second"); // the custom rule's ip_cidr, or empty for none

    QTest::newRow("smart ignores custom text") << 1 << "1.2.3.0/24" << QString();
    // A mode outside 0 to 2, above or below, gives the private ranges and nothing from the text.
    QTest::newRow("out of range is like smart") << 3 << "1.2.3.0/24" << QString();
    QTest::newRow("negative is like smart") << -1 << "1.2.3.0/24" << QString();
    // Commas and line feeds both separate, and a run of them leaves no empty entries.
    QTest::newRow("custom, comma and line feeds") << 2 << "1.2.3.0/24,\n\n5.6.0.0/16" << R"(["1.2.3.0/24","5.6.0.0/16"])";
    QTest::newRow("custom, spaces only") << 2 << "  \n " << QString();
    // The engine refuses a range with white space around it, so pieces are trimmed.
    QTest::newRow("custom, comma and space") << 2 << "1.2.3.0/24, 5.6.0.0/16" << R"(["1.2.3.0/24","5.6.0.0/16"])";
    // Only the line feed splits here; the carriage return is white space left on the piece and
    // goes with the trimming.
    QTest::newRow("custom, crlf lines") << 2 << "1.2.3.0/24\r\n5.6.0.0/16\r\n" << R"(["1.2.3.0/24","5.6.0.0/16"])";
    QTest::newRow("custom, separators only") << 2 << ",\n," << QString();
    QTest::newRow("custom, blank pieces") << 2 << "1.2.3.4, ,\n \t\n" << R"(["1.2.3.4"])";
    // ... and anything the engine cannot parse as a range is left out.
    QTest::newRow("custom, only the strict forms kept") << 2
        << "example.com,1.2.3.4,10/8,127.1,01.2.3.4/8,1.2.3.0/33,1.2.3.0/024,2001:db8::/32,fe80::1%eth0,::ffff:1.2.3.4/96,1.2.3.0/24/8,::/0"
        << R"(["1.2.3.4","2001:db8::/32","::ffff:1.2.3.4/96","::/0"])";
    // When every piece is dropped the custom rule goes too, so no rule with an empty ip_cidr list
    // is written.
    QTest::newRow("custom, nothing valid") << 2 << "example.com\nfoo" << QString();
}

void TestConfigDocument::splitRules()
{
    QFETCH(int, mode);
    QFETCH(QString, routes);
    QFETCH(QString, second);

    // Checked in every row with that row's text, so mode 0 has to ignore whatever was typed.
    QCOMPARE(SingBoxBackend::splitRulesJson(0, routes), QStringLiteral("[]"));

    const QString text = SingBoxBackend::splitRulesJson(mode, routes);
    const QJsonArray rules = QJsonDocument::fromJson(text.toUtf8()).array();
    // Without the count an extra rule would go unnoticed, since only the first two are looked at
    // below.
    QCOMPARE(rules.size(), second.isEmpty() ? 1 : 2);
    // The private ranges come first in every mode tested here, ahead of the custom rule.
    QCOMPARE(rules.at(0), parse(R"({"ip_cidr":["10.0.0.0/8","172.16.0.0/12","192.168.0.0/16","127.0.0.0/8","169.254.0.0/16",)"
                                R"("192.0.0.0/24","224.0.0.0/4","240.0.0.0/4","::1/128","fc00::/7","fe80::/10"],"outbound":"direct"})"));
    if (!second.isEmpty())
        QCOMPARE(rules.at(1), parse(R"({"ip_cidr":)" + second + R"(,"outbound":"direct"})"));
}

// Creates only a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestConfigDocument)
#include "tst_configdocument.moc"
