// Traffic through the client's core host and the real core library, to
// loopback servers of every protocol run by the same engine in another
// process (lantu-testserver).

#include "coretestsupport.h"

#include "controller/healthprobe.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace CoreTest;

namespace {
// Every protocol, then the kinds services hand out that only our own servers
// speak here: gRPC, HTTP upgrade, REALITY with vision, Shadowsocks 2022,
// Hysteria2 obfuscation, a uTLS fingerprint on a Trojan node without "tls".
const QStringList kKinds = {"shadowsocks", "vmess", "vless", "trojan", "hysteria2", "wireguard",
                            "vmess-grpc", "vless-httpupgrade", "vless-reality", "shadowsocks-2022",
                            "hysteria2-obfs", "trojan-utls"};
} // namespace

class TrafficTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void everyProtocolCarriesTraffic_data();
    void everyProtocolCarriesTraffic();
    void refusedDocumentIsReported_data();
    void refusedDocumentIsReported();
    void engineThatCannotStartIsReported();
    void deadServerFailsRequestsWhileCoreKeepsServing();
    void roundTripTellsWhetherTheNodeAnswers_data();
    void roundTripTellsWhetherTheNodeAnswers();

private:
    // Starts the backend in local-proxy mode; false with the reason in m_error.
    bool connectNode(const SingBoxBackend::NodeConfig &node, int splitMode = 0);
    QString url(const QString &path, const QString &host = QStringLiteral("127.0.0.1")) const
    {
        return QStringLiteral("http://%1:%2%3").arg(host).arg(m_web.port()).arg(path);
    }
    QNetworkProxy httpProxy() const { return QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", quint16(m_httpPort)); }
    QNetworkProxy socksProxy() const { return QNetworkProxy(QNetworkProxy::Socks5Proxy, "127.0.0.1", quint16(m_socksPort)); }

    QTemporaryDir m_home;
    SingBoxBackend *m_backend = nullptr;
    TestServer m_servers;
    EchoHttpServer m_web;
    int m_httpPort = 0;
    int m_socksPort = 0;
    QString m_error;
};

void TrafficTest::initTestCase()
{
    // Proxy mode sets the desktop proxy: keep it in a throw-away home.
    QVERIFY(m_home.isValid());
    qputenv("HOME", m_home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", m_home.filePath("config").toUtf8());
    qputenv("GSETTINGS_BACKEND", "keyfile");
    qunsetenv("TARN_PROXY_ONLY");

    m_backend = new SingBoxBackend(this);
    QVERIFY2(m_backend->isAvailable(), qUtf8Printable(m_backend->loadError()));
    QVERIFY2(m_servers.start({"-protocols", kKinds.join(QLatin1Char(','))}), qUtf8Printable(m_servers.error()));
    QVERIFY(m_web.listen(QHostAddress::LocalHost));
}

void TrafficTest::cleanup()
{
    m_backend->stop(QString());
}

bool TrafficTest::connectNode(const SingBoxBackend::NodeConfig &node, int splitMode)
{
    m_httpPort = freePort();
    do {
        m_socksPort = freePort();
    } while (m_socksPort == m_httpPort);
    m_backend->setTunnelMode("proxy");
    m_backend->setProxyPorts(m_httpPort, m_socksPort, false);
    QSignalSpy started(m_backend, &VpnBackend::started);
    QSignalSpy failed(m_backend, &VpnBackend::errorOccurred);
    QTcpServer probe;
    if (probe.listen(QHostAddress::LocalHost, 1080)) {
        probe.close();
        m_backend->startWithNode(node, splitMode, QString(), "custom", "8.8.8.8");
    } else {
        // Another program holds the fixed mixed-in port: same document, other port.
        QJsonObject doc = QJsonDocument::fromJson(
                              m_backend->buildConfigJson(node, splitMode, QString(), "custom", "8.8.8.8").toUtf8())
                              .object();
        QJsonArray inbounds = doc.value("inbounds").toArray();
        QJsonObject first = inbounds.at(0).toObject();
        first.insert("listen_port", freePort());
        inbounds.replace(0, first);
        doc.insert("inbounds", inbounds);
        m_backend->startWithJson(QString::fromUtf8(QJsonDocument(doc).toJson(QJsonDocument::Compact)));
    }
    QTest::qWaitFor([&] { return !started.isEmpty() || !failed.isEmpty(); }, 10000);
    if (!failed.isEmpty()) {
        m_error = failed.first().first().toString();
        return false;
    }
    if (started.size() != 1) {
        m_error = QStringLiteral("started emitted %1 times").arg(started.size());
        return false;
    }
    return true;
}

void TrafficTest::everyProtocolCarriesTraffic_data()
{
    QTest::addColumn<QString>("protocol");
    for (const QString &kind : kKinds)
        QTest::newRow(qPrintable(kind)) << kind;
}

void TrafficTest::everyProtocolCarriesTraffic()
{
    QFETCH(QString, protocol);
    const QJsonObject record = m_servers.node(protocol);
    QVERIFY2(!record.isEmpty(), "the test server does not serve this protocol");
    const int before = m_servers.counts().value(protocol);

    QVERIFY2(connectNode(nodeFromRecord(record)), qUtf8Printable(m_error));
    long long rx = -1, tx = -1;
    QCOMPARE(m_backend->queryStatus(QString(), rx, tx), 1);

    const QString host = m_servers.loopbackFor(protocol);
    // The engine's HTTP-upgrade server sometimes drops the first bytes a client sends
    // right after its 101 answer: net/http's background read has already buffered them
    // when the server takes the connection over, and it discards that buffer. That is the
    // demo server's side, not the client's, so that kind gets one more try.
    const int tries = protocol == QLatin1String("vless-httpupgrade") ? 2 : 1;
    const auto fetch = [&](const QString &path, const QNetworkProxy &proxy) {
        Reply reply;
        for (int i = 0; i < tries && !reply.ok; ++i)
            reply = get(url(path, host), proxy);
        return reply;
    };
    const Reply viaHttp = fetch("/" + protocol + "/http", httpProxy());
    QVERIFY2(viaHttp.ok, qUtf8Printable(viaHttp.error));
    QCOMPARE(viaHttp.body, QByteArray("hello /" + protocol.toUtf8() + "/http from 127.0.0.1"));
    const Reply viaSocks = fetch("/" + protocol + "/socks", socksProxy());
    QVERIFY2(viaSocks.ok, qUtf8Printable(viaSocks.error));
    QCOMPARE(viaSocks.body, QByteArray("hello /" + protocol.toUtf8() + "/socks from 127.0.0.1"));
    // Both requests went through the protocol's server, not around it.
    QVERIFY(m_servers.counts().value(protocol) >= before + 2);

    QSignalSpy stopped(m_backend, &VpnBackend::stopped);
    m_backend->stop(QString());
    QCOMPARE(stopped.size(), 1);
    QCOMPARE(m_backend->queryStatus(QString(), rx, tx), 0);
    QVERIFY(!canConnect(QHostAddress::LocalHost, m_httpPort));
    QVERIFY(!canConnect(QHostAddress::LocalHost, m_socksPort));
}

void TrafficTest::refusedDocumentIsReported_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<QString>("shown");
    const QString refused = QStringLiteral("核心拒绝了该节点的配置，详情见日志");
    QTest::newRow("not json") << QStringLiteral("{\"inbounds\":") << refused;
    QTest::newRow("empty") << QString() << refused;
    QTest::newRow("unknown inbound type") << QStringLiteral("{\"inbounds\":[{\"type\":\"nosuch\",\"tag\":\"x\"}]}") << refused;
    SingBoxBackend::NodeConfig node;
    node.protocol = SingBoxBackend::Shadowsocks;
    node.server = "127.0.0.1";
    node.port = 9;
    node.method = "rot13";
    node.password = "x";
    m_backend->setTunnelMode("proxy");
    QTest::newRow("unknown cipher from the builder") << m_backend->buildConfigJson(node, 0, QString(), "none", QString())
                                                     << QStringLiteral("节点的加密方式无效");
    SingBoxBackend::NodeConfig wg;
    wg.protocol = SingBoxBackend::WireGuard;
    wg.server = "127.0.0.1";
    wg.port = 9;
    wg.privateKey = "short";
    wg.publicKey = "short";
    wg.localAddress = "10.66.0.2";
    QTest::newRow("wireguard key from the builder") << m_backend->buildConfigJson(wg, 0, QString(), "none", QString())
                                                    << QStringLiteral("节点密钥无效");
}

void TrafficTest::refusedDocumentIsReported()
{
    QFETCH(QString, document);
    QFETCH(QString, shown);
    QSignalSpy started(m_backend, &VpnBackend::started);
    QSignalSpy failed(m_backend, &VpnBackend::errorOccurred);
    m_backend->startWithJson(document);
    QCOMPARE(started.size(), 0);
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().first().toString(), shown);
    long long rx = 0, tx = 0;
    QCOMPARE(m_backend->queryStatus(QString(), rx, tx), 0);
}

void TrafficTest::engineThatCannotStartIsReported()
{
    // Accepted, but the HTTP port is taken, so the engine fails while starting.
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    SingBoxBackend::NodeConfig node = nodeFromRecord(m_servers.node("vmess"));
    m_backend->setTunnelMode("proxy");
    m_backend->setProxyPorts(taken.serverPort(), freePort(), false);
    QSignalSpy started(m_backend, &VpnBackend::started);
    QSignalSpy failed(m_backend, &VpnBackend::errorOccurred);
    m_backend->startWithNode(node, 0, QString(), "custom", "8.8.8.8");
    QTRY_VERIFY_WITH_TIMEOUT(!started.isEmpty() || !failed.isEmpty(), 10000);
    QCOMPARE(started.size(), 0);
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().first().toString(), QStringLiteral("sing-box 启动失败，请检查节点或权限"));
}

void TrafficTest::deadServerFailsRequestsWhileCoreKeepsServing()
{
    // A server of its own, so killing it leaves the shared one alone; the
    // secret and port let it come back accepting the same node.
    const QStringList args = {"-protocols", "vmess", "-secret", "comeback",
                              "-ports", QStringLiteral("vmess=%1").arg(freePort())};
    TestServer server;
    QVERIFY2(server.start(args), qUtf8Printable(server.error()));
    const QJsonObject record = server.node("vmess");
    QVERIFY2(connectNode(nodeFromRecord(record)), qUtf8Printable(m_error));
    QSignalSpy failed(m_backend, &VpnBackend::errorOccurred);
    QSignalSpy stopped(m_backend, &VpnBackend::stopped);

    QVERIFY(get(url("/before"), httpProxy()).ok);
    server.kill();
    const Reply down = get(url("/down"), httpProxy(), 5000);
    QVERIFY2(!down.ok, down.body.constData());
    long long rx = 0, tx = 0;
    QCOMPARE(m_backend->queryStatus(QString(), rx, tx), 1);

    QVERIFY2(server.start(args), qUtf8Printable(server.error()));
    QCOMPARE(server.node("vmess"), record);
    const Reply back = get(url("/back"), socksProxy());
    QVERIFY2(back.ok, qUtf8Printable(back.error));
    QCOMPARE(back.body, QByteArray("hello /back from 127.0.0.1"));
    QCOMPARE(m_backend->queryStatus(QString(), rx, tx), 1);
    QCOMPARE(failed.size(), 0);
    QCOMPARE(stopped.size(), 0);
}

void TrafficTest::roundTripTellsWhetherTheNodeAnswers_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QJsonObject>("changes"); // members replaced in the server's node record
    QTest::addColumn<bool>("answered");
    QTest::newRow("self-signed certificate accepted with insecure") << "trojan" << QJsonObject{} << true;
    QTest::newRow("self-signed certificate without insecure") << "trojan" << QJsonObject{{"insecure", false}} << false;
    QTest::newRow("wrong password") << "trojan" << QJsonObject{{"password", "not-the-password"}} << false;
    QTest::newRow("REALITY with another server's key")
        << "vless-reality" << QJsonObject{{"realityPublicKey", "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0"}} << false;
    QTest::newRow("HTTP upgrade without the Host the server wants")
        << "vless-httpupgrade" << QJsonObject{{"hostHeader", ""}} << false;
    QTest::newRow("Hysteria2 without the obfuscation password") << "hysteria2-obfs" << QJsonObject{{"obfsPassword", "other"}} << false;
    // WireGuard with the forms services hand out: no prefix, its own allowed
    // range, keepalive and MTU.
    QTest::newRow("WireGuard address without prefix")
        << "wireguard" << QJsonObject{{"allowedIps", "0.0.0.0/0"}, {"keepalive", 10}, {"mtu", 1380}} << true;
}

void TrafficTest::roundTripTellsWhetherTheNodeAnswers()
{
    QFETCH(QString, kind);
    QFETCH(QJsonObject, changes);
    QFETCH(bool, answered);
    QJsonObject record = m_servers.node(kind);
    QVERIFY(!record.isEmpty());
    for (auto it = changes.begin(); it != changes.end(); ++it)
        record.insert(it.key(), it.value());
    SingBoxBackend::NodeConfig node = nodeFromRecord(record);
    if (kind == QLatin1String("wireguard")) {
        node.localAddress = node.localAddress.section(QLatin1Char('/'), 0, 0);
        QVERIFY(!node.localAddress.contains(QLatin1Char('/')));
        node.allowedIps = record.value("allowedIps").toString();
        node.keepalive = record.value("keepalive").toInt();
        node.mtu = record.value("mtu").toInt();
    }
    // The core runs whatever the node does: only a request shows the fault.
    QVERIFY2(connectNode(node), qUtf8Printable(m_error));

    HealthProbe probe;
    QSignalSpy finished(&probe, &HealthProbe::finished);
    // A node that should answer gets longer than the client's 5 s: a WireGuard handshake
    // whose first initiation is lost is only retried after 5 s, and that is not the fault
    // looked for here.
    const int timeoutMs = answered ? 15000 : 5000;
    probe.start(QUrl(url("/health", m_servers.loopbackFor(kind))), httpProxy(), timeoutMs);
    QVERIFY(finished.wait(timeoutMs + 5000));
    QCOMPARE(finished.first().at(0).toBool(), answered);
    if (!answered)
        QVERIFY(!finished.first().at(1).toString().isEmpty());
    long long rx = 0, tx = 0;
    QCOMPARE(m_backend->queryStatus(QString(), rx, tx), 1);
}

QTEST_GUILESS_MAIN(TrafficTest)
#include "traffictest.moc"
