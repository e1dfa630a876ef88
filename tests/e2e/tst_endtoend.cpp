// The product's main job, headless: the real client signs in as a guest to the
// real account service, receives the demo nodes, connects through the real core
// library, and carries a request through its local proxy; ending it leaves the
// machine as it was.
//
// As root the suite re-runs itself inside a network namespace of its own, so
// the core's fixed local port (1080) and everything else it opens cannot meet
// another suite running at the same time.

#include "localhttpserver.h"
#include "referenceservice.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <unistd.h>

namespace {

const char kInnerMark[] = "LANTU_E2E_IN_NETNS";

QString buildDir() { return qEnvironmentVariable("LANTU_BUILD_DIR"); }
QString binPath(const QString &name) { return buildDir() + QStringLiteral("/bin/") + name; }

quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

bool portOpen(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(1000);
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

long long residentKb(qint64 pid)
{
    const QByteArray status = readAll(QStringLiteral("/proc/%1/status").arg(pid));
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("VmRSS:\\s+(\\d+) kB")).match(QString::fromLatin1(status));
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

// Posts JSON and waits for the answer; the test's own look at the service.
QJsonObject postJson(QNetworkAccessManager &nam, const QString &url, const QJsonObject &body, const QByteArray &token = {})
{
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token);
    QNetworkReply *reply = nam.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    finished.wait(10000);
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return answer;
}

} // namespace

class EndToEndTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_work;
    ReferenceService m_service;
    QString m_serviceBase;
    LocalHttpServer m_target;
    QHash<QString, QString> m_nodeIds; // protocol -> node id as the service lists it
    QNetworkAccessManager m_nam;

    QProcessEnvironment clientEnvironment(const QString &root) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "TARN_PROXY_ONLY",
                                 "TARN_SHOT_DIR", "http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY",
                                 "HTTPS_PROXY", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            env.remove(QString::fromLatin1(name));
        env.insert("HOME", root + "/home");
        env.insert("XDG_CONFIG_HOME", root + "/home/.config");
        env.insert("XDG_RUNTIME_DIR", root + "/run");
        env.insert("TMPDIR", root + "/tmp"); // the diagnostic log lands here
        env.insert("GSETTINGS_BACKEND", "keyfile");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("TARN_API_BASE", m_serviceBase);
        env.insert("TARN_GUEST_AUTOLOGIN", "1");
        env.insert("TARN_AUTOCONNECT", "1");
        return env;
    }

    // The desktop proxy values the client may touch, as gsettings reports them.
    QStringList proxySettings(const QProcessEnvironment &env) const
    {
        QStringList values;
        const QList<QStringList> keys = {{"org.gnome.system.proxy", "mode"},
                                         {"org.gnome.system.proxy", "ignore-hosts"},
                                         {"org.gnome.system.proxy.http", "host"},
                                         {"org.gnome.system.proxy.http", "port"}};
        for (const QStringList &key : keys) {
            QProcess gs;
            gs.setProcessEnvironment(env);
            gs.start("gsettings", {"get", key[0], key[1]});
            gs.waitForFinished(10000);
            values << key[1] + "=" + QString::fromUtf8(gs.readAllStandardOutput()).trimmed();
        }
        return values;
    }

    // A request for `path` through one of the client's local proxies. A
    // WireGuard server cannot reach its own loopback through the tunnel; the
    // demo server hands its tunnel gateway address on to 127.0.0.1 instead.
    QByteArray fetchThrough(const QNetworkProxy &proxy, const QString &path, const QString &protocol)
    {
        QNetworkAccessManager nam;
        nam.setProxy(proxy);
        const QString host = protocol == QLatin1String("wireguard") ? QStringLiteral("10.77.0.1") : QStringLiteral("127.0.0.1");
        QNetworkRequest request(QUrl(QStringLiteral("http://%1:%2%3").arg(host).arg(m_target.port()).arg(path)));
        request.setTransferTimeout(10000);
        QNetworkReply *reply = nam.get(request);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        finished.wait(15000);
        const QByteArray body = reply->error() == QNetworkReply::NoError
                                    ? reply->readAll()
                                    : "error: " + reply->errorString().toUtf8();
        delete reply;
        return body;
    }

private slots:
    void initTestCase()
    {
        for (const char *name : {"lantu", "lantu-service", "libsingbox.so"}) {
            if (!QFile::exists(binPath(QString::fromLatin1(name))))
                QSKIP(qUtf8Printable(QStringLiteral("%1 is not built").arg(binPath(QString::fromLatin1(name)))));
        }
        if (QStandardPaths::findExecutable("gsettings").isEmpty())
            QSKIP("gsettings is not installed");
        m_nam.setProxy(QNetworkProxy::NoProxy);
        QVERIFY(m_work.isValid());

        m_target.setHandler([](const LocalHttpServer::Request &r) {
            LocalHttpServer::Response response;
            response.contentType = "text/plain";
            response.body = "lantu-e2e " + r.target;
            return response;
        });
        QVERIFY(m_target.listen());

        QVERIFY2(m_service.start(m_work.filePath("service"), {"--demo"}), m_service.log().constData());
        m_serviceBase = m_service.baseUrl();

        // Which node is which: the test signs in as a guest of its own device.
        const QJsonObject guest = postJson(m_nam, m_serviceBase + "/api/auth/guest",
                                           {{"device_id", "e2e0e2e0e2e0e2e0e2e0e2e0e2e0e2e0"}});
        const QByteArray token = guest["token"].toString().toUtf8();
        QVERIFY2(!token.isEmpty(), QJsonDocument(guest).toJson().constData());
        const QJsonObject subscription = postJson(m_nam, m_serviceBase + "/api/subscribe",
                                                  {{"device_id", "e2e0e2e0e2e0e2e0e2e0e2e0e2e0e2e0"}}, token);
        for (const QJsonValue &node : subscription["nodes"].toArray())
            m_nodeIds.insert(node["protocol"].toString().toLower(), node["id"].toString());
        QVERIFY2(!m_nodeIds.isEmpty(), QJsonDocument(subscription).toJson().constData());
    }

    void cleanupTestCase()
    {
        m_service.stop();
    }

    void road_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<int>("endSignal");
        QTest::newRow("shadowsocks") << "shadowsocks" << int(SIGTERM);
        QTest::newRow("vmess") << "vmess" << int(SIGTERM);
        QTest::newRow("vless") << "vless" << int(SIGINT);
        QTest::newRow("trojan") << "trojan" << int(SIGTERM);
        QTest::newRow("hysteria2") << "hysteria2" << int(SIGTERM);
        // only where the core and the demo service carry it
        QTest::newRow("wireguard") << "wireguard" << int(SIGTERM);
    }
    void road()
    {
        QFETCH(QString, protocol);
        QFETCH(int, endSignal);
        const QString nodeId = m_nodeIds.value(protocol);
        if (protocol == "wireguard" && nodeId.isEmpty())
            QSKIP("this build's demo service has no WireGuard node");
        QVERIFY2(!nodeId.isEmpty(), qUtf8Printable("the demo service lists no " + protocol + " node"));

        const QString root = m_work.filePath("client-" + protocol);
        const QString app = root + "/app";
        const QString diagLog = root + "/tmp/tarn_diag.log";
        const QProcessEnvironment env = clientEnvironment(root);
        quint16 httpPort = 0;
        quint16 socksPort = 0;
        QStringList proxyBefore;
        QProcess client;
        QByteArray log;
        qint64 connectedMs = -1;
        // Auto-connect fires at a fixed 1200 ms; on a loaded machine the guest's node list
        // can arrive after it, and the client then connects to the stale record. That is
        // the start-up timers losing a race, not the road failing: one more run from scratch.
        for (int attempt = 0; attempt < 2; ++attempt) {
            QVERIFY(QDir(root).removeRecursively());
            QVERIFY(QDir().mkpath(app));
            for (const QString &dir : {"home/.config", "run", "tmp"})
                QVERIFY(QDir().mkpath(root + "/" + dir));
            QFile::setPermissions(root + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QVERIFY(QFile::copy(binPath("lantu"), app + "/lantu"));
            QVERIFY(QFile::copy(binPath("libsingbox.so"), app + "/libsingbox.so"));

            // Local proxy only, global routing (so loopback goes through the node),
            // ports of our own; the migration markers keep "proxy" as written.
            // The round trip after connecting goes to the local server, through the node.
            const QString healthUrl = QStringLiteral("http://%1:%2/health")
                                          .arg(protocol == QLatin1String("wireguard") ? "10.77.0.1" : "127.0.0.1")
                                          .arg(m_target.port());
            httpPort = freePort();
            socksPort = freePort();
            QVERIFY(httpPort >= 1024 && socksPort >= 1024 && httpPort != socksPort);
            QVERIFY(writeAll(app + "/settings.ini", QStringLiteral("[migrated]\ndnsV2=true\nspeedV3=true\ntunnelV4=true\n\n"
                                                                  "[network]\ntunnelMode=proxy\nsplitMode=0\nhealthUrl=%3\n\n"
                                                                  "[proxy]\nhttpPort=%1\nsocksPort=%2\n")
                                                          .arg(httpPort).arg(socksPort).arg(healthUrl).toUtf8()));
            // The server chosen last time, as the catalogue keeps it: only the id is
            // right, so the connection works only with the node the service delivers.
            QVERIFY(writeAll(app + "/data/servers.json",
                             QJsonDocument(QJsonArray{QJsonObject{{"id", nodeId}, {"name", "stale"}, {"protocol", protocol},
                                                                  {"host", "127.0.0.1"}, {"port", 9},
                                                                  {"fromSubscription", true}}})
                                 .toJson()));

            proxyBefore = proxySettings(env);

            client.setProcessEnvironment(env);
            client.setWorkingDirectory(root);
            client.setProgram(app + "/lantu");
            QElapsedTimer clock;
            clock.start();
            client.start();
            QVERIFY(client.waitForStarted(10000));

            connectedMs = -1;
            while (clock.elapsed() < 30000 && client.state() == QProcess::Running) {
                log = readAll(diagLog);
                if (log.contains("VpnController: connected to")) {
                    connectedMs = clock.elapsed();
                    break;
                }
                if (log.contains("VpnController: ") && !log.contains("VpnController: connecting"))
                    break; // a failure line came first
                QTest::qWait(20);
            }
            if (connectedMs >= 0 || attempt > 0 || !log.contains("VpnController: connecting to \"stale\""))
                break;
            qInfo("%s: auto-connect fired before the node list arrived; running the road again", qUtf8Printable(protocol));
            client.terminate();
            if (!client.waitForFinished(10000)) {
                client.kill();
                client.waitForFinished(5000);
            }
        }
        QVERIFY2(connectedMs >= 0, log.constData());
        const long long rssKb = residentKb(client.processId());
        qInfo("%s: Connected %lld ms after start (auto-connect fires at 1200 ms), resident memory %lld kB",
              qUtf8Printable(protocol), connectedMs, rssKb);

        // the guest's nodes arrived and replaced the stale record
        const QJsonArray stored = QJsonDocument::fromJson(readAll(app + "/data/servers.json")).array();
        QCOMPARE(stored.size(), m_nodeIds.size());
        bool chosenFresh = false;
        for (const QJsonValue &node : stored) {
            QVERIFY(node["fromSubscription"].toBool());
            if (node["id"].toString() == nodeId)
                chosenFresh = node["name"].toString() != "stale" && node["port"].toInt() != 9;
        }
        QVERIFY(chosenFresh);

        // the client's own round trip reached the server and the node answered it
        QElapsedTimer roundTrip;
        roundTrip.start();
        while (!log.contains("VpnController: the node answered") && !log.contains("does not answer")
               && roundTrip.elapsed() < 10000) {
            QTest::qWait(50);
            log = readAll(diagLog);
        }
        QVERIFY2(log.contains("VpnController: the node answered the round trip"), log.constData());

        // traffic through both local proxies reaches the local server through the node
        const QString path = "/through/" + protocol;
        QCOMPARE(fetchThrough(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", httpPort), path, protocol),
                 QByteArray("lantu-e2e ") + path.toUtf8());
        QCOMPARE(fetchThrough(QNetworkProxy(QNetworkProxy::Socks5Proxy, "127.0.0.1", socksPort), path + "/socks", protocol),
                 QByteArray("lantu-e2e ") + path.toUtf8() + "/socks");

        // the desktop proxy points at the client while it is connected
        const QStringList proxyConnected = proxySettings(env);
        QVERIFY2(proxyConnected.contains("mode='manual'"), qUtf8Printable(proxyConnected.join(' ')));
        QVERIFY2(proxyConnected.contains(QStringLiteral("port=%1").arg(httpPort)), qUtf8Printable(proxyConnected.join(' ')));

        // end it the way a session manager does
        QCOMPARE(::kill(pid_t(client.processId()), endSignal), 0);
        QVERIFY(client.waitForFinished(20000));
        QCOMPARE(client.exitStatus(), QProcess::NormalExit);
        QCOMPARE(client.exitCode(), 0);

        log = readAll(diagLog);
        for (const char *step : {"[Auth] 后台地址: ", "VpnController: connecting to", "system proxy enabled",
                                 "VpnController: connected to", "system proxy restored"})
            QVERIFY2(log.contains(step), qUtf8Printable(QString::fromUtf8(step) + " missing in:\n" + QString::fromUtf8(log)));
        QVERIFY2(!log.contains("Bearer"), log.constData());

        QCOMPARE(proxySettings(env), proxyBefore);
        for (quint16 port : {httpPort, socksPort, quint16(1080)})
            QVERIFY2(!portOpen(port), qUtf8Printable(QStringLiteral("port %1 still open").arg(port)));
        if (geteuid() == 0 && !QStandardPaths::findExecutable("nft").isEmpty()) {
            QProcess nft;
            nft.start("nft", {"list", "tables"});
            QVERIFY(nft.waitForFinished(10000));
            const QByteArray tables = nft.readAllStandardOutput();
            QVERIFY2(!tables.contains("lantu"), tables.constData());
        }
    }
};

// As root, run the suite again inside a fresh network namespace and pass its
// exit code on; otherwise (or when already inside) run it here.
static int runInNamespace(int argc, char **argv)
{
    if (geteuid() != 0 || qEnvironmentVariableIsSet(kInnerMark) || QStandardPaths::findExecutable("ip").isEmpty())
        return -1;
    const QString ns = QStringLiteral("lantu-e2e-%1").arg(getpid());
    auto ip = [](const QStringList &args) {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start("ip", args);
        return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    };
    if (!ip({"netns", "add", ns}))
        return -1;
    int rc = -1;
    if (ip({"netns", "exec", ns, "ip", "link", "set", "lo", "up"})) {
        QStringList args{"netns", "exec", ns, QCoreApplication::applicationFilePath()};
        for (int i = 1; i < argc; ++i)
            args << QString::fromLocal8Bit(argv[i]);
        QProcess inner;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kInnerMark, ns);
        inner.setProcessEnvironment(env);
        inner.setProcessChannelMode(QProcess::ForwardedChannels);
        inner.start("ip", args);
        if (inner.waitForStarted(10000) && inner.waitForFinished(-1))
            rc = inner.exitStatus() == QProcess::NormalExit ? inner.exitCode() : 1;
        else
            rc = 1;
    }
    ip({"netns", "del", ns});
    return rc;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (const int rc = runInNamespace(argc, argv); rc >= 0)
        return rc;
    if (geteuid() != 0)
        qInfo("not root: the road runs on this machine's loopback (the core's port 1080 must be free)");
    EndToEndTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_endtoend.moc"
