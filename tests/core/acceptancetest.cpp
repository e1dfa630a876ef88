// Every document the client's builder can write must be accepted by the real
// engine: decoded by its own decoder and the engine constructed (not started,
// so tunnel documents create no device).

#include "coretestsupport.h"

#include "backends/proxyoutbound.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace CoreTest;

namespace {

// One generated document with its readable label. The position in m_cases is also the number in
// the file name, so case 12 lives in doc12.json.
struct Case {
    QString name;
    QString document;
};

// Nine plain nodes that initTestCase crosses with each mode, routing and DNS choice. Each one
// added here costs 168 documents: 4 modes times 42, which is 6 DNS choices for split 0, 12 for
// split 1 (with and without rules) and 24 for split 2 (four route texts).
QList<SingBoxBackend::NodeConfig> sampleNodes()
{
    // The id comes from the protocol alone, so copies such as vmessTls share it with their source.
    // The labels stay distinct because they carry the list index.
    auto node = [](int protocol) {
        SingBoxBackend::NodeConfig n;
        n.id = QStringLiteral("n%1").arg(protocol);
        n.name = QStringLiteral("节点");
        n.protocol = protocol;
        n.server = QStringLiteral("proxy.example.net");
        n.port = 443;
        return n;
    };
    QList<SingBoxBackend::NodeConfig> list;
    auto wg = node(SingBoxBackend::WireGuard);
    wg.server = QStringLiteral("198.51.100.20");
    wg.port = 51820;
    wg.privateKey = QStringLiteral("aGBhlL4pj42zrSDnsJAflG9jc32eoMFfiRYcmH9ze47=");
    wg.publicKey = QStringLiteral("d29ybGQgaGVsbG8gd29ybGQgaGVsbG8gd29ybGQgaGU=");
    wg.localAddress = QStringLiteral("10.8.0.2/32");
    list << wg;
    auto vmess = node(SingBoxBackend::VMess);
    vmess.uuid = QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b30811");
    list << vmess; // empty security: the builder writes "auto"
    // Copying keeps the uuid and the server, so this case differs from the one before only in
    // cipher and TLS.
    auto vmessTls = vmess;
    vmessTls.security = QStringLiteral("aes-128-gcm");
    vmessTls.tls = QStringLiteral("tls");
    vmessTls.serverName = QStringLiteral("proxy.example.net");
    list << vmessTls;
    auto vless = node(SingBoxBackend::VLESS);
    vless.uuid = vmess.uuid;
    // TLS without a server name, together with insecure, unlike the VMess and Trojan samples that
    // name one.
    vless.tls = QStringLiteral("tls");
    vless.insecure = true;
    list << vless;
    auto trojan = node(SingBoxBackend::Trojan);
    trojan.password = QStringLiteral("secret");
    trojan.tls = QStringLiteral("tls");
    trojan.serverName = QStringLiteral("proxy.example.net");
    list << trojan;
    auto ss = node(SingBoxBackend::Shadowsocks);
    ss.method = QStringLiteral("aes-256-gcm");
    ss.password = QStringLiteral("secret");
    ss.tls = QStringLiteral("none");
    list << ss;
    auto ss2022 = ss;
    // The 2022 methods take a base64 key of fixed length instead of a free password: 16 bytes for
    // aes-128, hence a different value from the plain Shadowsocks node.
    ss2022.method = QStringLiteral("2022-blake3-aes-128-gcm");
    ss2022.password = QStringLiteral("AAECAwQFBgcICQoLDA0ODw==");
    list << ss2022;
    auto hy2 = node(SingBoxBackend::Hysteria2);
    hy2.password = QStringLiteral("secret");
    list << hy2; // no server name: the builder uses the server
    auto hy2Tls = hy2;
    hy2Tls.tls = QStringLiteral("tls");
    hy2Tls.serverName = QStringLiteral("proxy.example.net");
    hy2Tls.insecure = true;
    list << hy2Tls;
    return list;
}

// Nodes with the transport, TLS and protocol details; each is checked in every
// tunnel mode with one routing and DNS choice, as those do not meet the node.
QList<SingBoxBackend::NodeConfig> detailNodes()
{
    QList<SingBoxBackend::NodeConfig> list;
    // Fills the fields shared by all protocols, then lets the callback override them before the
    // node is appended. The id uses the list size before the append, so the first node is d0 and
    // each id is unique.
    auto node = [&list](int protocol, auto change) {
        SingBoxBackend::NodeConfig n;
        n.id = QStringLiteral("d%1").arg(list.size());
        n.protocol = protocol;
        n.server = QStringLiteral("proxy.example.net");
        n.port = 443;
        n.uuid = QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b30811");
        n.password = QStringLiteral("secret");
        change(n);
        list << n;
    };
    using B = SingBoxBackend;
    // The path carries a query string, so the builder gets more than a bare path here.
    node(B::VMess, [](auto &n) { n.network = "ws"; n.path = "/ray?ed=2048"; n.hostHeader = "cdn.example.net"; });
    node(B::VMess, [](auto &n) { n.network = "grpc"; n.serviceName = "Tunnel"; n.tls = "tls"; n.alpn = "h2"; });
    // Two hosts in one comma-separated field, where the other transports here give at most one.
    node(B::VMess, [](auto &n) { n.network = "h2"; n.path = "/h2"; n.hostHeader = "a.example.net,b.example.net"; n.tls = "tls"; });
    node(B::VLESS, [](auto &n) { n.network = "httpupgrade"; n.path = "/up"; n.hostHeader = "cdn.example.net"; });
    node(B::VLESS, [](auto &n) {
        n.tls = "reality"; n.serverName = "www.example.com"; n.flow = "xtls-rprx-vision";
        n.realityPublicKey = "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0"; n.realityShortId = "0123abcd"; });
    node(B::VLESS, [](auto &n) { n.network = "ws"; n.tls = "tls"; n.fingerprint = "randomized"; n.alpn = "http/1.1"; });
    node(B::Trojan, [](auto &n) { n.network = "http"; n.path = "/t"; }); // no tls member: TLS anyway
    node(B::Trojan, [](auto &n) { n.server = "203.0.113.9"; n.fingerprint = "firefox"; n.insecure = true; });
    // This method and the chacha20 one below need a 32-byte key, twice the length used with
    // aes-128 in sampleNodes.
    node(B::Shadowsocks, [](auto &n) { n.method = "2022-blake3-aes-256-gcm"; n.password = "AAUIAtANDqtOTPzRFC1OWrPPAwXKESOQNOeeKrhjHt1="; });
    node(B::Shadowsocks, [](auto &n) { n.method = "2022-blake3-chacha20-poly1305"; n.password = "AAUIAtANDqtOTPzRFC1OWrPPAwXKESOQNOeeKrhjHt1="; });
    node(B::Hysteria2, [](auto &n) { n.obfs = "salamander"; n.obfsPassword = "ob"; n.upMbps = 50; n.downMbps = 200; });
    node(B::WireGuard, [](auto &n) {
        n.server = "198.51.100.20"; n.port = 51820;
        n.privateKey = "aGBhlL4pj42zrSDnsJAflG9jc32eoMFfiRYcmH9ze47=";
        n.publicKey = "d29ybGQgaGVsbG8gd29ybGQgaGVsbG8gd29ybGQgaGU=";
        // Addresses come without a prefix length and with a space after the comma, mixing IPv4 and
        // IPv6; allowedIps mixes a network with a bare address.
        n.localAddress = "10.66.0.2, fd00::2"; n.allowedIps = "10.0.0.0/8, 192.168.1.1";
        n.keepalive = 25; n.reserved = "1,2,3"; n.mtu = 1280; });
    node(B::WireGuard, [](auto &n) {
        // The server text holds a bracketed IPv6 address with its own port, 51821, while n.port
        // keeps the 443 set by the helper. The reserved value below is one unbroken string, not
        // the number list used above.
        n.server = "[2001:db8::7]:51821";
        n.privateKey = "aGBhlL4pj42zrSDnsJAflG9jc32eoMFfiRYcmH9ze47=";
        n.publicKey = "d29ybGQgaGVsbG8gd29ybGQgaGVsbG8gd29ybGQgaGU=";
        n.localAddress = "10.66.0.2"; n.reserved = "AQID"; });
    return list;
}

// Looks the enumerator's name up through Qt's meta-object. An unknown value gives an empty string,
// which affects only the label.
QString protocolName(int protocol)
{
    return QString::fromLatin1(QMetaEnum::fromType<SingBoxBackend::Protocol>().valueToKey(protocol));
}

} // namespace

// initTestCase does the costly work once: it writes all documents, runs the checker over them in
// one process and stores the verdicts. engineAccepts then only looks its verdict up, so each
// document is still reported as its own row.
class AcceptanceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void engineAccepts_data();
    void engineAccepts();

private:
    // Holds the rule sets and documents, and deletes them when the test object is destroyed, so
    // the paths stay valid for the whole run.
    QTemporaryDir m_dir;
    QList<Case> m_cases;
    QHash<QString, QString> m_results; // file name -> "" (accepted) or the engine's error
};

// Qt Test runs this before engineAccepts_data and skips the tests if it fails, so the rows can
// rely on m_cases and m_results being complete.
void AcceptanceTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(QFile::exists(toolPath("lantu-configcheck")));
    const QString ruleDir = m_dir.filePath("rules");
    QVERIFY(QDir().mkpath(ruleDir));
    for (const char *f : {"geoip-cn.srs", "geosite-cn.srs"})
        QVERIFY(QFile::copy(assetPath(f), ruleDir + '/' + f));

    // The "tun" and "proxy-only" entries share the tunnel value "vpn" and differ only in the
    // TARN_PROXY_ONLY environment variable.
    struct Mode {
        const char *name;
        const char *tunnel;
        bool proxyOnly;
        bool lan;
    };
    const Mode modes[] = {{"tun", "vpn", false, false},
                          {"proxy", "proxy", false, false},
                          {"proxy-lan", "proxy", false, true},
                          {"proxy-only", "vpn", true, false}};
    struct Dns {
        const char *name;
        const char *mode;
        const char *server;
    };
    const Dns dnsModes[] = {{"custom", "custom", "8.8.8.8"},
                            {"custom-url", "custom", "https://1.1.1.1/dns-query"},
                            {"custom-ipv6", "custom", " 2001:4860:4860::8888 "},
                            {"custom-hostname", "custom", "dns.example.net"},
                            {"none", "none", ""},
                            {"empty", "", ""}};
    // Custom routes as users type them: clean, with spaces, with CRLF, with typos.
    const QList<QPair<QString, QString>> customRoutes = {
        {"clean", QStringLiteral("203.0.113.0/24,198.51.100.0/24\n\n2001:db8::/32\n")},
        {"spaces", QStringLiteral("203.0.113.0/24, 198.51.100.0/24 ,  2001:db8::/32")},
        {"crlf", QStringLiteral("203.0.113.0/24\r\n198.51.100.7\r\n")},
        {"typos", QStringLiteral("203.0.113.7,example.com,10.0.0.0/33,1.2.3,fe80::1%eth0")},
    };

    SingBoxBackend backend;
    const QList<SingBoxBackend::NodeConfig> nodes = sampleNodes();
    QStringList files;
    // Returns a bool because QVERIFY cannot be used here: on failure it does a plain return, which
    // would leave only the lambda. The caller checks the result instead.
    auto addCase = [&](const QString &name, const QString &document) {
        const QString file = m_dir.filePath(QStringLiteral("doc%1.json").arg(m_cases.size()));
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly))
            return false;
        out.write(document.toUtf8());
        files << file;
        m_cases << Case{name, document};
        return true;
    };
    for (int n = 0; n < nodes.size(); ++n) {
        for (const Mode &mode : modes) {
            // The variable belongs to the process and outlasts the iteration, so the other modes
            // must clear it explicitly or they would inherit it from proxy-only.
            if (mode.proxyOnly)
                qputenv("TARN_PROXY_ONLY", "1");
            else
                qunsetenv("TARN_PROXY_ONLY");
            backend.setTunnelMode(QString::fromLatin1(mode.tunnel));
            backend.setProxyPorts(22307, 22308, mode.lan);
            for (int split = 0; split <= 2; ++split) {
                // Smart routing with and without the rule-set files.
                for (const QString &rules : split == 1 ? QStringList{ruleDir, QString()} : QStringList{ruleDir}) {
                    backend.setRuleSetDir(rules);
                    for (int r = 0; r < (split == 2 ? customRoutes.size() : 1); ++r)
                    for (const Dns &dns : dnsModes) {
                        Case c;
                        // A label reads like "WireGuard#0 tun split2-crlf dns-none", or
                        // "split1-norules" when the rule directory is empty.
                        c.name = QStringLiteral("%1#%2 %3 split%4%5 dns-%6")
                                     .arg(protocolName(nodes[n].protocol))
                                     .arg(n)
                                     .arg(QString::fromLatin1(mode.name))
                                     .arg(split)
                                     .arg(rules.isEmpty() ? QStringLiteral("-norules")
                                          : split == 2  ? QLatin1Char('-') + customRoutes[r].first
                                                        : QString())
                                     .arg(QString::fromLatin1(dns.name));
                        c.document = backend.buildConfigJson(nodes[n], split, customRoutes[r].second,
                                                             QString::fromLatin1(dns.mode),
                                                             QString::fromLatin1(dns.server));
                        // The number is taken before the case is appended, which keeps file number
                        // and list index equal; engineAccepts rebuilds the path from that index.
                        const QString file = m_dir.filePath(QStringLiteral("doc%1.json").arg(m_cases.size()));
                        QFile out(file);
                        QVERIFY(out.open(QIODevice::WriteOnly));
                        out.write(c.document.toUtf8());
                        files << file;
                        m_cases << c;
                    }
                }
            }
        }
    }
    backend.setRuleSetDir(ruleDir);
    const QList<SingBoxBackend::NodeConfig> details = detailNodes();
    for (int n = 0; n < details.size(); ++n) {
        // Checks the sample itself first, so a node that ProxyOutbound reports a problem with
        // fails here with that message and not later as an engine error.
        QVERIFY2(ProxyOutbound::problem(details[n]).isEmpty(), qUtf8Printable(ProxyOutbound::problem(details[n])));
        for (const Mode &mode : modes) {
            if (mode.proxyOnly)
                qputenv("TARN_PROXY_ONLY", "1");
            else
                qunsetenv("TARN_PROXY_ONLY");
            backend.setTunnelMode(QString::fromLatin1(mode.tunnel));
            backend.setProxyPorts(22307, 22308, mode.lan);
            QVERIFY(addCase(QStringLiteral("%1 detail#%2 %3").arg(protocolName(details[n].protocol)).arg(n).arg(QString::fromLatin1(mode.name)),
                            backend.buildConfigJson(details[n], 1, QString(), QStringLiteral("custom"), QStringLiteral("8.8.8.8"))));
        }
    }
    // Cleared before the checker starts, since a child process inherits this environment.
    qunsetenv("TARN_PROXY_ONLY");

    QProcess check;
    check.start(toolPath("lantu-configcheck"), files);
    // The two minutes cover the whole batch of more than 1500 documents, not a single one. This
    // also fails if the tool could not be started.
    QVERIFY(check.waitForFinished(120000));
    // Each result line is tab-separated: status, document path, then the error text. Lines with
    // fewer than two fields, such as the empty piece after the last newline, are skipped.
    for (const QByteArray &line : check.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split('\t');
        if (parts.size() >= 2)
            m_results.insert(QString::fromUtf8(parts[1]), parts[0] == "ok" ? QString() : QString::fromUtf8(parts.value(2)));
    }
    // A document without a result would read as an empty error in engineAccepts and so pass.
    // Comparing the counts catches that, for instance when the checker stops halfway.
    QCOMPARE(m_results.size(), files.size());
}

// Rows carry only the index; the document and its path are found from it.
void AcceptanceTest::engineAccepts_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < m_cases.size(); ++i)
        QTest::newRow(qUtf8Printable(m_cases[i].name)) << i;
}

void AcceptanceTest::engineAccepts()
{
    QFETCH(int, index);
    // The key must match the path exactly as it was passed to the checker and printed back.
    const QString error = m_results.value(m_dir.filePath(QStringLiteral("doc%1.json").arg(index)));
    // The failure message includes the whole document, because the temporary directory is gone
    // after the run.
    QVERIFY2(error.isEmpty(), qUtf8Printable(error + QLatin1String("\n") + m_cases[index].document));
}

// Creates a QCoreApplication without a GUI, so the test needs no display.
QTEST_GUILESS_MAIN(AcceptanceTest)
#include "acceptancetest.moc"
