// The client against proxy servers nobody here wrote: Debian's
// shadowsocks-libev, v2ray, trojan and wireguard-go run in a network namespace
// of their own, the client's core host in another joined to it by a veth pair,
// so no packet leaves the machine. The outer suite builds both, starts the
// peers and a web server behind them, and runs this same program inside the
// client namespace in an inner role (LANTU_INTEROP_ROLE), once through the
// HTTP and SOCKS inbounds and once through the system tunnel.

#include "coretestsupport.h"

#include "catalogue/sharelink.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>
#include <QtTest>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

using namespace CoreTest;

namespace {

// runClient() sets both variables for the child process; main() picks the suite by the first, and
// nodeKind_data() reads its rows from the second.
const char kRole[] = "LANTU_INTEROP_ROLE";
const char kCases[] = "LANTU_INTEROP_CASES";

// Addresses that exist only inside the namespaces (documentation ranges).
const char kServerLink[] = "192.0.2.1";
const char kClientLink[] = "192.0.2.2";
// Held by the server namespace's loopback device, so the client can reach it only by way of the
// server.
const char kWebHost[] = "198.51.100.10";
const int kWebPort = 8080;
const char kWireGuardServer[] = "10.66.0.1";
const char kWireGuardClient[] = "10.66.0.2";
// The certificate's name, which the share links repeat as the TLS server name.
const char kServerName[] = "peer.test";
// 262144 bytes: at no more than 16384 bytes of content per TLS record, the reply spans at least 16
// records.
const int kBulkBytes = 256 * 1024;

// Bound inside the server namespace, so they cannot clash with ports in use on the host. The
// WireGuard port is UDP, which waitForTcp() cannot probe.
enum PeerPort {
    kShadowsocks = 8388,
    kVmessTcp = 10001,
    kVmessWs = 10002,
    kVmessTls = 10003,
    kVmessH2 = 10004,
    kVmessWsTls = 10005,
    kVlessTls = 10006,
    kVlessWs = 10007,
    kTrojan = 4443,
    kWireGuard = 51820,
};

// True only for a normal exit with code 0 within the time limit. The output merges both channels
// and is trimmed, so a key printed by wg comes back without its newline. It blocks without running
// the event loop, so m_web answers nothing meanwhile.
bool run(const QStringList &command, QString *output = nullptr, int timeoutMs = 10000, const QByteArray &input = {})
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QStringList args = command;
    p.start(args.takeFirst(), args);
    if (!p.waitForStarted(5000))
        return false;
    if (!input.isEmpty())
        p.write(input);
    // Closed even when there is no input, so a command that reads standard input sees its end
    // instead of waiting for more.
    p.closeWriteChannel();
    const bool finished = p.waitForFinished(timeoutMs);
    if (!finished)
        p.kill();
    if (output)
        *output = QString::fromUtf8(p.readAll()).trimmed();
    return finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The byte at offset i of the bulk reply.
char bulkByte(int i)
{
    // 251 is prime, so the pattern does not line up with power-of-two block sizes. If the first
    // 4096 bytes were lost, offset 0 would hold 4096 % 251 = 80 instead of 0.
    return char(i % 251);
}

// The calling thread in another network namespace for the object's lifetime:
// sockets made meanwhile stay in that namespace.
class InNamespace
{
public:
    explicit InNamespace(const QString &name)
    {
        // Opened before the switch, as the way back. /proc/self describes the process's main
        // thread, so the object belongs in that thread.
        m_own = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        // "ip netns add" puts a handle for each named namespace in this directory.
        const int target = ::open(QFile::encodeName("/run/netns/" + name).constData(), O_RDONLY | O_CLOEXEC);
        // When any step fails the thread stays where it was, so callers must check entered()
        // before making sockets.
        m_entered = m_own >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
        if (target >= 0)
            ::close(target);
    }
    ~InNamespace()
    {
        // Carrying on would put every later socket and child process of this thread into the wrong
        // namespace, so the program aborts.
        if (m_entered && ::setns(m_own, CLONE_NEWNET) != 0)
            qFatal("cannot return to the test's own network namespace");
        if (m_own >= 0)
            ::close(m_own);
    }
    bool entered() const { return m_entered; }

private:
    int m_own = -1;
    bool m_entered = false;
};

// Behind the peers: answers "hello <path> from <peer address>", so a reply
// tells which way the request came; /bulk answers kBulkBytes known bytes.
class WebServer : public QObject
{
public:
    // To be called while the thread is inside the server namespace. The listening socket, and the
    // connections accepted from it, stay there afterwards.
    bool listen(const QHostAddress &address, quint16 port)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    // The request stays in the buffer until its header is complete, then is read
                    // off so that it is answered once.
                    const QByteArray request = socket->peek(8192);
                    if (!request.contains("\r\n\r\n"))
                        return;
                    socket->readAll();
                    const QByteArray path = request.left(request.indexOf("\r\n")).split(' ').value(1);
                    QByteArray body;
                    if (path == "/bulk") {
                        body.resize(kBulkBytes);
                        for (int i = 0; i < kBulkBytes; ++i)
                            body[i] = bulkByte(i);
                    } else {
                        // The source address is the evidence the cases compare with Case::via.
                        body = "hello " + path + " from " + socket->peerAddress().toString().toUtf8();
                    }
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n"
                                  "Content-Length: "
                                  + QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    // Pending bytes are written first, so the bulk reply is not cut off by the
                    // close.
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        return m_server.listen(address, port);
    }

private:
    QTcpServer m_server;
};

// One node kind: the node record a service would hand out for the peer, and
// what must happen.
struct Case {
    // Names the data row and, with spaces replaced, starts the request path, so it should differ
    // between cases.
    QString tag;
    QJsonObject record;
    bool carries = true; // false: the client must refuse the peer, nothing gets through
    QString via;         // the address the web server sees a carried request come from
};

QJsonObject caseToJson(const Case &c)
{
    // nodeKind_data() reads these same keys in the inner process; a key renamed on one side only
    // would come out there as an empty or false value.
    return {{"tag", c.tag}, {"record", c.record}, {"carries", c.carries}, {"via", c.via}};
}

} // namespace

// Runs inside the client namespace: every case through one tunnel mode.
class ClientInside : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // A network namespace does not separate files, so home and configuration are moved to a
        // temporary directory before the backend is created.
        qputenv("HOME", m_home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", m_home.filePath("config").toUtf8());
        // Makes GSettings keep its values in a file under the configuration directory instead of
        // the desktop's own store.
        qputenv("GSETTINGS_BACKEND", "keyfile");
        // Cleared so that a value from the calling shell does not carry over into this run.
        qunsetenv("TARN_PROXY_ONLY");
        m_backend = new SingBoxBackend(this);
        QVERIFY2(m_backend->isAvailable(), qPrintable(m_backend->loadError()));
    }

    // QtTest calls this after each data row, also a failed one, so the next row does not begin
    // with the previous tunnel still up.
    void cleanup() { m_backend->stop(QString()); }

    void nodeKind_data()
    {
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<bool>("carries");
        QTest::addColumn<QString>("via");
        const QJsonArray cases = QJsonDocument::fromJson(qgetenv(kCases)).array();
        // An unset or unreadable list gives an empty array; that has to fail here, or the suite
        // would have nothing to run.
        QVERIFY(!cases.isEmpty());
        for (const QJsonValue &v : cases) {
            const QJsonObject c = v.toObject();
            QTest::newRow(qPrintable(c.value("tag").toString()))
                << c.value("record").toObject() << c.value("carries").toBool() << c.value("via").toString();
        }
    }

    void nodeKind()
    {
        QFETCH(QJsonObject, record);
        QFETCH(bool, carries);
        QFETCH(QString, via);
        // The role's value doubles as the tunnel mode: "proxy" or "vpn".
        const QString mode = QString::fromLatin1(qgetenv(kRole));
        const int httpPort = freePort();
        int socksPort = freePort();
        // freePort() lets go of its port before returning, so the second call can hand out the
        // first number again.
        while (socksPort == httpPort)
            socksPort = freePort();
        m_backend->setTunnelMode(mode);
        m_backend->setProxyPorts(httpPort, socksPort, false);
        // Both spies are in place before the start, so a signal emitted during the call itself is
        // seen too.
        QSignalSpy started(m_backend, &VpnBackend::started);
        QSignalSpy failed(m_backend, &VpnBackend::errorOccurred);
        // The engine's own resolvers are unreachable here; nothing needs a name.
        m_backend->startWithNode(nodeFromRecord(record), 0, QString(), "none", QString());
        // Waiting for either signal reports a failed start at once instead of after the full
        // time-out.
        QTRY_VERIFY_WITH_TIMEOUT(!started.isEmpty() || !failed.isEmpty(), 10000);
        // Holds for the refused peers as well: the engine must start with such a node, and the
        // refusal shows only when a request is made.
        QVERIFY2(failed.isEmpty(), failed.isEmpty() ? "" : qPrintable(failed.first().first().toString()));
        QCOMPARE(started.size(), 1);

        const QString target = QStringLiteral("http://%1:%2").arg(kWebHost).arg(kWebPort);
        const QNetworkProxy http(QNetworkProxy::HttpProxy, "127.0.0.1", quint16(httpPort));
        const QNetworkProxy socks(QNetworkProxy::Socks5Proxy, "127.0.0.1", quint16(socksPort));
        const QNetworkProxy none(QNetworkProxy::NoProxy);
        // The name goes into the request path and into the failure messages.
        struct Road {
            const char *name;
            QNetworkProxy proxy;
        };
        // The tunnel catches plain requests; the inbounds serve in both modes.
        QList<Road> roads = {{"http", http}, {"socks", socks}};
        // Put first, so the bulk transfer below, which takes the first road, goes through the
        // tunnel in this mode and through the HTTP inbound in the other.
        if (mode == QLatin1String("vpn"))
            roads.prepend({"plain", none});

        for (const Road &road : std::as_const(roads)) {
            // The tag "v2ray vmess tcp" over http gives "/v2ray_vmess_tcp/http". A space would end
            // the path early in the request line, and a path of its own ties each reply to its row
            // and road.
            const QString path = QStringLiteral("/%1/%2").arg(QTest::currentDataTag(), road.name).replace(' ', '_');
            // For a refused peer, running into the time-out is an acceptable result, so it gets a
            // shorter one.
            const Reply r = get(target + path, road.proxy, carries ? 10000 : 4000);
            if (!carries) {
                QVERIFY2(!r.ok, qPrintable(QStringLiteral("%1 got through: %2").arg(road.name, r.body)));
                // ok is also false for a reply that broke off or had another status, so the body
                // is checked separately for the web server's words.
                QVERIFY(!r.body.startsWith("hello"));
                continue;
            }
            QVERIFY2(r.ok, qPrintable(QStringLiteral("%1: %2").arg(road.name, r.error)));
            QCOMPARE(QString::fromUtf8(r.body), QStringLiteral("hello %1 from %2").arg(path, via));
        }
        if (!carries)
            return;
        // A larger body arrives byte for byte.
        const Reply bulk = get(target + "/bulk", roads.first().proxy, 20000);
        QVERIFY2(bulk.ok, qPrintable(bulk.error));
        // Has to come before the loop, which reads up to offset 262143; a failed comparison
        // returns from the test.
        QCOMPARE(bulk.body.size(), kBulkBytes);
        // Offset of the first differing byte, or -1 for none. The loop stops at the first one, so
        // a failure message shows where the body went wrong.
        int wrong = -1;
        for (int i = 0; i < kBulkBytes && wrong < 0; ++i)
            wrong = bulk.body.at(i) == bulkByte(i) ? -1 : i;
        QCOMPARE(wrong, -1);
    }

private:
    QTemporaryDir m_home;
    SingBoxBackend *m_backend = nullptr;
};

// Owns everything around the client: namespaces, peers, web server and keys. initTestCase() builds
// them once, localProxy() and systemTunnel() each run the inner suite against the same peers, and
// cleanupTestCase() takes them down.
class InteropTest : public QObject
{
    Q_OBJECT
public:
    // Also when the set-up failed half-way.
    ~InteropTest() override { cleanupTestCase(); }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void localProxy();
    void systemTunnel();

private:
    bool ip(const QStringList &args);
    bool inServer(const QStringList &command, QString *output = nullptr, const QByteArray &input = {});
    bool startPeer(const QString &name, const QStringList &command, const QProcessEnvironment &env = {});
    bool waitForTcp(int port);
    bool writeFile(const QString &name, const QByteArray &content);
    bool makeCertificate();
    bool startShadowsocks();
    bool startV2ray();
    bool startTrojan();
    bool startWireGuard();
    QList<Case> cases() const;
    QString runClient(const QByteArray &mode);
    QString peerLogs();

    QString m_server;
    QString m_client;
    // Only namespaces that were really created, so the clean-up deletes nothing else.
    QStringList m_namespaces;
    // Holds the certificate, the keys and the peers' configuration. The peers open these by path,
    // which works because only the network is separated.
    QTemporaryDir m_dir;
    // Also holds a peer that failed to start; freed in cleanupTestCase().
    QMap<QString, QProcess *> m_peers;
    // Runs in this process, so it answers only while this process's event loop turns.
    WebServer m_web;
    // The user id for VMess and VLESS, given both to v2ray's configuration and to the share links.
    QString m_uuid = QStringLiteral("0d5c5c6e-2d1d-4c1e-9a45-6b7f1c2d3e4f");
    // Made afresh for each run and shared by Shadowsocks and Trojan.
    QString m_password;
    QString m_wgClientPrivate;
    QString m_wgServerPublic;
    // Its control socket is named after it machine-wide, so the name carries the pid.
    QString m_wgInterface = QStringLiteral("lw%1").arg(getpid());
};

// Runs ip in the test's own namespace; arguments that begin with "-n" and a name act on that
// namespace instead.
bool InteropTest::ip(const QStringList &args)
{
    QString out;
    if (run(QStringList{"ip"} + args, &out))
        return true;
    qWarning("ip %s: %s", qPrintable(args.join(' ')), qPrintable(out));
    return false;
}

// Warns on each failure, so it does not suit commands that are expected to fail at first, such as
// polling.
bool InteropTest::inServer(const QStringList &command, QString *output, const QByteArray &input)
{
    QString out;
    const bool ok = run(QStringList{"ip", "netns", "exec", m_server} + command, &out, 10000, input);
    if (!ok)
        qWarning("%s: %s", qPrintable(command.join(' ')), qPrintable(out));
    if (output)
        *output = out;
    return ok;
}

bool InteropTest::writeFile(const QString &name, const QByteArray &content)
{
    // Leaving the function flushes and closes the file, so a peer started afterwards reads it
    // whole.
    QFile f(m_dir.filePath(name));
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

bool InteropTest::startPeer(const QString &name, const QStringList &command, const QProcessEnvironment &env)
{
    auto *p = new QProcess(this);
    p->setProcessChannelMode(QProcess::MergedChannels);
    // An empty environment is not set, so the child inherits this process's own.
    if (!env.isEmpty())
        p->setProcessEnvironment(env);
    // "ip netns exec" replaces itself with the command, so a later terminate() reaches the peer,
    // not a wrapper.
    p->start("ip", QStringList{"netns", "exec", m_server} + command);
    // Entered before the start is checked, so that the clean-up frees it and peerLogs() can show
    // its output in either case.
    m_peers.insert(name, p);
    // Proves only that ip was started. A peer that exits straight away shows up in the check that
    // follows, such as waitForTcp().
    if (!p->waitForStarted(5000)) {
        qWarning("%s did not start: %s", qPrintable(name), qPrintable(p->errorString()));
        return false;
    }
    return true;
}

bool InteropTest::waitForTcp(int port)
{
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        {
            // Confined to this block so the thread is back in its own namespace before qWait()
            // runs the event loop and whatever slots are due.
            InNamespace inside(m_server);
            // Waiting longer would not help when the namespace cannot be entered.
            if (!inside.entered())
                return false;
            QTcpSocket socket;
            socket.connectToHost(QHostAddress(kServerLink), quint16(port));
            if (socket.waitForConnected(500))
                return true;
        }
        QTest::qWait(100);
    }
    qWarning("nothing listens on %s:%d", kServerLink, port);
    return false;
}

// Self-signed, so a client that checks certificates must refuse it; the "refused" cases depend on
// that. The key is left without a passphrase because the peers load it unattended.
bool InteropTest::makeCertificate()
{
    QString out;
    const bool ok = run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                         "-nodes", "-days", "2", "-subj", QStringLiteral("/CN=%1").arg(kServerName), "-addext",
                         QStringLiteral("subjectAltName=DNS:%1,IP:%2").arg(kServerName, kServerLink), "-keyout",
                         m_dir.filePath("key.pem"), "-out", m_dir.filePath("cert.pem")},
                        &out, 30000);
    if (!ok)
        qWarning("openssl: %s", qPrintable(out));
    return ok;
}

bool InteropTest::startShadowsocks()
{
    return startPeer("shadowsocks-libev", {"ss-server", "-s", kServerLink, "-p", QString::number(kShadowsocks), "-k",
                                          m_password, "-m", "chacha20-ietf-poly1305"})
        && waitForTcp(kShadowsocks);
}

bool InteropTest::startV2ray()
{
    // Names the files makeCertificate() writes, which must exist before v2ray starts.
    const QJsonObject tls{{"certificates", QJsonArray{QJsonObject{{"certificateFile", m_dir.filePath("cert.pem")},
                                                                  {"keyFile", m_dir.filePath("key.pem")}}}}};
    auto inbound = [&](int port, const char *protocol, const QJsonObject &stream) {
        QJsonObject settings;
        // VMess users carry an alterId, 0 here to match "aid":"0" in the links. VLESS has none,
        // but v2ray wants "decryption" stated.
        if (QByteArray(protocol) == "vmess") {
            settings = {{"clients", QJsonArray{QJsonObject{{"id", m_uuid}, {"alterId", 0}}}}};
        } else {
            settings = {{"clients", QJsonArray{QJsonObject{{"id", m_uuid}}}}, {"decryption", "none"}};
        }
        return QJsonObject{{"listen", kServerLink}, {"port", port}, {"protocol", protocol},
                           {"settings", settings}, {"streamSettings", stream}};
    };
    const QJsonObject config{
        {"log", QJsonObject{{"loglevel", "warning"}}},
        {"inbounds",
         QJsonArray{
             inbound(kVmessTcp, "vmess", {{"network", "tcp"}}),
             inbound(kVmessTls, "vmess", {{"network", "tcp"}, {"security", "tls"}, {"tlsSettings", tls}}),
             inbound(kVlessTls, "vless", {{"network", "tcp"}, {"security", "tls"}, {"tlsSettings", tls}}),
             inbound(kVmessWs, "vmess", {{"network", "ws"}, {"wsSettings", QJsonObject{{"path", "/ray"}}}}),
             inbound(kVmessWsTls, "vmess",
                     {{"network", "ws"}, {"wsSettings", QJsonObject{{"path", "/wss"}}}, {"security", "tls"},
                      {"tlsSettings", tls}}),
             // v2ray's "http" transport is HTTP/2, over TLS only.
             inbound(kVmessH2, "vmess",
                     {{"network", "http"},
                      {"httpSettings", QJsonObject{{"path", "/h2"}, {"host", QJsonArray{kServerName}}}},
                      {"security", "tls"},
                      {"tlsSettings", tls}}),
             inbound(kVlessWs, "vless", {{"network", "ws"}, {"wsSettings", QJsonObject{{"path", "/vl"}}}}),
         }},
        {"outbounds", QJsonArray{QJsonObject{{"protocol", "freedom"}}}},
    };
    if (!writeFile("v2ray.json", QJsonDocument(config).toJson()))
        return false;
    if (!startPeer("v2ray", {"v2ray", "-config", m_dir.filePath("v2ray.json")}))
        return false;
    // One process opens seven listeners, so each port is awaited; the first case could otherwise
    // meet one that is not open yet.
    for (const int port : {kVmessTcp, kVmessWs, kVmessTls, kVmessH2, kVmessWsTls, kVlessTls, kVlessWs}) {
        if (!waitForTcp(port))
            return false;
    }
    return true;
}

bool InteropTest::startTrojan()
{
    // remote_addr is where trojan sends what is not Trojan; nothing listens there.
    const QJsonObject config{
        {"run_type", "server"},
        {"local_addr", kServerLink},
        {"local_port", kTrojan},
        {"remote_addr", "127.0.0.1"},
        {"remote_port", 9},
        {"password", QJsonArray{m_password}},
        {"log_level", 2},
        {"ssl", QJsonObject{{"cert", m_dir.filePath("cert.pem")}, {"key", m_dir.filePath("key.pem")}}},
    };
    if (!writeFile("trojan.json", QJsonDocument(config).toJson()))
        return false;
    // The probe connects and drops the connection without a TLS handshake, so it proves only that
    // trojan is listening.
    return startPeer("trojan", {"trojan", "-c", m_dir.filePath("trojan.json")}) && waitForTcp(kTrojan);
}

bool InteropTest::startWireGuard()
{
    // Both private keys are made first because the public ones are derived from them; the || chain
    // runs left to right and stops at the first failure. run() trims the newline off each key, so
    // it is put back for wg.
    QString serverPrivate;
    QString clientPublic;
    if (!run({"wg", "genkey"}, &serverPrivate) || !run({"wg", "genkey"}, &m_wgClientPrivate)
        || !run({"wg", "pubkey"}, &m_wgServerPublic, 5000, serverPrivate.toLatin1() + '\n')
        || !run({"wg", "pubkey"}, &clientPublic, 5000, m_wgClientPrivate.toLatin1() + '\n')
        || !writeFile("wg-server.key", serverPrivate.toLatin1() + '\n'))
        return false;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Debian's wireguard-go wants to be told that it is wanted despite the kernel module.
    env.insert("WG_I_PREFER_BUGGY_USERSPACE_TO_POLISHED_KMOD", "1");
    // "-f" keeps wireguard-go in the foreground. Otherwise it would detach, and the process in
    // m_peers would no longer be the one to stop.
    if (!startPeer("wireguard-go", {"wireguard-go", "-f", m_wgInterface}, env))
        return false;
    QDeadlineTimer deadline(10000);
    // A successful "wg show" means the interface can be configured. run() keeps quiet about the
    // failed tries before that; if the time runs out, the "wg set" below fails and reports it.
    while (!run({"ip", "netns", "exec", m_server, "wg", "show", m_wgInterface}) && !deadline.hasExpired())
        QTest::qWait(100);
    return inServer({"wg", "set", m_wgInterface, "private-key", m_dir.filePath("wg-server.key"), "listen-port",
                     QString::number(kWireGuard), "peer", clientPublic, "allowed-ips",
                     QStringLiteral("%1/32").arg(kWireGuardClient)})
        && inServer({"ip", "addr", "add", QStringLiteral("%1/24").arg(kWireGuardServer), "dev", m_wgInterface})
        && inServer({"ip", "link", "set", m_wgInterface, "up"});
}

void InteropTest::initTestCase()
{
    // Skipping here skips the whole suite, so a machine without root or without one of the tools
    // reports no failure.
    if (geteuid() != 0)
        QSKIP("needs root: creates network namespaces");
    for (const char *tool : {"ip", "ss-server", "v2ray", "trojan", "wireguard-go", "wg", "openssl"}) {
        if (QStandardPaths::findExecutable(tool).isEmpty())
            QSKIP(qPrintable(QStringLiteral("needs %1 (scripts/test installs the peers)").arg(tool)));
    }
    QVERIFY(m_dir.isValid());
    m_password = QUuid::createUuid().toString(QUuid::WithoutBraces);

    // The process id keeps runs on the same machine apart.
    m_server = QStringLiteral("lantu-io-%1-s").arg(getpid());
    m_client = QStringLiteral("lantu-io-%1-c").arg(getpid());
    // Linux allows 15 characters in an interface name, hence names shorter than the namespaces':
    // the process id 4194304 gives "li4194304s", 10 characters.
    const QString serverLink = QStringLiteral("li%1s").arg(getpid());
    const QString clientLink = QStringLiteral("li%1c").arg(getpid());
    for (const QString &ns : {m_server, m_client}) {
        QVERIFY(ip({"netns", "add", ns}));
        // Noted straight after creation, so a failure in any later step still leaves it to the
        // clean-up.
        m_namespaces << ns;
        QVERIFY(ip({"-n", ns, "link", "set", "lo", "up"}));
    }
    // Each end is created directly in its namespace and does not pass through the host's.
    QVERIFY(ip({"link", "add", clientLink, "netns", m_client, "type", "veth", "peer", "name", serverLink, "netns",
                m_server}));
    QVERIFY(ip({"-n", m_client, "addr", "add", QStringLiteral("%1/24").arg(kClientLink), "dev", clientLink}));
    QVERIFY(ip({"-n", m_server, "addr", "add", QStringLiteral("%1/24").arg(kServerLink), "dev", serverLink}));
    // As the server's own address it is delivered locally, so requests to it need no IP
    // forwarding, even when they come in over WireGuard.
    QVERIFY(ip({"-n", m_server, "addr", "add", QStringLiteral("%1/32").arg(kWebHost), "dev", "lo"}));
    // Both the address and the link state must be set before the default route, which the kernel
    // refuses while its gateway is unreachable.
    QVERIFY(ip({"-n", m_client, "link", "set", clientLink, "up"}));
    QVERIFY(ip({"-n", m_server, "link", "set", serverLink, "up"}));
    // The system tunnel needs a default route to take over; without the tunnel,
    // a request that way reaches the web server from the client's own address.
    QVERIFY(ip({"-n", m_client, "route", "add", "default", "via", kServerLink}));

    {
        // Only the listening has to happen inside: the socket keeps its namespace, while its
        // events are handled later by this process's ordinary loop. The web address must already
        // be assigned.
        InNamespace inside(m_server);
        QVERIFY(inside.entered());
        QVERIFY(m_web.listen(QHostAddress(kWebHost), kWebPort));
    }
    // Comes before v2ray and trojan, which load the certificate as they start.
    QVERIFY(makeCertificate());
    QVERIFY2(startShadowsocks(), qPrintable(peerLogs()));
    QVERIFY2(startV2ray(), qPrintable(peerLogs()));
    QVERIFY2(startTrojan(), qPrintable(peerLogs()));
    QVERIFY2(startWireGuard(), qPrintable(peerLogs()));
}

// QtTest calls this and the destructor calls it again; clearing both containers turns the second
// call into a no-op. Peers are stopped first, because a namespace lives on without its name as
// long as a process is in it.
void InteropTest::cleanupTestCase()
{
    for (QProcess *p : std::as_const(m_peers)) {
        p->terminate();
        if (!p->waitForFinished(3000)) {
            p->kill();
            p->waitForFinished(3000);
        }
    }
    qDeleteAll(m_peers);
    m_peers.clear();
    for (const QString &ns : std::as_const(m_namespaces))
        ip({"netns", "del", ns});
    m_namespaces.clear();
}

QString InteropTest::peerLogs()
{
    QString all;
    // readAll() empties the buffers, so a second call shows only what the peers have written since
    // the first.
    for (auto it = m_peers.begin(); it != m_peers.end(); ++it)
        all += QStringLiteral("--- %1\n%2\n").arg(it.key(), QString::fromUtf8(it.value()->readAll()));
    return all;
}

QList<Case> InteropTest::cases() const
{
    const QString server = QString::fromLatin1(kServerLink);
    // A proxy peer connects to the web address from the namespace that owns it, so the kernel uses
    // that address as the source too and the web server sees a request from itself. WireGuard
    // passes on the client's packets, so those rows expect 10.66.0.2.
    const QString web = QString::fromLatin1(kWebHost);
    // WireGuard keys are base64 and may hold "/", "+" and "="; "a/b=" becomes "a%2Fb%3D", which
    // keeps the link's parts apart.
    auto pct = [](const QString &s) { return QString::fromLatin1(QUrl::toPercentEncoding(s)); };
    // Most kinds as the share link a user would paste, so the parser's records
    // are what reaches the peers.
    auto link = [](const QString &text) {
        QString reason;
        const QJsonObject record = ShareLink::parse(text, &reason);
        // An empty record marks a refused link; runClient() turns it into a failure that names the
        // case.
        if (record.isEmpty())
            qWarning("share link refused: %s", qPrintable(reason));
        return record;
    };
    auto vmess = [&](int port, const QString &extra) {
        const QString json = QStringLiteral(R"({"v":"2","ps":"vmess","add":"%1","port":"%2","id":"%3","aid":"0",%4})")
                                 .arg(server).arg(port).arg(m_uuid, extra);
        return link(QStringLiteral("vmess://") + QString::fromLatin1(json.toUtf8().toBase64()));
    };
    const QString tls = QStringLiteral(R"("tls":"tls","sni":"%1")").arg(kServerName);
    const QString ss = QStringLiteral("chacha20-ietf-poly1305:") + m_password;
    // Put together without arg(): it would take the %2F of an encoded key for a marker.
    const QString wireguard = QStringLiteral("wireguard://") + pct(m_wgClientPrivate) + QLatin1Char('@') + server
        + QLatin1Char(':') + QString::number(kWireGuard) + QStringLiteral("?publickey=") + pct(m_wgServerPublic);

    // Each refused row uses the same port and settings as an "insecure" row that must pass, and
    // lacks only allowInsecure. Its failure can therefore be put down to the certificate and not
    // to a dead peer.
    return {
        {"shadowsocks-libev tcp",
         link(QStringLiteral("ss://%1@%2:%3#ss")
                  .arg(QString::fromLatin1(ss.toUtf8().toBase64(QByteArray::Base64UrlEncoding
                                                                | QByteArray::OmitTrailingEquals)),
                       server)
                  .arg(kShadowsocks)),
         true, web},
        {"v2ray vmess tcp", vmess(kVmessTcp, R"("net":"tcp","type":"none")"), true, web},
        {"v2ray vmess ws", vmess(kVmessWs, QStringLiteral(R"("net":"ws","path":"/ray","host":"%1")").arg(kServerName)),
         true, web},
        {"v2ray vmess ws tls insecure",
         vmess(kVmessWsTls, tls + R"(,"net":"ws","path":"/wss","allowInsecure":"1")"), true, web},
        {"v2ray vmess h2 tls insecure",
         vmess(kVmessH2, tls + QStringLiteral(R"(,"net":"h2","path":"/h2","host":"%1","allowInsecure":"1")").arg(kServerName)),
         true, web},
        {"v2ray vless ws", link(QStringLiteral("vless://%1@%2:%3?type=ws&path=%4vl").arg(m_uuid, server).arg(kVlessWs).arg("%2F")),
         true, web},
        {"v2ray vmess tls insecure", vmess(kVmessTls, tls + R"(,"allowInsecure":"1")"), true, web},
        {"v2ray vmess tls self-signed refused", vmess(kVmessTls, tls), false, {}},
        {"v2ray vless tls insecure",
         link(QStringLiteral("vless://%1@%2:%3?security=tls&sni=%4&allowInsecure=1")
                  .arg(m_uuid, server)
                  .arg(kVlessTls)
                  .arg(kServerName)),
         true, web},
        {"trojan tls insecure",
         link(QStringLiteral("trojan://%1@%2:%3?sni=%4&allowInsecure=1").arg(pct(m_password), server).arg(kTrojan).arg(kServerName)),
         true, web},
        // Trojan is TLS whether or not the node says so.
        {"trojan without a tls member",
         QJsonObject{{"id", "trojan"}, {"name", "trojan"}, {"protocol", "trojan"}, {"host", server},
                     {"port", kTrojan}, {"password", m_password}, {"serverName", kServerName}, {"insecure", true}},
         true, web},
        {"trojan tls self-signed refused",
         link(QStringLiteral("trojan://%1@%2:%3?sni=%4").arg(pct(m_password), server).arg(kTrojan).arg(kServerName)),
         false, {}},
        {"wireguard-go with prefix",
         link(wireguard + QStringLiteral("&address=%1/32").arg(kWireGuardClient)),
         true, QString::fromLatin1(kWireGuardClient)},
        {"wireguard-go without prefix", link(wireguard + QStringLiteral("&address=") + kWireGuardClient), true,
         QString::fromLatin1(kWireGuardClient)},
    };
}

// Runs the inner suite once in the client namespace; an empty result means success, otherwise it
// is the text to show.
QString InteropTest::runClient(const QByteArray &mode)
{
    QJsonArray list;
    for (const Case &c : cases()) {
        // Stops before any process is started if a link did not parse, even for a case that
        // expects a refusal, which would otherwise seem to pass.
        if (c.record.isEmpty())
            return QStringLiteral("no node for %1").arg(c.tag);
        list.append(caseToJson(c));
    }
    QProcess inner;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kRole, QString::fromLatin1(mode));
    env.insert(kCases, QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)));
    inner.setProcessEnvironment(env);
    inner.setProcessChannelMode(QProcess::MergedChannels);
    // The same program, told apart only by the environment set above. Options given to the outer
    // run are not handed on, so the inner one runs all its rows.
    inner.start("ip", {"netns", "exec", m_client, QCoreApplication::applicationFilePath()});
    // The peers' web server lives in this process: keep its loop turning.
    QDeadlineTimer deadline(240000);
    // If ip cannot be started the loop is skipped, and the exit check further down reports the
    // failure.
    bool done = inner.waitForStarted(5000);
    while (done && inner.state() != QProcess::NotRunning && !deadline.hasExpired())
        QTest::qWait(50);
    // Still running here means the 240 seconds are over.
    if (inner.state() != QProcess::NotRunning) {
        inner.kill();
        inner.waitForFinished(5000);
        return QStringLiteral("client run did not finish:\n") + QString::fromUtf8(inner.readAll());
    }
    const QString output = QString::fromUtf8(inner.readAll());
    if (!done || inner.exitStatus() != QProcess::NormalExit || inner.exitCode() != 0) {
        QStringList shown;
        for (const QString &line : output.split(QLatin1Char('\n'))) {
            // Leaves out passed checks and debug lines, so the failures stand next to the peers'
            // logs.
            if (!line.startsWith(QLatin1String("PASS")) && !line.startsWith(QLatin1String("QDEBUG")))
                shown << line;
        }
        return shown.join(QLatin1Char('\n')) + peerLogs();
    }
    // Every case ran and passed, besides the inner suite's own set-up and clean-up.
    const QString totals = QStringLiteral("Totals: %1 passed, 0 failed, 0 skipped").arg(list.size() + 2);
    // With the 14 cases above this looks for "Totals: 16 passed, 0 failed, 0 skipped". It catches
    // a run that ends with code 0 although rows were skipped or never ran.
    if (!output.contains(totals))
        return QStringLiteral("expected \"%1\" from the client run:\n%2").arg(totals, output);
    return QString();
}

// Leaves the client's routes alone: requests go to the HTTP and SOCKS inbounds only.
void InteropTest::localProxy()
{
    const QString failure = runClient("proxy");
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

// Adds the plain request without a proxy. The tunnel is set up inside the client namespace, so the
// host's own routes are not touched.
void InteropTest::systemTunnel()
{
    const QString failure = runClient("vpn");
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

// The role must be looked at before the outer suite is made; otherwise the child started by
// runClient() would build namespaces and start children of its own.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    if (qEnvironmentVariableIsSet(kRole)) {
        ClientInside inner;
        return QTest::qExec(&inner, argc, argv);
    }
    // Declared after app, so it is destroyed first and its clean-up still has the application
    // object.
    InteropTest outer;
    return QTest::qExec(&outer, argc, argv);
}

#include "interoptest.moc"
