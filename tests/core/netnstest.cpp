// Smart routing and the system tunnel, inside network namespaces this suite
// creates (as root), so no packet leaves the machine. The outer suite builds
// the namespaces and runs this same program inside them in an inner role
// (LANTU_CORE_NETNS_ROLE), whose exit status it checks.

#include "coretestsupport.h"

#include <QDir>
#include <QDnsLookup>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using namespace CoreTest;

namespace {

// Checks which way traffic leaves the engine, by proxy rules and by system tunnel. main() picks a
// class from the role variable: without one, NetnsTest builds the namespaces and starts this
// executable again inside them through runInside(). SmartRoutingInside keeps engine, test server
// and web server in a single namespace and reads the server's counters directly. For the tunnel,
// the outer process starts the test server in a second namespace and hands its node record to
// TunnelInside as JSON. The inner role checks the replies, and the outer one then reads the
// server's log to learn which path they took.
const char kRole[] = "LANTU_CORE_NETNS_ROLE";
const char kNode[] = "LANTU_CORE_NETNS_NODE";

// Addresses that exist only inside the namespaces. 1.0.1.1 lies in the CN
// rule set; 198.51.100.0/24 and 192.0.2.0/24 are documentation ranges, in no
// country and not private; 223.5.5.5 is the client's local resolver, answered
// here by the test server.
const char kCnAddress[] = "1.0.1.1";
const char kForeignAddress[] = "198.51.100.7";
const char kLocalDns[] = "223.5.5.5";
const char kServerLink[] = "192.0.2.1";
const char kClientLink[] = "192.0.2.2";
const char kOutsideHost[] = "198.51.100.10";
const int kOutsidePort = 8080;
// The remote resolver the tunnel test configures, on the server side, and an
// address no host has: a query sent there only gets an answer when the tunnel
// hijacks it.
const char kRemoteDns[] = "198.51.100.53";
const char kNowhereDns[] = "198.51.100.99";
const char kOutsideName[] = "service.example";

// Waits without running the event loop, so it suits commands that need no answer from this
// process. True means a normal exit with status 0. The output is filled in on failure too, and the
// command must not be empty.
bool run(const QStringList &command, QString *output = nullptr, int timeoutMs = 10000)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QStringList args = command;
    p.start(args.takeFirst(), args);
    const bool finished = p.waitForStarted(5000) && p.waitForFinished(timeoutMs);
    if (!finished)
        p.kill();
    if (output)
        *output = QString::fromUtf8(p.readAll());
    return finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Logs the command and what it printed when it fails, because a QVERIFY around the call would show
// only the expression.
bool ip(const QStringList &args)
{
    QString out;
    if (run(QStringList{"ip"} + args, &out))
        return true;
    qWarning("ip %s: %s", qUtf8Printable(args.join(' ')), qUtf8Printable(out));
    return false;
}

// Inner roles share the backend set-up.
struct Client {
    QTemporaryDir home;
    // Null until init() has run. It is deleted by the parent passed to init(), not by this struct.
    SingBoxBackend *backend = nullptr;
    int httpPort = 0;
    int socksPort = 0;

    // The environment is changed before the backend is constructed. XDG_CONFIG_HOME is set as well
    // as HOME because a value inherited from the user's session would otherwise take precedence
    // over the directory under the temporary home. On false the backend still exists, so callers
    // can read loadError() from it.
    bool init(QObject *parent)
    {
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
        qputenv("GSETTINGS_BACKEND", "keyfile");
        qunsetenv("TARN_PROXY_ONLY");
        backend = new SingBoxBackend(parent);
        return backend->isAvailable();
    }
    // Returns an empty string on success and an error text otherwise. Callers pass split 1 for
    // smart routing and 0 for global. Each call picks new ports, so a proxy() value obtained
    // before a reconnect is out of date.
    QString connect(const SingBoxBackend::NodeConfig &node, const QString &mode, int split, const QString &ruleDir,
                    const QString &remoteDns = QStringLiteral("8.8.8.8"))
    {
        httpPort = freePort();
        do {
            socksPort = freePort();
        } while (socksPort == httpPort);
        backend->setTunnelMode(mode);
        backend->setProxyPorts(httpPort, socksPort, false);
        backend->setRuleSetDir(ruleDir);
        // Attached before the start, so a signal emitted inside startWithNode() is counted.
        QSignalSpy started(backend, &VpnBackend::started);
        QSignalSpy failed(backend, &VpnBackend::errorOccurred);
        backend->startWithNode(node, split, QString(), "custom", remoteDns);
        // The wait's result can be ignored, since the lines below decide from the spies: after a
        // timeout both are empty and the text is "not started".
        QTest::qWaitFor([&] { return !started.isEmpty() || !failed.isEmpty(); }, 10000);
        if (!failed.isEmpty())
            return failed.first().first().toString();
        return started.size() == 1 ? QString() : QStringLiteral("not started");
    }
    QNetworkProxy proxy() const { return QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", quint16(httpPort)); }
};

} // namespace

// Runs inside a namespace with only lo, holding every address it talks to.
class SmartRoutingInside : public QObject
{
    Q_OBJECT
private slots:
    // Every request should succeed whichever way it goes, so the reply alone can't show the route.
    // The test server's vmess count can: it rises by one for a request sent through the server and
    // stays put for a direct one.
    void directDestinationsBypassTheServer()
    {
        Client client;
        QVERIFY2(client.init(this), qUtf8Printable(client.backend->loadError()));
        TestServer server;
        // The test server doubles as the local resolver on port 53, at an address that the outer
        // suite has put on lo.
        QVERIFY2(server.start({"-protocols", "vmess", "-dns", QStringLiteral("%1:53").arg(kLocalDns),
                               "-dns-record", QStringLiteral("something.cn=%1").arg(kForeignAddress)}),
                 qUtf8Printable(server.error()));
        EchoHttpServer web;
        // Listening on every address lets one server play all the destinations; its reply names
        // the address that was reached.
        QVERIFY(web.listen(QHostAddress::AnyIPv4));
        QTemporaryDir rules;
        for (const char *f : {"geoip-cn.srs", "geosite-cn.srs"})
            QVERIFY(QFile::copy(assetPath(f), rules.filePath(f)));
        const auto node = nodeFromRecord(server.node("vmess"));
        auto at = [&](const QString &host, const QString &path) {
            return QStringLiteral("http://%1:%2%3").arg(host).arg(web.port()).arg(path);
        };

        QString error = client.connect(node, "proxy", 1, rules.path());
        QVERIFY2(error.isEmpty(), qUtf8Printable(error));
        // reachedAt is the address the web server should report, which for a name shows how it was
        // resolved.
        struct Case {
            QString host;
            bool viaServer;
            QString reachedAt;
        };
        // The last case isolates the domain rule. Its name resolves to the foreign address, which
        // goes through the server in the first case, so a direct connection can only be due to the
        // name.
        const QList<Case> cases = {
            {kForeignAddress, true, kForeignAddress},
            {kCnAddress, false, kCnAddress},          // CN address rule set
            {"127.0.0.1", false, "127.0.0.1"},         // private-address rule
            {"www.something.cn", false, kForeignAddress}, // CN domain rule set, resolved locally
        };
        for (const Case &c : cases) {
            // Read anew for each case, because the count accumulates. Starting from 0, it should
            // be 1 after the first case and still 1 after the other three.
            const int before = server.counts().value("vmess");
            const Reply r = get(at(c.host, "/smart"), client.proxy());
            QVERIFY2(r.ok, qUtf8Printable(c.host + ": " + r.error));
            QCOMPARE(r.body, QByteArray("hello /smart from ") + c.reachedAt.toUtf8());
            QVERIFY2(server.counts().value("vmess") == before + (c.viaServer ? 1 : 0), qUtf8Printable(c.host));
        }

        // Global routing sends the same CN address through the server.
        client.backend->stop(QString());
        // Only the split value differs from the first connection, so the changed route for the CN
        // address comes from the mode and not from the node or the rules.
        error = client.connect(node, "proxy", 0, rules.path());
        QVERIFY2(error.isEmpty(), qUtf8Printable(error));
        const int before = server.counts().value("vmess");
        QVERIFY(get(at(kCnAddress, "/global"), client.proxy()).ok);
        QCOMPARE(server.counts().value("vmess"), before + 1);
        client.backend->stop(QString());
    }
};

// Runs inside the client namespace; the server namespace lies beyond the veth.
class TunnelInside : public QObject
{
    Q_OBJECT
private slots:
    // The order matters: one request and one DNS lookup while the tunnel is up, then stop(), then
    // the same request again. The outer suite relies on exactly one of the two requests passing
    // through the server.
    void plainRequestTravelsThroughTheTunnel()
    {
        Client client;
        QVERIFY2(client.init(this), qUtf8Printable(client.backend->loadError()));
        const QJsonObject record = QJsonDocument::fromJson(qgetenv(kNode)).object();
        // A missing variable or invalid JSON parses to an empty object, which is caught here
        // before it becomes a node without settings.
        QVERIFY(!record.isEmpty());
        const QString target = QStringLiteral("http://%1:%2/tunnel").arg(kOutsideHost).arg(kOutsidePort);
        // Rules out any application proxy, so only the system's routes can carry the request into
        // the tunnel.
        const QNetworkProxy none(QNetworkProxy::NoProxy);

        const QString error = client.connect(nodeFromRecord(record), "vpn", 0, QString(), kRemoteDns);
        QVERIFY2(error.isEmpty(), qUtf8Printable(error));
        // The reply would read the same without a tunnel, because the client's default route also
        // leads to the server namespace. systemTunnel() settles which path was used by counting
        // log lines.
        const Reply through = get(target, none);
        QVERIFY2(through.ok, qUtf8Printable(through.error));
        QCOMPARE(through.body, QByteArray("lantu-testserver /tunnel"));

        // DNS to any server is hijacked and answered by the remote resolver
        // through the proxy.
        QDnsLookup lookup(QDnsLookup::A, kOutsideName, QHostAddress(kNowhereDns));
        QSignalSpy done(&lookup, &QDnsLookup::finished);
        lookup.lookup();
        QVERIFY(done.wait(10000));
        QCOMPARE(lookup.error(), QDnsLookup::NoError);
        // The expected address is the record that the outer suite gave the test server for this
        // name. value(0) yields a null address if the answer was empty, so the comparison fails
        // cleanly.
        QCOMPARE(lookup.hostAddressRecords().value(0).value(), QHostAddress(kOutsideHost));

        QSignalSpy stopped(client.backend, &VpnBackend::stopped);
        client.backend->stop(QString());
        // Checked without waiting, so this requires stop() to have emitted the signal by the time
        // it returns.
        QCOMPARE(stopped.size(), 1);
        // The routes are gone with the engine: the plain request goes direct again.
        const Reply direct = get(target, none);
        // Success shows that normal routing works again. That the request stayed away from the
        // server is checked by the outer count, which must remain at 1.
        QVERIFY2(direct.ok, qUtf8Printable(direct.error));
    }
};

// Outer role, and the only one that creates or deletes namespaces.
class NetnsTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void smartRouting();
    void systemTunnel_data();
    void systemTunnel();
    void cleanup();

private:
    bool addNamespace(const QString &name);
    QString runInside(const QString &ns, const QByteArray &role, const QByteArray &node = {});
    QStringList m_namespaces;
};

// A skip here skips all the test functions, so a run without root or without ip ends with no
// failures.
void NetnsTest::initTestCase()
{
    if (geteuid() != 0)
        QSKIP("needs root: creates network namespaces");
    if (QStandardPaths::findExecutable("ip").isEmpty())
        QSKIP("needs the ip program (iproute2)");
}

// Runs after each data row as well as each function. The tunnel rows build their names from the
// same pid, so the second row can create its namespaces only once the first row's are gone.
// Deleting a namespace takes its veth end with it.
void NetnsTest::cleanup()
{
    for (const QString &ns : std::as_const(m_namespaces))
        ip({"netns", "del", ns});
    m_namespaces.clear();
}

// The name is recorded before lo is brought up, so cleanup() also covers a failure in that last
// step. A new namespace starts with lo down.
bool NetnsTest::addNamespace(const QString &name)
{
    if (!ip({"netns", "add", name}))
        return false;
    m_namespaces << name;
    return ip({"-n", name, "link", "set", "lo", "up"});
}

// Returns an empty string when the inner program exits with 0, and otherwise its merged output,
// which becomes the caller's failure message. On a failed start or after 120 s the child is killed
// and a fixed text is returned. The wait blocks this process, which is harmless to the tunnel's
// test server because that runs as a separate process.
QString NetnsTest::runInside(const QString &ns, const QByteArray &role, const QByteArray &node)
{
    QProcess inner;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kRole, QString::fromLatin1(role));
    if (!node.isEmpty())
        env.insert(kNode, QString::fromUtf8(node));
    inner.setProcessEnvironment(env);
    inner.setProcessChannelMode(QProcess::MergedChannels);
    inner.start("ip", {"netns", "exec", ns, QCoreApplication::applicationFilePath()});
    if (!inner.waitForStarted(5000) || !inner.waitForFinished(120000)) {
        inner.kill();
        return QStringLiteral("inner run did not finish");
    }
    const QString output = QString::fromUtf8(inner.readAll());
    if (inner.exitStatus() != QProcess::NormalExit || inner.exitCode() != 0)
        return output;
    return QString();
}

void NetnsTest::smartRouting()
{
    const QString ns = QStringLiteral("lantu-core-%1-sm").arg(getpid());
    QVERIFY(addNamespace(ns));
    // With these addresses on lo as /32, the namespace treats them as its own, and connections to
    // them loop back without any route to elsewhere.
    for (const char *a : {kCnAddress, kForeignAddress, kLocalDns})
        QVERIFY(ip({"-n", ns, "addr", "add", QStringLiteral("%1/32").arg(a), "dev", "lo"}));
    const QString failure = runInside(ns, "smart");
    QVERIFY2(failure.isEmpty(), qUtf8Printable(failure));
}

void NetnsTest::systemTunnel_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::newRow("vmess") << QStringLiteral("vmess");
    QTest::newRow("wireguard") << QStringLiteral("wireguard");
}

void NetnsTest::systemTunnel()
{
    QFETCH(QString, protocol);
    const QString client = QStringLiteral("lantu-core-%1-tc").arg(getpid());
    const QString server = QStringLiteral("lantu-core-%1-ts").arg(getpid());
    const QString clientLink = QStringLiteral("lc%1c").arg(getpid());
    const QString serverLink = QStringLiteral("lc%1s").arg(getpid());
    QVERIFY(addNamespace(client));
    QVERIFY(addNamespace(server));
    QVERIFY(ip({"link", "add", clientLink, "netns", client, "type", "veth", "peer", "name", serverLink, "netns", server}));
    QVERIFY(ip({"-n", client, "addr", "add", QStringLiteral("%1/24").arg(kClientLink), "dev", clientLink}));
    QVERIFY(ip({"-n", server, "addr", "add", QStringLiteral("%1/24").arg(kServerLink), "dev", serverLink}));
    // Linux accepts packets for any of its local addresses on whichever interface they arrive, so
    // these are reachable over the veth although they sit on lo.
    for (const char *a : {kOutsideHost, kRemoteDns})
        QVERIFY(ip({"-n", server, "addr", "add", QStringLiteral("%1/32").arg(a), "dev", "lo"}));
    QVERIFY(ip({"-n", client, "link", "set", clientLink, "up"}));
    QVERIFY(ip({"-n", server, "link", "set", serverLink, "up"}));
    // Has to follow the link being brought up: until then the client has no connected route to the
    // gateway, and the kernel would refuse this one.
    QVERIFY(ip({"-n", client, "route", "add", "default", "via", kServerLink}));

    // Started before the inner run, because the node record handed to the client comes from the
    // running server. The second argument is the command prefix that places it in the server
    // namespace.
    TestServer proxy;
    QVERIFY2(proxy.start({"-host", kServerLink, "-protocols", protocol, "-http",
                          QStringLiteral("%1:%2").arg(kOutsideHost).arg(kOutsidePort), "-dns",
                          QStringLiteral("%1:53").arg(kRemoteDns), "-dns-record",
                          QStringLiteral("%1=%2").arg(kOutsideName, kOutsideHost)},
                         {"ip", "netns", "exec", server}),
             qUtf8Printable(proxy.error()));
    const QByteArray node = QJsonDocument(proxy.node(protocol)).toJson(QJsonDocument::Compact);
    const QString failure = runInside(client, "tunnel", node);
    QVERIFY2(failure.isEmpty(), qUtf8Printable(failure));

    // One request went through the tunnel and the server; the one after stop did not.
    const QString destination = QStringLiteral("to %1:%2").arg(kOutsideHost).arg(kOutsidePort);
    int viaServer = 0;
    for (const QString &line : proxy.acceptedLog())
        viaServer += line.endsWith(destination) ? 1 : 0;
    QCOMPARE(viaServer, 1);
}

// An unset or unknown role falls through to the outer suite.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    const QByteArray role = qgetenv(kRole);
    if (role == "smart") {
        SmartRoutingInside inner;
        return QTest::qExec(&inner, argc, argv);
    }
    if (role == "tunnel") {
        TunnelInside inner;
        return QTest::qExec(&inner, argc, argv);
    }
    NetnsTest outer;
    return QTest::qExec(&outer, argc, argv);
}

#include "netnstest.moc"
