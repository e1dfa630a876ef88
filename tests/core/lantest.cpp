// LAN sharing against the real engine, in two network namespaces this suite
// creates (as root): the client's, where the engine runs with the shared
// proxy, and a neighbour's beyond a veth pair. The neighbour may use the
// proxy to go out, never to reach the client machine itself. Like the other
// namespace suites, the same program runs inside in an inner role.

#include "coretestsupport.h"

#include <QJsonDocument>
#include <QNetworkProxy>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <unistd.h>

using namespace CoreTest;

namespace {

// Checks a shared proxy from both sides by running one executable in three roles. With no role
// set, main() runs LanTest, which builds the namespaces and starts the program again in the client
// one. There ClientInside starts the engine and two web servers, then launches NeighbourInside in
// the other namespace once for each proxy port. Settings travel down as environment variables;
// verdicts come back as an exit status, with the child's output as the failure text. ClientInside
// also compares its servers' request counts, so the result doesn't rest on the neighbour's view
// alone.
const char kRole[] = "LANTU_CORE_LAN_ROLE";
const char kPeerNs[] = "LANTU_CORE_LAN_PEER";
const char kProxy[] = "LANTU_CORE_LAN_PROXY";       // host:port of the shared proxy
const char kCredentials[] = "LANTU_CORE_LAN_AUTH";  // user:password, or empty
const char kTargets[] = "LANTU_CORE_LAN_TARGETS";   // URLs the neighbour must not reach
// LanTest gives both ends a /24 prefix, so each side has a connected route to the other and no
// further routes are added.
const char kClientLink[] = "10.213.9.2";
const char kNeighbourLink[] = "10.213.9.1";

// Returns true only for a normal exit with status 0; a failed start, a timeout, a crash and a
// non-zero status all give false. The command must hold at least the program name. When output is
// given it receives stdout and stderr together, on failure too, so callers can show it as the
// reason.
bool run(const QStringList &command, QString *output = nullptr, int timeoutMs = 60000,
         const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    QStringList args = command;
    // start() takes the list by const reference, so it sees args with the program name already
    // removed, whichever argument is evaluated first.
    p.start(args.takeFirst(), args);
    // The event loop keeps running meanwhile: this process's own servers must
    // answer whatever the other one sends through the proxy.
    const bool finished = p.waitForStarted(5000)
        && QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, timeoutMs);
    if (!finished)
        p.kill();
    if (output)
        *output = QString::fromUtf8(p.readAll());
    return finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Splits both strings at the first colon. Credentials "lan:a:b" give user "lan" and password
// "a:b", so a password may contain colons but a user name may not. Empty credentials leave the
// proxy without a user.
QNetworkProxy proxyFor(const QString &hostPort, const QString &credentials)
{
    QNetworkProxy proxy(QNetworkProxy::HttpProxy, hostPort.section(':', 0, 0), quint16(hostPort.section(':', 1).toInt()));
    if (!credentials.isEmpty()) {
        proxy.setUser(credentials.section(':', 0, 0));
        proxy.setPassword(credentials.section(':', 1, -1));
    }
    return proxy;
}

} // namespace

// The neighbour machine: its own web server is a fair destination through
// the shared proxy; the client machine's own addresses are not.
class NeighbourInside : public QObject
{
    Q_OBJECT
private slots:
    // The first request must succeed: it shows that the proxy works from here, so the failures
    // demanded afterwards can't come from a dead proxy.
    void usesTheProxyButNotTheMachineBehindIt()
    {
        const QString hostPort = qEnvironmentVariable(kProxy);
        const QString credentials = qEnvironmentVariable(kCredentials);
        EchoHttpServer own;
        // Bound to the veth address, because the proxy runs in the client namespace and has to
        // connect back across the link.
        QVERIFY(own.listen(QHostAddress(kNeighbourLink)));
        const QNetworkProxy proxy = proxyFor(hostPort, credentials);

        const Reply out = get(QStringLiteral("http://%1:%2/out").arg(kNeighbourLink).arg(own.port()), proxy, 5000);
        QVERIFY2(out.ok, qUtf8Printable(out.error));
        QCOMPARE(out.body, QByteArray("hello /out from ") + kNeighbourLink);

        const QStringList targets = qEnvironmentVariable(kTargets).split(' ', Qt::SkipEmptyParts);
        // With an empty list the loop below would check nothing and still pass.
        QVERIFY(!targets.isEmpty());
        for (const QString &url : targets) {
            const Reply r = get(url, proxy, 5000);
            // Both conditions must hold: the request fails, and no body carrying the echo server's
            // greeting comes back.
            QVERIFY2(!r.ok && !r.body.startsWith("hello"), qUtf8Printable(url + " was reached: " + r.body));
        }
    }

    // Runs its checks only in the round with a password. A skip doesn't count as a failure, so the
    // exit status stays 0 and the open round can pass.
    void withoutCredentialsNothingPasses()
    {
        if (qEnvironmentVariable(kCredentials).isEmpty())
            QSKIP("the proxy has no password in this round");
        EchoHttpServer own;
        QVERIFY(own.listen(QHostAddress(kNeighbourLink)));
        const QString url = QStringLiteral("http://%1:%2/anon").arg(kNeighbourLink).arg(own.port());
        // The empty string makes proxyFor() send no user at all; the other entry offers a user and
        // password that the client never configured.
        for (const QString &wrong : {QString(), QStringLiteral("guest:wrong")}) {
            const Reply r = get(url, proxyFor(qEnvironmentVariable(kProxy), wrong), 5000);
            QVERIFY2(!r.ok, qUtf8Printable(wrong));
        }
        // A failed reply alone could hide a request that was still delivered, so the destination's
        // own count must be zero as well.
        QCOMPARE(own.served(), 0);
    }
};

// The client machine: the engine shares its proxy; a web server answers on
// loopback only, another on every address.
class ClientInside : public QObject
{
    Q_OBJECT
private slots:
    // The password contains a colon on purpose of coverage: joined as user:password, it survives
    // only if the reader splits at the first colon.
    void sharedProxyKeepsTheMachineToItself_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::newRow("open") << QString() << QString();
        QTest::newRow("with password") << QStringLiteral("lan") << QStringLiteral("s3cret:pw");
    }
    void sharedProxyKeepsTheMachineToItself()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QTemporaryDir home;
        // Set before the backend is constructed, so what it looks up under HOME falls in a
        // temporary directory that disappears with this round.
        qputenv("HOME", home.path().toUtf8());
        qputenv("GSETTINGS_BACKEND", "keyfile");
        qunsetenv("TARN_PROXY_ONLY");
        SingBoxBackend backend;
        QVERIFY2(backend.isAvailable(), qUtf8Printable(backend.loadError()));

        EchoHttpServer loopbackOnly;
        QVERIFY(loopbackOnly.listen(QHostAddress::LocalHost));
        EchoHttpServer everywhere;
        QVERIFY(everywhere.listen(QHostAddress::AnyIPv4));

        const int httpPort = freePort();
        int socksPort = freePort();
        // The two ports must differ, so freePort() is asked again until they do.
        while (socksPort == httpPort)
            socksPort = freePort();
        backend.setTunnelMode("proxy");
        backend.setProxyPorts(httpPort, socksPort, true);
        backend.setLanAuth(user, password);
        // A node that is never used: every destination here is private, so direct.
        SingBoxBackend::NodeConfig node;
        node.protocol = SingBoxBackend::Shadowsocks;
        node.server = kNeighbourLink;
        node.port = 9;
        node.method = "aes-128-gcm";
        node.password = "unused";
        // Both spies are attached before the start, so a signal emitted during the call itself is
        // not lost.
        QSignalSpy started(&backend, &VpnBackend::started);
        QSignalSpy failed(&backend, &VpnBackend::errorOccurred);
        backend.startWithNode(node, 1, QString(), "custom", "8.8.8.8");
        QTRY_VERIFY_WITH_TIMEOUT(!started.isEmpty() || !failed.isEmpty(), 10000);
        // value(0) gives an empty default when nothing failed, which matters because the message
        // may be built even if the check passes.
        QVERIFY2(failed.isEmpty(), qUtf8Printable(failed.value(0).value(0).toString()));
        QCOMPARE(started.size(), 1);

        // Local programs keep their loopback through the proxy.
        const QString credentials = user.isEmpty() ? QString() : user + ':' + password;
        // Also a control for the neighbour's run: the same server on the same port answers through
        // this engine, so a refusal there depends on who asks.
        const Reply local = get(QStringLiteral("http://127.0.0.1:%1/local").arg(loopbackOnly.port()),
                                proxyFor(QStringLiteral("127.0.0.1:%1").arg(httpPort), credentials), 5000);
        QVERIFY2(local.ok, qUtf8Printable(local.error));

        const QStringList targets = {
            QStringLiteral("http://127.0.0.1:%1/loopback").arg(loopbackOnly.port()),
            QStringLiteral("http://127.0.0.2:%1/loopback").arg(everywhere.port()),
            QStringLiteral("http://localhost:%1/name").arg(loopbackOnly.port()),
            QStringLiteral("http://%1:%2/own-address").arg(kClientLink).arg(everywhere.port()),
            QStringLiteral("http://0.0.0.0:%1/any").arg(everywhere.port()),
        };
        // Taken after the local request above, so that one doesn't disturb the comparison at the
        // end.
        const int servedBefore = loopbackOnly.served() + everywhere.served();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kRole, "neighbour");
        // Both inbounds are shared; the HTTP one and the SOCKS one are both mixed.
        for (int port : {httpPort, socksPort}) {
            env.insert(kProxy, QStringLiteral("%1:%2").arg(kClientLink).arg(port));
            env.insert(kCredentials, credentials);
            // URLs contain no spaces, so the neighbour can split the list at them.
            env.insert(kTargets, targets.join(' '));
            QString output;
            const bool ok = run({"ip", "netns", "exec", qEnvironmentVariable(kPeerNs),
                                 QCoreApplication::applicationFilePath()},
                                &output, 60000, env);
            QVERIFY2(ok, qUtf8Printable(output));
        }
        // Nothing the neighbour asked for reached this machine's servers.
        QCOMPARE(loopbackOnly.served() + everywhere.served(), servedBefore);
        backend.stop(QString());
    }
};

// Outer role. Each namespace is recorded right after it is created, so cleanup() removes it even
// when a later step fails.
class LanTest : public QObject
{
    Q_OBJECT
private slots:
    void neighbourCannotReachTheClientMachine()
    {
        if (geteuid() != 0)
            QSKIP("needs root: creates network namespaces");
        if (QStandardPaths::findExecutable("ip").isEmpty())
            QSKIP("needs the ip program (iproute2)");
        const QString client = QStringLiteral("lantu-lan-%1-c").arg(getpid());
        const QString peer = QStringLiteral("lantu-lan-%1-n").arg(getpid());
        // Linux allows 15 characters in an interface name. With a seven-digit pid this one has 10,
        // while the longer namespace pattern would not fit.
        const QString clientLink = QStringLiteral("ll%1c").arg(getpid());
        const QString peerLink = QStringLiteral("ll%1n").arg(getpid());
        QVERIFY(run({"ip", "netns", "add", client}));
        m_namespaces << client;
        QVERIFY(run({"ip", "netns", "add", peer}));
        m_namespaces << peer;
        // Each end is created directly in its namespace, so neither has to be moved there from the
        // host's.
        QVERIFY(run({"ip", "link", "add", clientLink, "netns", client, "type", "veth", "peer", "name", peerLink,
                     "netns", peer}));
        QVERIFY(run({"ip", "-n", client, "addr", "add", QStringLiteral("%1/24").arg(kClientLink), "dev", clientLink}));
        QVERIFY(run({"ip", "-n", peer, "addr", "add", QStringLiteral("%1/24").arg(kNeighbourLink), "dev", peerLink}));
        for (const QString &ns : {client, peer})
            QVERIFY(run({"ip", "-n", ns, "link", "set", "lo", "up"}));
        QVERIFY(run({"ip", "-n", client, "link", "set", clientLink, "up"}));
        QVERIFY(run({"ip", "-n", peer, "link", "set", peerLink, "up"}));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kRole, "client");
        env.insert(kPeerNs, peer);
        QString output;
        // The client role makes up to four neighbour runs, two data rows times two ports, of at
        // most 60 s each. A shorter limit here could kill a slow run that would pass.
        const bool ok = run({"ip", "netns", "exec", client, QCoreApplication::applicationFilePath()}, &output,
                            240000, env);
        QVERIFY2(ok, qUtf8Printable(output));
    }

    // Qt Test calls this after the test function even if it failed. Results are ignored so that
    // one failed deletion doesn't keep the other from being tried.
    void cleanup()
    {
        for (const QString &ns : std::as_const(m_namespaces))
            run({"ip", "netns", "del", ns});
        m_namespaces.clear();
    }

private:
    QStringList m_namespaces;
};

// Child processes inherit the environment, so ClientInside must overwrite the role before it
// launches the neighbour; otherwise the child would start as another client.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    const QByteArray role = qgetenv(kRole);
    if (role == "client") {
        ClientInside inner;
        return QTest::qExec(&inner, argc, argv);
    }
    if (role == "neighbour") {
        NeighbourInside inner;
        return QTest::qExec(&inner, argc, argv);
    }
    LanTest outer;
    return QTest::qExec(&outer, argc, argv);
}

#include "lantest.moc"
