// The host driving the real core library: every proxy protocol against the
// loopback demo servers, traffic through the "http-in" inbound, then stop.
// Runs in a private network namespace, since the inbounds use fixed ports.
#include "backends/singboxbackend.h"
#include "platform/systemproxy.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <sched.h>
#include <unistd.h>

namespace {

// Set by main() before the application object exists; while it is false, initTestCase skips
// everything.
bool g_isolated = false;

// One HTTP request through a proxy (or straight to a server when proxyPort is 0).
QByteArray httpGet(quint16 port, const QByteArray &url, const QByteArray &path)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // An empty result stands for "no connection" as well as "no answer". The check after stop() in
    // protocols() relies on that.
    if (!socket.waitForConnected(3000))
        return QByteArray();
    socket.write("GET " + url + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray reply;
    // "Connection: close" lets the other end finish the reply by hanging up, which ends this loop.
    // Bytes that came together with the hang-up are picked up by the last readAll().
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
        reply += socket.readAll();
    return reply + socket.readAll();
}

// The kernel picks the port, and the probe gives it up again on return. It is free but not
// reserved, so the caller should use it soon.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

} // namespace

class TestRealCore : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void protocols_data();
    void protocols();
    void refusedDocument();

private:
    // Asks the demo server how often it has served a protocol; -1 if the answer is missing or does
    // not name it.
    int count(const QString &protocol);

    QProcess m_server;
    QJsonArray m_nodes;
    QByteArray m_countersUrl;
    quint16 m_httpPort = 0;
};

// Puts the core library beside the test program, starts the demo server and reads its one-line
// JSON greeting, which supplies the nodes and the address of the counters.
void TestRealCore::initTestCase()
{
    if (!g_isolated)
        QSKIP("needs root for a private network namespace (the core's inbounds use fixed ports)");
    const QString build = qEnvironmentVariable("LANTU_BUILD_DIR");
    const QString core = build + "/bin/libsingbox.so";
    const QString testServer = QStringLiteral(LANTU_TESTSERVER);
    if (!QFile::exists(core) || !QFile::exists(testServer))
        QSKIP("the core library or the demo server program is not built");
    const QString target = QCoreApplication::applicationDirPath() + "/libsingbox.so";
    // QFile::copy never overwrites, so a library left by an earlier run has to go first.
    QFile::remove(target);
    QVERIFY(QFile::copy(core, target));

    m_httpPort = freePort();
    m_server.setProcessChannelMode(QProcess::SeparateChannels);
    // Kept out of the way so that the first line on stdout is the greeting and log output cannot
    // mix with it.
    m_server.setStandardErrorFile(QProcess::nullDevice());
    m_server.start(testServer, {"-http", "127.0.0.1:" + QString::number(m_httpPort)});
    QVERIFY(m_server.waitForStarted(5000));
    // The condition does the work: it reads until a full line is there. If the server exits or is
    // silent for 20 seconds, the loop ends too, and the empty node list fails the check below.
    while (!m_server.canReadLine() && m_server.waitForReadyRead(20000)) {
    }
    const QJsonObject hello = QJsonDocument::fromJson(m_server.readLine()).object();
    m_nodes = hello.value("nodes").toArray();
    m_countersUrl = hello.value("counters").toString().toUtf8();
    QVERIFY(!m_nodes.isEmpty());
}

void TestRealCore::cleanupTestCase()
{
    if (m_server.state() != QProcess::NotRunning) {
        // The end of its input is the server's signal to quit; it is killed if it has not done so
        // within five seconds.
        m_server.closeWriteChannel();
        if (!m_server.waitForFinished(5000)) {
            m_server.kill();
            m_server.waitForFinished(1000);
        }
    }
}

int TestRealCore::count(const QString &protocol)
{
    const QUrl url(QString::fromUtf8(m_countersUrl));
    const QByteArray reply = httpGet(quint16(url.port()), QByteArray(), "/counts");
    // Skips the headers and the four bytes of the blank line. For an empty reply indexOf gives -1,
    // mid(3) of nothing is empty, and the result is -1.
    const QByteArray body = reply.mid(reply.indexOf("\r\n\r\n") + 4);
    return QJsonDocument::fromJson(body).object().value(protocol).toInt(-1);
}

void TestRealCore::protocols_data()
{
    // The name is matched against the greeting's nodes and the counters; the number is what the
    // backend is given as its protocol.
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<int>("engine");
    QTest::newRow("shadowsocks") << "shadowsocks" << int(SingBoxBackend::Shadowsocks);
    QTest::newRow("vmess") << "vmess" << int(SingBoxBackend::VMess);
    QTest::newRow("vless") << "vless" << int(SingBoxBackend::VLESS);
    QTest::newRow("trojan") << "trojan" << int(SingBoxBackend::Trojan);
    QTest::newRow("hysteria2") << "hysteria2" << int(SingBoxBackend::Hysteria2);
}

void TestRealCore::protocols()
{
    QFETCH(QString, protocol);
    QFETCH(int, engine);

    QJsonObject record;
    // There is no break, so the last node with a matching protocol is used.
    for (const QJsonValue &v : m_nodes) {
        if (v.toObject().value("protocol").toString() == protocol)
            record = v.toObject();
    }
    if (record.isEmpty())
        QSKIP("the demo server does not carry this protocol");

    SingBoxBackend::NodeConfig node;
    node.protocol = engine;
    node.server = record.value("host").toString();
    node.port = record.value("port").toInt();
    node.uuid = record.value("uuid").toString();
    node.password = record.value("password").toString();
    node.method = record.value("method").toString();
    node.security = record.value("security").toString();
    node.tls = record.value("tls").toString();
    node.serverName = record.value("serverName").toString();
    node.insecure = record.value("insecure").toBool();

    SingBoxBackend backend;
    QVERIFY2(backend.isAvailable(), qUtf8Printable(backend.loadError()));
    const quint16 httpIn = freePort();
    backend.setTunnelMode("proxy");
    backend.setProxyPorts(httpIn, 0, false);
    // The spies are attached before the start, so a signal sent from within startWithNode is
    // caught as well.
    QSignalSpy started(&backend, &SingBoxBackend::started);
    QSignalSpy failed(&backend, &SingBoxBackend::errorOccurred);
    QSignalSpy stopped(&backend, &SingBoxBackend::stopped);

    const int before = count(protocol);
    backend.startWithNode(node, 0, QString(), "none", QString());
    QTRY_VERIFY_WITH_TIMEOUT(!started.isEmpty() || !failed.isEmpty(), 10000);
    // The message may be evaluated even when the check passes, so the condition keeps at(0) away
    // from an empty list.
    QVERIFY2(failed.isEmpty(), failed.isEmpty() ? "" : qUtf8Printable(failed.at(0).at(0).toString()));
    QCOMPARE(started.count(), 1);
    QCOMPARE(SystemProxy::readServer(), "127.0.0.1:" + QString::number(httpIn));

    long long rx = -1, tx = -1;
    QCOMPARE(backend.queryStatus(QString(), rx, tx), 1);
    const QByteArray reply = httpGet(httpIn, "http://127.0.0.1:" + QByteArray::number(m_httpPort), "/through-" + protocol.toUtf8());
    QVERIFY2(reply.contains("lantu-testserver /through-" + protocol.toUtf8()), reply.constData());
    // The reply alone would not show which way it came. Exactly one more on this protocol's
    // counter shows that the request went through the protocol and was not sent directly.
    QCOMPARE(count(protocol), before + 1);

    backend.stop(QString());
    // Checked without waiting: stop() has to emit stopped before it returns, and the status and
    // the system proxy must have changed by then too.
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(backend.queryStatus(QString(), rx, tx), 0);
    QCOMPARE(SystemProxy::readServer(), QString());
    QVERIFY(httpGet(httpIn, "http://127.0.0.1:" + QByteArray::number(m_httpPort), "/after-stop").isEmpty());
}

void TestRealCore::refusedDocument()
{
    SingBoxBackend backend;
    QSignalSpy failed(&backend, &SingBoxBackend::errorOccurred);
    backend.startWithJson(R"({"outbounds":[{"type":"no-such-type","tag":"proxy"}]})");
    // No waiting here either; the refusal has to be reported from within startWithJson.
    QCOMPARE(failed.count(), 1);
    // The real core checks the document before it is started.
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("核心拒绝了该节点的配置，详情见日志"));
}

int main(int argc, char **argv)
{
    // Before any thread exists: a network namespace of our own, loopback only.
    if (geteuid() == 0 && unshare(CLONE_NEWNET) == 0)
        g_isolated = QProcess::execute("ip", {"link", "set", "lo", "up"}) == 0;
    // Backend and gsettings processes inherit these variables, so the proxy settings end up in a
    // keyfile under a temporary home and the user's own stay untouched. They must be set before
    // the application starts.
    QTemporaryDir home;
    qputenv("GSETTINGS_BACKEND", "keyfile");
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    QCoreApplication app(argc, argv);
    TestRealCore test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_realcore.moc"
