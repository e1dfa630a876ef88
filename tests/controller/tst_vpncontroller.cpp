/*
 * Tests the controller's state machine, messages, settings handling and profile conversion, partly
 * through a fake core library and partly through a hand-driven backend. A test calls make() to
 * build settings, model and controller over a freshly written server file, and init() wipes that
 * state beforehand. Qt runs the slots in the order they are declared, and this matters: the first
 * test needs the core library to be absent, and installFakeCore() puts it in place for the later
 * ones. Tests that call useTestBackend() swap the backend and read its call list to see what the
 * controller asked for and in which order.
 */
#include "account/authmanager.h"
#include "catalogue/servermodel.h"
#include "controller/vpncontroller.h"
#include "settings/settingsmanager.h"
#include "testbackend.h"

#include "localhttpserver.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

QString appDir() { return QCoreApplication::applicationDirPath(); }
QString dataDir() { return appDir() + QStringLiteral("/data"); }
QString corePath() { return appDir() + QStringLiteral("/libsingbox.so"); }

// Creates the parent directories first, because QFile::open() does not, and replaces an existing
// file whole. The return type has to stay void: on failure QVERIFY2 leaves the function with a
// bare return.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qUtf8Printable(path));
    f.write(content);
}

// The fake core's control functions, read through the same file the backend loads.
struct FakeCore
{
    // These stay null until load() has returned true, so run() and lastDocument() may be called
    // only after installFakeCore() has passed.
    void (*script)(const int *, int, int) = nullptr;
    int (*starts)() = nullptr;
    int (*stops)() = nullptr;
    const char *(*document)() = nullptr;

    bool load()
    {
        // QLibrary does not unload in its destructor, so the resolved pointers remain valid after
        // this local object is gone. Loading the same path as the backend yields the same instance
        // in the process, and with it the same counters and script.
        QLibrary lib(corePath());
        if (!lib.load())
            return false;
        script = reinterpret_cast<decltype(script)>(lib.resolve("fakecore_script"));
        starts = reinterpret_cast<decltype(starts)>(lib.resolve("fakecore_starts"));
        stops = reinterpret_cast<decltype(stops)>(lib.resolve("fakecore_stops"));
        document = reinterpret_cast<decltype(document)>(lib.resolve("fakecore_document"));
        return script && starts && stops && document;
    }
    // Scripts the core's coming status answers. In the tests here {2} connects, {2, 0} connects
    // and is then found dead, and refuse makes the start itself fail.
    void run(std::initializer_list<int> statuses, bool refuse = false)
    {
        const QList<int> list(statuses);
        script(list.constData(), int(list.size()), refuse ? 1 : 0);
    }
    // Text that does not parse gives an empty object, so a broken document shows up as failed
    // comparisons in the test rather than as a crash.
    QJsonObject lastDocument() const { return QJsonDocument::fromJson(document()).object(); }
};

// Three servers of the shapes the catalogue holds: a WireGuard import with a
// bracketed IPv6 endpoint, a service VLESS node and a Trojan node.
const QByteArray kServers = R"([
  {"id":"wg","name":"德国 WireGuard","protocol":"wireguard","endpoint":"[2001:db8::7]:51820",
   "privateKey":"cHJpdmF0ZQ==","publicKey":"cHVibGlj","address":"10.8.0.2/32"},
  {"id":"vl","name":"美国 VLESS","protocol":"vless","host":"127.0.0.1","port":24443,
   "endpoint":"127.0.0.1:24443","uuid":"9d5e1a1c-0000-4000-8000-000000000001","fromSubscription":true},
  {"id":"tj","name":"新加坡 Trojan","protocol":"trojan","host":"127.0.0.1","port":24444,
   "endpoint":"127.0.0.1:24444","password":"pw","tls":"tls","serverName":"localhost","insecure":true}
])";

} // namespace

// One object runs all the tests, so its members outlive a single test and have to be reset by hand
// between them.
class VpnControllerTest : public QObject
{
    Q_OBJECT

private:
    // The members stand in the order they are built. The model is given a pointer to the settings,
    // and the controller pointers to both, so they have to be released in the opposite order.
    std::unique_ptr<SettingsManager> settings;
    std::unique_ptr<ServerModel> model;
    std::unique_ptr<VpnController> vpn;
    FakeCore core;

    // Builds the three objects for one test, by default over the catalogue above. The server file
    // must be on disk before the model and controller are made, because the controller already
    // selects the first row on construction. Call it once per test: a second call would replace
    // the settings while the previous model and controller still point at them.
    void make(const QByteArray &servers = kServers)
    {
        writeFile(dataDir() + "/servers.json", servers);
        settings = std::make_unique<SettingsManager>();
        // No round trip unless a test asks for one: the default address is public.
        settings->setHealthUrl(QString());
        model = std::make_unique<ServerModel>(settings.get());
        vpn = std::make_unique<VpnController>(settings.get(), model.get());
    }
    // Puts a hand-driven backend in place of the real one. The controller becomes its parent, so
    // the test must not delete the returned pointer, nor use it once the controller is gone. Call
    // it while the controller is idle, since a swap during a connection is refused.
    TestBackend *useTestBackend()
    {
        auto *b = new TestBackend;
        vpn->setBackend(b);
        return b;
    }

private slots:
    // A core library left behind by an earlier run would let the first test find a working
    // backend, and would also make the copy in installFakeCore() fail.
    void initTestCase()
    {
        QFile::remove(corePath());
        QDir(dataDir()).removeRecursively();
    }

    // The objects go first and their files after them, so anything they write on the way out is
    // deleted too. Without this, settings or servers from one test would be read by the next.
    void init()
    {
        vpn.reset();
        model.reset();
        settings.reset();
        QFile::remove(appDir() + "/settings.ini");
        QDir(dataDir()).removeRecursively();
    }

    // QtTest calls this after each test and data row, also after a failed check, so a connection
    // left half open by a failure does not last into the next test.
    void cleanup()
    {
        vpn.reset();
        model.reset();
        settings.reset();
    }

    // Runs first: the core library is only copied in by the next test, and a
    // library once loaded stays loaded for the process.
    void missingCoreNamesTheLoadError()
    {
        make();
        QVERIFY(!vpn->backendAvailable());
        QSignalSpy messages(vpn.get(), &VpnController::stateMessage);
        vpn->toggle();
        QCOMPARE(vpn->state(), int(VpnBackend::Error));
        QVERIFY2(vpn->lastError().startsWith(QStringLiteral("sing-box 核心未就绪: ")), qUtf8Printable(vpn->lastError()));
        // Something must follow the prefix: the loader's own error. Its wording depends on the
        // system, so only its presence is checked.
        QVERIFY(vpn->lastError().size() > QStringLiteral("sing-box 核心未就绪: ").size());
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages.at(0).at(0).toString(), vpn->lastError());
    }

    // This is a setup step in the form of a test, which makes a failed copy or a missing symbol
    // visible under its own name. To run a single core test from the command line, name this slot
    // before it.
    void installFakeCore()
    {
        QVERIFY(QFile::copy(QStringLiteral(FAKECORE_PATH), corePath()));
        QVERIFY(core.load());
    }

    // Follows one whole connection through the real backend: select a server, connect, look at the
    // document the core was given, and disconnect.
    void connectsThroughCore()
    {
        make();
        QVERIFY(vpn->backendAvailable());
        // Tests scripted with {2} alone find the controller connected as soon as toggle() returns.
        // With a 1 ahead of it the result is awaited instead, which is why QTRY_COMPARE is used
        // below.
        core.run({1, 2});
        settings->setSocksPort(30001);
        vpn->selectIndex(1);
        QCOMPARE(vpn->activeServerId(), QStringLiteral("vl"));

        // The spies are made after the selection, so their counts cover only what toggle() sets
        // off.
        QSignalSpy states(vpn.get(), &VpnController::stateChanged);
        QSignalSpy messages(vpn.get(), &VpnController::stateMessage);
        vpn->toggle();
        QTRY_COMPARE(vpn->state(), int(VpnBackend::Connected));
        QVERIFY(vpn->connected());
        QCOMPARE(vpn->stateText(), QStringLiteral("已连接"));
        QCOMPARE(states.count(), 2); // Connecting, Connected
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("连接成功"));
        QCOMPARE(core.starts(), 1);

        // the document carries the node, the ports and the rule sets copied beside the data
        const QJsonObject doc = core.lastDocument();
        // The selected node is expected as the first outbound; the lookup goes by position and not
        // by tag.
        const QJsonObject proxy = doc["outbounds"].toArray().at(0).toObject();
        QCOMPARE(proxy["type"].toString(), QStringLiteral("vless"));
        QCOMPARE(proxy["server"].toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(proxy["server_port"].toInt(), 24443);
        QCOMPARE(proxy["uuid"].toString(), QStringLiteral("9d5e1a1c-0000-4000-8000-000000000001"));
        // Flattening each inbound to "tag:port" lets one contains() check both parts, and the
        // joined list shows what was there when the check fails.
        QStringList inbounds;
        for (const QJsonValue &in : doc["inbounds"].toArray())
            inbounds << QStringLiteral("%1:%2").arg(in["tag"].toString()).arg(in["listen_port"].toInt());
        QVERIFY2(inbounds.contains("socks-in:30001"), qUtf8Printable(inbounds.join(' ')));

        // The rule sets are Qt resources, so whether they exist depends on how the test was built.
        // Without them this part gives a warning and the rest of the test still counts.
        if (QFile::exists(":/assets/geoip-cn.srs")) {
            for (const char *name : {"geoip-cn.srs", "geosite-cn.srs"}) {
                const QFileInfo copy(dataDir() + "/" + name);
                QVERIFY2(copy.exists(), name);
                // Only the owner may read and write the copies: mode 0600 passes, while 0644 fails
                // on the group and other read bits. The mask leaves out the execute bits and the
                // separate flags Qt reports for the current user.
                QCOMPARE(copy.permissions() & (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                               | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
                         QFile::ReadOwner | QFile::WriteOwner);
            }
            QVERIFY(QJsonDocument(doc["route"]["rule_set"].toArray()).toJson().contains("geosite-cn.srs"));
        } else {
            QWARN("the rule-set resources are not built yet; their copy is not checked");
        }

        // The stop completes inside toggle(), so the state is compared directly and the two
        // further state changes are already counted.
        vpn->toggle();
        QCOMPARE(vpn->state(), int(VpnBackend::Disconnected));
        QCOMPARE(core.stops(), 1);
        QCOMPARE(states.count(), 4); // Disconnecting, Disconnected
    }

    // Checks that the setters alone are enough for the backend to build its document from new
    // values, with no connection made in between.
    void settingsReachTheCoreWithoutConnecting()
    {
        make();
        core.run({2});
        // buildConfigJson() is called on the concrete backend, so the cast also confirms that the
        // controller created a SingBoxBackend by default.
        auto *host = qobject_cast<SingBoxBackend *>(vpn->backend());
        QVERIFY(host);
        settings->setSocksPort(30002);
        settings->setAllowLan(true);
        settings->setTunnelMode("proxy");
        // The previous test made a start, so this relies on the count beginning again with the new
        // script.
        QCOMPARE(core.starts(), 0);

        const QJsonObject doc = QJsonDocument::fromJson(
            host->buildConfigJson(VpnController::nodeConfigFor(vpn->profileById("vl")), 0, {}, "custom", "8.8.8.8")
                .toUtf8()).object();
        QStringList inbounds;
        for (const QJsonValue &in : doc["inbounds"].toArray())
            inbounds << QStringLiteral("%1@%2:%3").arg(in["tag"].toString(), in["listen"].toString())
                            .arg(in["listen_port"].toInt());
        // Allowing the LAN binds all three inbounds to 0.0.0.0. Only the SOCKS port was set here,
        // so the other two show the ports they have without being set. Comparing whole lists also
        // fixes their order and shows that proxy mode adds no tunnel inbound.
        QCOMPARE(inbounds, (QStringList{"mixed-in@0.0.0.0:1080", "http-in@0.0.0.0:22307", "socks-in@0.0.0.0:30002"}));
    }

    void existingRuleSetIsKept()
    {
        // Written before make(), so the file is there at whatever point the copy would be made.
        // The four bytes "mine" cannot be confused with a real rule set, so an overwrite would
        // show.
        writeFile(dataDir() + "/geoip-cn.srs", "mine");
        make();
        core.run({2});
        vpn->toggle();
        QCOMPARE(vpn->state(), int(VpnBackend::Connected));
        QFile f(dataDir() + "/geoip-cn.srs");
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("mine"));
    }

    void roundTripAfterConnecting_data()
    {
        QTest::addColumn<QByteArray>("answer"); // what the stand-in proxy replies; empty: it hangs up
        QTest::addColumn<bool>("answered");
        QTest::newRow("204") << QByteArray("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n") << true;
        QTest::newRow("redirect counts as an answer")
            << QByteArray("HTTP/1.1 302 Found\r\nLocation: http://x.test/\r\nContent-Length: 0\r\n\r\n") << true;
        // A gateway error is a complete HTTP reply as well, but it comes from the proxy saying
        // that it got nothing useful from beyond, so it counts as no answer.
        QTest::newRow("bad gateway") << QByteArray("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n") << false;
        QTest::newRow("hang-up") << QByteArray() << false;
    }

    // After connecting, the controller sends a request to the health address through the client's
    // own HTTP port. Here that port belongs to a small server in the test, so each row decides how
    // the node appears to behave. The connection stays up in every row; only the warning differs.
    void roundTripAfterConnecting()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, answered);
        make();
        // Stands in for the core's HTTP inbound: it records the request and
        // answers as the node behind it would have made it.
        QTcpServer proxy;
        QVERIFY(proxy.listen(QHostAddress::LocalHost));
        QByteArray request;
        connect(&proxy, &QTcpServer::newConnection, &proxy, [&] {
            QTcpSocket *socket = proxy.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
                // The request may arrive in pieces, so they are collected until the blank line
                // that ends the headers. Replying earlier could cut the text that is compared
                // later.
                request += socket->readAll();
                if (!request.contains("\r\n\r\n"))
                    return;
                // what the core writes when the node fails it
                QFile log(dataDir() + "/singbox.log");
                // Appending keeps the older session's line in front of the new one, so the final
                // check can tell which of the two the controller picked.
                if (log.open(QIODevice::Append))
                    log.write("ERROR [42 1ms] connection: tls: failed to verify certificate: x509: certificate signed by unknown authority\n");
                log.close();
                // abort() drops the connection without a byte of reply, which is the hang-up row.
                if (answer.isEmpty())
                    socket->abort();
                else
                    socket->write(answer);
            });
        });
        // The server is already listening, so its port is known; it has to be in the settings
        // before toggle(), as does the health address that make() emptied.
        settings->setHttpPort(proxy.serverPort());
        settings->setHealthUrl(QStringLiteral("http://health.test/generate_204"));
        writeFile(dataDir() + "/singbox.log", "ERROR an older session's failure\n");
        core.run({2});
        vpn->selectIndex(1);

        QStringList log;
        // A Qt message handler is a plain function pointer, so the lambda cannot capture the local
        // list. The static pointer leads it there and is set again for each data row, because the
        // list is a new one each time.
        static QStringList *sink;
        sink = &log;
        const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &m) { *sink << m; });
        QSignalSpy warnings(vpn.get(), &VpnController::nodeWarningChanged);
        vpn->toggle();
        QTRY_COMPARE(vpn->state(), int(VpnBackend::Connected));
        // The log is what both outcomes have in common. A good answer changes no state and raises
        // no warning, so there would be no signal to wait for.
        QTRY_VERIFY_WITH_TIMEOUT(log.join('\n').contains(answered ? "the node answered" : "does not answer"), 8000);
        qInstallMessageHandler(previous);

        // Through the client's own proxy, in the absolute form a proxy gets.
        QVERIFY2(request.startsWith("GET http://health.test/generate_204 HTTP/1.1"), request.constData());
        QCOMPARE(vpn->state(), int(VpnBackend::Connected));
        if (answered) {
            QCOMPARE(vpn->nodeWarning(), QString());
            QCOMPARE(warnings.count(), 0);
        } else {
            // An unresponsive node gives a warning beside the connected state, not an error: the
            // state was compared just above and is still Connected.
            QCOMPARE(vpn->nodeWarning(), QStringLiteral("已连接，但节点没有响应"));
            QCOMPARE(warnings.count(), 1);
            // The core's own cause of this session, not an older one.
            const QString line = log.filter("does not answer").join('\n');
            QVERIFY2(line.contains("x509: certificate signed by unknown authority"), qUtf8Printable(line));
        }
        vpn->toggle();
        QTRY_COMPARE(vpn->state(), int(VpnBackend::Disconnected));
        // The warning belongs to the connection it was raised for, so disconnecting takes it back.
        QCOMPARE(vpn->nodeWarning(), QString());
    }

    // make() leaves the health address empty, which switches the request off. The server listens
    // on the HTTP port without handling anything, so a request sent all the same would stay
    // visible as a pending connection.
    void roundTripIsSkippedWhenSwitchedOff()
    {
        make();
        QTcpServer proxy;
        QVERIFY(proxy.listen(QHostAddress::LocalHost));
        settings->setHttpPort(proxy.serverPort());
        core.run({2});
        vpn->selectIndex(1);
        vpn->toggle();
        QTRY_COMPARE(vpn->state(), int(VpnBackend::Connected));
        // qWait() keeps the event loop running, so an unwanted request would have time to go out
        // and arrive before the check.
        QTest::qWait(300);
        QVERIFY(!proxy.hasPendingConnections());
        QCOMPARE(vpn->nodeWarning(), QString());
        vpn->toggle();
    }

    void coreFailureBecomesError_data()
    {
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<bool>("refuse");
        QTest::addColumn<QString>("message");
        QTest::newRow("refused") << QList<int>{2} << true << "sing-box 启动失败";
        // Here the core accepts the start but its answers end in 0 without having reached 2. That
        // has its own, longer text than a refused start.
        QTest::newRow("never runs") << QList<int>{1, 1, 0} << false << "sing-box 启动失败，请检查节点或权限";
    }
    void coreFailureBecomesError()
    {
        QFETCH(QList<int>, statuses);
        QFETCH(bool, refuse);
        QFETCH(QString, message);
        make();
        // The script function is called directly because run() takes an initializer list, while
        // the row holds a QList.
        core.script(statuses.constData(), int(statuses.size()), refuse);
        QSignalSpy messages(vpn.get(), &VpnController::stateMessage);
        vpn->toggle();
        QTRY_COMPARE(vpn->state(), int(VpnBackend::Error));
        QCOMPARE(vpn->stateText(), QStringLiteral("连接失败"));
        QCOMPARE(vpn->lastError(), message);
        QCOMPARE(messages.count(), 1);
        // a failed connection can be tried again
        core.run({2});
        // The new script has no refusal, so the same controller connects from Error without being
        // rebuilt, and the old error text is gone afterwards.
        vpn->toggle();
        QCOMPARE(vpn->state(), int(VpnBackend::Connected));
        QVERIFY(vpn->lastError().isEmpty());
    }

    void deadCoreIsNoticedByThePoll()
    {
        make();
        core.run({2, 0});
        vpn->toggle();
        QCOMPARE(vpn->state(), int(VpnBackend::Connected));
        QSignalSpy sessions(vpn.get(), &VpnController::sessionChanged);
        QSignalSpy messages(vpn.get(), &VpnController::stateMessage);
        // the start took the first answer; the timer's first poll finds the core gone
        QTRY_COMPARE_WITH_TIMEOUT(vpn->state(), int(VpnBackend::Error), 3000);
        QCOMPARE(vpn->lastError(), QStringLiteral("隧道握手超时，连接已中断"));
        QCOMPARE(messages.count(), 1);
        // The poll that finds the core dead ends the session instead of advancing it, so no
        // session tick is emitted.
        QCOMPARE(sessions.count(), 0);
        QCOMPARE(core.stops(), 0); // the controller does not stop the core again
    }

    // Puts a small script named resolvectl ahead of the real one in PATH. It writes its arguments
    // to a marker file, so the test can see the command line without touching the machine's DNS
    // cache.
    void flushesDnsAfterStart()
    {
        QTemporaryDir bin;
        const QString marker = bin.filePath("flushed");
        writeFile(bin.filePath("resolvectl"), QStringLiteral("#!/bin/sh\necho \"$@\" > '%1'\n").arg(marker).toUtf8());
        QFile::setPermissions(bin.filePath("resolvectl"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QByteArray oldPath = qgetenv("PATH");
        qputenv("PATH", bin.path().toUtf8() + ":" + oldPath);
        make();
        core.run({2});
        vpn->toggle();
        // PATH is restored as soon as toggle() returns, so the test relies on the command having
        // been found by then.
        qputenv("PATH", oldPath);
        QCOMPARE(vpn->state(), int(VpnBackend::Connected));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 5000);
        QFile f(marker);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll().trimmed(), QByteArray("flush-caches"));
    }

    // Fixes when stateChanged and stateMessage are emitted. The two spies run through the whole
    // test without being cleared, so each block is read as the difference from the counts before
    // it.
    void setStateRules()
    {
        make();
        TestBackend *b = useTestBackend();
        QSignalSpy states(vpn.get(), &VpnController::stateChanged);
        QSignalSpy messages(vpn.get(), &VpnController::stateMessage);

        vpn->connectToServer("nope");
        QCOMPARE(vpn->state(), int(VpnBackend::Error));
        QCOMPARE(vpn->lastError(), QStringLiteral("节点不存在"));
        QCOMPARE(states.count(), 1);
        QCOMPARE(messages.count(), 1);

        // the same failure again: told again, but the state did not change
        vpn->connectToServer("nope");
        QCOMPARE(states.count(), 1);
        QCOMPARE(messages.count(), 2);
        QCOMPARE(messages.at(1).at(0).toString(), QStringLiteral("节点不存在"));

        // an error without a text while in Error: nothing at all
        b->fail(QString());
        QCOMPARE(states.count(), 1);
        QCOMPARE(messages.count(), 2);
        QCOMPARE(vpn->lastError(), QStringLiteral("节点不存在"));

        // another text in Error replaces the last error and notifies
        b->fail("后端故障");
        // stateChanged is emitted although the state is Error before and after: a listener that
        // shows the error text has to hear of the new one.
        QCOMPARE(states.count(), 2);
        QCOMPARE(messages.count(), 3);
        QCOMPARE(vpn->lastError(), QStringLiteral("后端故障"));

        // leaving Error clears the last error
        b->startsAtOnce = false;
        // With startsAtOnce off, the start stays open and the controller can be observed in
        // Connecting.
        vpn->toggle();
        QCOMPARE(vpn->state(), int(VpnBackend::Connecting));
        QVERIFY(vpn->lastError().isEmpty());
        QCOMPARE(states.count(), 3);
        QCOMPARE(messages.count(), 3); // entering Connecting says nothing

        // a backend error while connecting: the text arrives once
        b->fail("握手失败");
        QCOMPARE(vpn->state(), int(VpnBackend::Error));
        QCOMPARE(states.count(), 4);
        QCOMPARE(messages.count(), 4);
    }

    // With both flags off the backend answers only when the test tells it to, so the passing
    // states Connecting and Disconnecting can be held and toggled in.
    void toggleInEachState()
    {
        make();
        TestBackend *b = useTestBackend();
        b->startsAtOnce = false;
        b->stopsAtOnce = false;

        // Disconnected: connect the active server (row 0 was selected on construction)
        QCOMPARE(vpn->activeServerId(), QStringLiteral("wg"));
        vpn->toggle();
        QCOMPARE(vpn->state(), int(VpnBackend::Connecting));
        QCOMPARE(b->calls.last(), QStringLiteral("start /nonexistent/test.json wg"));

        // Connecting: cancels
        vpn->toggle();
        QCOMPARE(vpn->state(), int(VpnBackend::Disconnecting));
        // The kill switch is turned off before the tunnel is stopped, even though it was not on,
        // so the last two calls are compared as an ordered pair.
        QCOMPARE(b->calls.mid(b->calls.size() - 2),
                 (QStringList{"killswitch off [] []", "stop wg"}));

        // Disconnecting: nothing
        const int callCount = b->calls.size();
        vpn->toggle();
        QCOMPARE(vpn->state(), int(VpnBackend::Disconnecting));
        // Any request to the backend would lengthen the call list, so an equal length shows that
        // the toggle was ignored.
        QCOMPARE(b->calls.size(), callCount);

        b->finishStop();
        QCOMPARE(vpn->state(), int(VpnBackend::Disconnected));

        // Connected: disconnects
        vpn->toggle();
        b->finishStart();
        QCOMPARE(vpn->state(), int(VpnBackend::Connected));
        vpn->toggle();
        QCOMPARE(vpn->state(), int(VpnBackend::Disconnecting));
        b->finishStop();

        // Error: tries again
        b->fail("x");
        QCOMPARE(vpn->state(), int(VpnBackend::Error));
        vpn->toggle();
        QCOMPARE(vpn->state(), int(VpnBackend::Connecting));
        // The three starts are the cancelled one, the completed one and the retry after the error.
        // The toggles in Connecting, Disconnecting and Connected added none.
        QCOMPARE(b->count("start"), 3);
    }

    void toggleWithoutActiveServerTakesFirstRow()
    {
        make();
        TestBackend *b = useTestBackend();
        // Row -1 clears the selection made on construction. toggle() then falls back to row 0 and
        // also makes it the active server.
        vpn->selectIndex(-1);
        QVERIFY(vpn->activeServerId().isEmpty());
        vpn->toggle();
        QCOMPARE(vpn->state(), int(VpnBackend::Connected));
        QCOMPARE(vpn->activeServerId(), QStringLiteral("wg"));
        QCOMPARE(b->count("start"), 1);
    }

    void connectWhileConnectedDoesNothing()
    {
        make();
        TestBackend *b = useTestBackend();
        vpn->connectToServer("wg");
        QCOMPARE(vpn->state(), int(VpnBackend::Connected));
        // Both ways of connecting are tried, by id and by row. Neither may start a second tunnel
        // or move the active server away from the one in use.
        vpn->connectToServer("tj");
        vpn->connectToIndex(2);
        QCOMPARE(b->count("start"), 1);
        QCOMPARE(vpn->activeServerId(), QStringLiteral("wg"));

        // picking another server only selects it; the next toggle disconnects the first
        QSignalSpy active(vpn.get(), &VpnController::activeServerChanged);
        vpn->selectIndex(2);
        QCOMPARE(active.count(), 1);
        QCOMPARE(vpn->activeServerName(), QStringLiteral("新加坡 Trojan"));
        QCOMPARE(vpn->state(), int(VpnBackend::Connected));
        vpn->toggle();
        QCOMPARE(vpn->state(), int(VpnBackend::Disconnected));
        // The tunnel is stopped under the id it was started with, although another server is
        // selected by now. Using the selection here would leave the running tunnel up.
        QCOMPARE(b->calls.last(), QStringLiteral("stop wg"));
        vpn->toggle();
        // With the first tunnel down, the selection made earlier takes effect: the next connection
        // goes to the Trojan node.
        QCOMPARE(b->calls.last(), QStringLiteral("start /nonexistent/test.json tj"));
    }

    void failureTexts_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown id") << "unknown id" << "节点不存在";
        QTest::newRow("backend unavailable") << "unavailable" << "sing-box 核心未就绪";
        QTest::newRow("no config written") << "no config" << "生成配置失败";
        QTest::newRow("expired node") << "expired" << "该节点已到期";
        QTest::newRow("no servers") << "no servers" << "暂无可用节点，请检查网络后刷新节点或重新登录";
        QTest::newRow("backend error") << "backend error" << "sing-box 启动失败";
    }
    // Brings about one failure per row and expects the same result each time: state Error, the
    // text in lastError(), and exactly one message carrying it.
    void failureTexts()
    {
        QFETCH(QString, situation);
        QFETCH(QString, message);
        const qint64 past = QDateTime::currentSecsSinceEpoch() - 5;
        // Two situations need a catalogue of their own, one empty and one with a node that expired
        // five seconds ago. The others use the three default servers and fail for another reason.
        make(situation == "no servers" ? QByteArray("[]")
             : situation == "expired"
                 ? QStringLiteral(R"([{"id":"old","name":"x","protocol":"vless","host":"h","expireTime":%1}])")
                       .arg(past).toUtf8()
                 : kServers);
        TestBackend *b = useTestBackend();
        b->available = situation != "unavailable";
        if (situation == "no config")
            b->configPath.clear();
        // Otherwise the start would succeed inside toggle(), and the error would hit an
        // established connection instead of one being made.
        if (situation == "backend error")
            b->startsAtOnce = false;

        QSignalSpy messages(vpn.get(), &VpnController::stateMessage);
        if (situation == "unknown id")
            vpn->connectToServer("unknown");
        else
            vpn->toggle();
        if (situation == "backend error")
            b->fail(message);

        QCOMPARE(vpn->state(), int(VpnBackend::Error));
        QCOMPARE(vpn->lastError(), message);
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages.at(0).at(0).toString(), message);
        // Only the backend error comes after a start. The other causes are found earlier, so the
        // backend must not have been asked to start.
        QCOMPARE(b->count("start"), situation == "backend error" ? 1 : 0);
    }

    void expiryCheck_data()
    {
        QTest::addColumn<qint64>("offset"); // from now; 0 means no expiry
        QTest::addColumn<bool>("connects");
        // The offsets lie far from the moment of expiry, an hour ahead or a minute behind, so a
        // slow machine cannot turn one case into another.
        QTest::newRow("none") << qint64(0) << true;
        QTest::newRow("an hour left") << qint64(3600) << true;
        QTest::newRow("a minute ago") << qint64(-60) << false;
    }
    void expiryCheck()
    {
        QFETCH(qint64, offset);
        QFETCH(bool, connects);
        // The 0 is passed on as it is, since adding the current time would turn "no expiry" into
        // "expires now". An offset of -60 gives the time one minute ago.
        const qint64 expire = offset == 0 ? 0 : QDateTime::currentSecsSinceEpoch() + offset;
        make(QStringLiteral(R"([{"id":"n","name":"n","protocol":"trojan","host":"h","port":1,"expireTime":%1}])")
                 .arg(expire).toUtf8());
        TestBackend *b = useTestBackend();
        vpn->toggle();
        QCOMPARE(vpn->connected(), connects);
        QCOMPARE(b->count("start"), connects ? 1 : 0);
        if (!connects)
            QCOMPARE(vpn->lastError(), QStringLiteral("该节点已到期"));
    }

    // Once an account manager is set, being signed in is checked ahead of the catalogue and the
    // backend. The test first fails without a session, then signs in as a guest against a local
    // server and connects.
    void signInIsRequired()
    {
        make();
        TestBackend *b = useTestBackend();
        LocalHttpServer service;
        QVERIFY(service.listen());
        service.setHandler([](const LocalHttpServer::Request &r) {
            if (r.path() == "/api/auth/guest")
                return LocalHttpServer::json(200, R"({"success":true,"token":"guest-token","name":"g",
                    "user":{"name":"g"},"plan":{"name":"试用","expire_time":0}})");
            // Any other path gets an empty node list, so that signing in does not fill the
            // catalogue that has just been emptied.
            return LocalHttpServer::json(200, R"({"success":true,"nodes":[]})");
        });
        // The variable is set only while the account manager is constructed, so the test relies on
        // the address being read there. Taking it away again keeps it from later tests.
        qputenv("TARN_API_BASE", service.baseUrl().toUtf8());
        AuthManager auth;
        qunsetenv("TARN_API_BASE");
        QVERIFY(!auth.loggedIn());
        vpn->setAuthManager(&auth);

        vpn->toggle();
        QCOMPARE(vpn->state(), int(VpnBackend::Error));
        QCOMPARE(vpn->lastError(), QStringLiteral("请先登录"));
        vpn->connectToIndex(1);
        QCOMPARE(vpn->lastError(), QStringLiteral("请先登录"));
        QCOMPARE(b->count("start"), 0);

        // with an empty catalogue the sign-in comes first as well
        model->removeAt(2);
        // Going from the last row to the first keeps the remaining row numbers valid.
        model->removeAt(1);
        model->removeAt(0);
        vpn->toggle();
        QCOMPARE(vpn->lastError(), QStringLiteral("请先登录"));

        QSignalSpy signedIn(&auth, &AuthManager::loginSucceeded);
        auth.guestLogin();
        QVERIFY(signedIn.wait(10000));
        QVERIFY(auth.loggedIn());
        vpn->toggle();
        // The same toggle() as before signing in now gets past the account check and stops at the
        // empty catalogue, which shows the order of the two checks.
        QCOMPARE(vpn->lastError(), QStringLiteral("暂无可用节点，请检查网络后刷新节点或重新登录"));
        // An imported configuration gives the empty catalogue one server, and that is the last
        // thing missing for a connection.
        QVERIFY(model->importConfigText("[Interface]\nPrivateKey = a\nAddress = 10.0.0.2/32\n"
                                        "[Peer]\nPublicKey = b\nEndpoint = 127.0.0.1:51820\n", "mine"));
        vpn->toggle();
        QCOMPARE(vpn->state(), int(VpnBackend::Connected));
        QCOMPARE(b->count("start"), 1);
        // auth is a local object and ends before the controller, which cleanup() releases later,
        // so the controller is detached from it here.
        vpn->setAuthManager(nullptr);
    }

    void sessionEndDisconnectsFirst_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("validateStatus"); // 0: the user signs out
        QTest::newRow("sign-out") << "logout" << 0;
        QTest::newRow("token rejected") << "validate" << 401;
        QTest::newRow("plan expired") << "validate" << 403;
    }
    // Ends the session in three ways while a tunnel is up: by signing out, and by a validation
    // that the service answers with 401 or 403. The tunnel has to be down before the session is
    // cleared in each of them.
    void sessionEndDisconnectsFirst()
    {
        QFETCH(QString, how);
        QFETCH(int, validateStatus);
        make();
        TestBackend *b = useTestBackend();
        settings->setKillSwitch(true);
        LocalHttpServer service;
        QVERIFY(service.listen());
        service.setHandler([validateStatus](const LocalHttpServer::Request &r) {
            if (r.path() == "/api/auth/guest")
                return LocalHttpServer::json(200, R"({"success":true,"token":"guest-token","name":"g",
                    "user":{"name":"g"},"plan":{"name":"试用","expire_time":0}})");
            // The reply text is the same for both refusals, so only the status code tells a
            // rejected token from an expired plan.
            if (r.path() == "/api/auth/validate")
                return LocalHttpServer::json(validateStatus, R"({"success":false,"message":"套餐已到期，请续费后使用"})");
            return LocalHttpServer::json(200, R"({"success":true,"nodes":[]})");
        });
        qputenv("TARN_API_BASE", service.baseUrl().toUtf8());
        AuthManager auth;
        qunsetenv("TARN_API_BASE");
        vpn->setAuthManager(&auth);
        QSignalSpy signedIn(&auth, &AuthManager::loginSucceeded);
        auth.guestLogin();
        QVERIFY(signedIn.wait(10000));
        vpn->connectToIndex(2);
        QCOMPARE(vpn->state(), int(VpnBackend::Connected));
        // Emptied after connecting, so that the list holds only the calls made while the session
        // ends.
        b->calls.clear();

        QStringList seenSignedIn;
        // The backend emits stopped() from within stop(), so this reads the sign-in state at that
        // very moment. An "out" would mean that the session was cleared first.
        connect(b, &VpnBackend::stopped, this, [&] { seenSignedIn << (auth.loggedIn() ? "in" : "out"); });
        QSignalSpy out(&auth, &AuthManager::loggedOut);
        if (how == "logout")
            auth.logout();
        else
            auth.validate();
        // validate() has to wait for the server's reply, so the end of the session is awaited for
        // all rows alike.
        QTRY_COMPARE(out.size(), 1);
        // Kill switch off, tunnel stopped, and only then the session cleared.
        QCOMPARE(b->calls, (QStringList{"killswitch off [] []", "stop tj"}));
        QCOMPARE(seenSignedIn, QStringList{"in"});
        QCOMPARE(vpn->state(), int(VpnBackend::Disconnected));
        QVERIFY(!auth.loggedIn());
        vpn->setAuthManager(nullptr);
    }

    void settingChangesReconnectOnlyWhileConnected_data()
    {
        QTest::addColumn<QString>("setting");
        // The names serve both as row titles and as the value by which the test picks a setter, so
        // a new setting needs an entry here and a branch in the lambda below.
        for (const char *s : {"splitMode", "dnsMode", "customDns", "customRoutes", "httpPort", "socksPort",
                              "allowLan", "tunnelMode"})
            QTest::newRow(s) << QString::fromLatin1(s);
    }
    void settingChangesReconnectOnlyWhileConnected()
    {
        QFETCH(QString, setting);
        make();
        TestBackend *b = useTestBackend();
        int round = 0;
        // Each call sets a value that differs from the one before, so that it is a real change:
        // splitMode runs through 1, 2, 0, 1, allowLan through true, false, true, false, and the
        // ports count upwards.
        auto change = [&] {
            ++round;
            if (setting == "splitMode") settings->setSplitMode(round % 3);
            else if (setting == "dnsMode") settings->setDnsMode(QStringLiteral("m%1").arg(round));
            else if (setting == "customDns") settings->setCustomDns(QStringLiteral("1.1.1.%1").arg(round));
            else if (setting == "customRoutes") settings->setCustomRoutes(QStringLiteral("10.%1.0.0/16").arg(round));
            else if (setting == "httpPort") settings->setHttpPort(20000 + round);
            else if (setting == "socksPort") settings->setSocksPort(21000 + round);
            else if (setting == "allowLan") settings->setAllowLan(round % 2);
            else if (setting == "tunnelMode") settings->setTunnelMode(round % 2 ? "proxy" : "vpn");
        };

        change(); // Disconnected
        QCOMPARE(b->count("start"), 0);

        b->startsAtOnce = false;
        vpn->toggle();
        QCOMPARE(vpn->state(), int(VpnBackend::Connecting));
        // A change during Connecting neither stops nor restarts the attempt; the two counts stay
        // as they were.
        change();
        QCOMPARE(b->count("start"), 1);
        QCOMPARE(b->count("stop"), 0);

        b->finishStart();
        // From here a start completes at once, so the reconnect caused by the next change has
        // finished when the setter returns, and its result can be compared without waiting.
        b->startsAtOnce = true;
        QSignalSpy states(vpn.get(), &VpnController::stateChanged);
        change(); // Connected: stop and start again at once
        QCOMPARE(b->count("stop"), 1);
        QCOMPARE(b->count("start"), 2);
        QCOMPARE(vpn->state(), int(VpnBackend::Connected));
        QCOMPARE(states.count(), 4); // Disconnecting, Disconnected, Connecting, Connected
        QCOMPARE(vpn->activeServerId(), QStringLiteral("wg"));

        // An error reported while connected leads to Error, where a changed setting must not bring
        // the tunnel back by itself.
        b->fail("gone");
        change(); // Error
        QCOMPARE(b->count("start"), 2);
        QCOMPARE(vpn->state(), int(VpnBackend::Error));
    }

    void reconnectUsesNewSettings()
    {
        make();
        TestBackend *b = useTestBackend();
        vpn->toggle();
        settings->setCustomDns("9.9.9.9");
        // The fields are id, split mode, custom routes, DNS mode and custom DNS. The routes are
        // empty, which explains the two spaces, and last() picks the configuration written by the
        // reconnect rather than the first one.
        QCOMPARE(b->calls.filter("writeConfig").last(), QStringLiteral("writeConfig wg 1  custom 9.9.9.9"));
    }

    void killSwitchNeedsSystemTunnel_data()
    {
        QTest::addColumn<bool>("killSwitch");
        QTest::addColumn<QString>("tunnelMode");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("expected"); // empty: no rules
        // The rule needs the bare address, so brackets and port are taken off the endpoint:
        // "[2001:db8::7]:51820" becomes "2001:db8::7".
        QTest::newRow("ipv6 endpoint") << true << "vpn" << 0 << "killswitch on [10.8.0.2/32] [2001:db8::7]";
        // This node has no tunnel address of its own, so the first pair of brackets is empty; the
        // second holds the host without its port.
        QTest::newRow("host and port") << true << "vpn" << 1 << "killswitch on [] [127.0.0.1]";
        QTest::newRow("local proxy") << true << "proxy" << 0 << "";
        QTest::newRow("switch off") << false << "vpn" << 0 << "";
    }
    void killSwitchNeedsSystemTunnel()
    {
        QFETCH(bool, killSwitch);
        QFETCH(QString, tunnelMode);
        QFETCH(int, row);
        QFETCH(QString, expected);
        make();
        // Both settings are made before the connection. Changing the tunnel mode later would
        // reconnect and add further calls to the list.
        settings->setKillSwitch(killSwitch);
        settings->setTunnelMode(tunnelMode);
        TestBackend *b = useTestBackend();
        vpn->connectToIndex(row);
        QCOMPARE(vpn->state(), int(VpnBackend::Connected));
        const QStringList on = b->calls.filter("killswitch on");
        QCOMPARE(on, expected.isEmpty() ? QStringList() : QStringList{expected});

        // switched off before the stop, every time
        vpn->disconnect();
        // The call that switches it off is expected in each row, also in those where no rule was
        // set up.
        QCOMPARE(b->calls.mid(b->calls.size() - 2),
                 (QStringList{"killswitch off [] []", QStringLiteral("stop %1").arg(vpn->activeServerId())}));
    }

    // When the protection cannot be set up, the connection must not stand without it: the tunnel
    // is stopped again and the user is told why.
    void killSwitchFailureIsNoProtectedConnection()
    {
        make();
        settings->setKillSwitch(true);
        TestBackend *b = useTestBackend();
        b->killSwitchFails = true;
        QSignalSpy messages(vpn.get(), &VpnController::stateMessage);
        QList<int> states;
        // Reading the state inside the signal also catches a Connected that lasts only a moment,
        // which the final state would not reveal.
        connect(vpn.get(), &VpnController::stateChanged, this, [&] { states << vpn->state(); });
        vpn->connectToIndex(1);
        // Never announced as connected, the tunnel taken down, the reason shown.
        QVERIFY(!states.contains(int(VpnBackend::Connected)));
        QCOMPARE(vpn->state(), int(VpnBackend::Error));
        QCOMPARE(vpn->lastError(), QStringLiteral("断线保护（Kill Switch）未能启用，连接已断开"));
        // The pattern leaves out writeConfig and start. Switching on is tried once, and since it
        // failed the stop follows without a call to switch it off.
        QCOMPARE(b->calls.filter(QRegularExpression("^(killswitch|stop)")),
                 (QStringList{"killswitch on [] [127.0.0.1]", "stop vl"}));
        QCOMPARE(messages.last().at(0).toString(), vpn->lastError());
        // The success message must not appear even briefly ahead of the error, so the whole list
        // is searched and not just its last entry.
        QVERIFY(!messages.contains(QVariantList{QStringLiteral("连接成功")}));
    }

    void failedPollShowsHandshakeOnceAndKeepsCounters()
    {
        make();
        TestBackend *b = useTestBackend();
        // The fields are result, bytes received and bytes sent. The first answer reports a live
        // tunnel, and the second, with result 0, a dead one.
        b->statuses = {{1, 1536, 100}, {0, 0, 0}};
        vpn->toggle();
        QCOMPARE(vpn->state(), int(VpnBackend::Connected));
        // Connecting does not ask for the traffic, so both scripted answers are still waiting and
        // the counter reads zero.
        QCOMPARE(vpn->rxText(), QStringLiteral("0 B"));

        // Calling the slot by name runs it at once in this thread, so the test decides when a poll
        // happens and need not wait for the timer.
        QMetaObject::invokeMethod(vpn.get(), "pollStatus");
        QCOMPARE(vpn->rxBytes(), qint64(1536));
        QCOMPARE(vpn->txBytes(), qint64(100));
        QCOMPARE(vpn->rxText(), QStringLiteral("1.50 KB"));
        QCOMPARE(vpn->txText(), QStringLiteral("100 B"));

        QSignalSpy messages(vpn.get(), &VpnController::stateMessage);
        QSignalSpy traffic(vpn.get(), &VpnController::trafficChanged);
        QMetaObject::invokeMethod(vpn.get(), "pollStatus");
        QCOMPARE(vpn->state(), int(VpnBackend::Error));
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("隧道握手超时，连接已中断"));
        // The failing call hands back zeros for both counters. The controller must not take them
        // over, so the last good totals remain readable after the break.
        QCOMPARE(vpn->rxBytes(), qint64(1536));
        QCOMPARE(vpn->txBytes(), qint64(100));
        QCOMPARE(traffic.count(), 0);
        QCOMPARE(b->count("stop"), 0);

        // the timer is stopped: no further polls, no second message
        const int polls = b->count("status");
        // This is longer than the one-second period of the timer, so a timer still running would
        // add at least one status call.
        QTest::qWait(1300);
        QCOMPARE(b->count("status"), polls);
        QCOMPARE(messages.count(), 1);
    }

    void pollRunsEverySecondWhileConnected()
    {
        make();
        TestBackend *b = useTestBackend();
        b->statuses = {{1, 10, 20}, {1, 2048, 4096}};
        vpn->toggle();
        QSignalSpy sessions(vpn.get(), &VpnController::sessionChanged);
        // Two polls take about two seconds; the limit of four leaves room for a slow machine. Both
        // come from the timer, as nothing is called by hand here.
        QTRY_COMPARE_WITH_TIMEOUT(b->count("status"), 2, 4000);
        QCOMPARE(b->calls.filter("status").first(), QStringLiteral("status wg"));
        // The answers are totals and replace one another. Had they been added up, 10 + 2048 bytes
        // would read 2.01 KB.
        QCOMPARE(vpn->rxText(), QStringLiteral("2.00 KB"));
        QCOMPARE(vpn->txText(), QStringLiteral("4.00 KB"));
        // A lower bound is used because one more tick may arrive between the second poll and this
        // line.
        QVERIFY(sessions.count() >= 2);
        QVERIFY(vpn->sessionSeconds() >= 1);

        // the stop resets the counters and the timer
        vpn->toggle();
        QCOMPARE(vpn->rxBytes(), qint64(0));
        QCOMPARE(vpn->sessionSeconds(), qint64(0));
        const int polls = b->count("status");
        // Waiting past another period shows that disconnecting stopped the timer and did not
        // merely reset what it counts.
        QTest::qWait(1300);
        QCOMPARE(b->count("status"), polls);
    }

    void selectionFollowsTheCatalogue()
    {
        make();
        QCOMPARE(vpn->activeServerId(), QStringLiteral("wg")); // first row on construction
        QCOMPARE(vpn->selectedIndex(), 0);
        QSignalSpy active(vpn.get(), &VpnController::activeServerChanged);

        vpn->selectIndex(2);
        QCOMPARE(vpn->activeServerId(), QStringLiteral("tj"));
        QCOMPARE(vpn->activeServerName(), QStringLiteral("新加坡 Trojan"));
        QCOMPARE(vpn->selectedIndex(), 2);
        // Selecting the row that is already active emits nothing, so the count stays at one.
        vpn->selectIndex(2);
        QCOMPARE(active.count(), 1);

        // removing the active row while disconnected falls back to the first row
        QVERIFY(model->removeAt(2));
        QCOMPARE(vpn->activeServerId(), QStringLiteral("wg"));
        QCOMPARE(active.count(), 2);

        // a row outside the catalogue clears the selection when idle
        vpn->selectIndex(5);
        QVERIFY(vpn->activeServerId().isEmpty());
        QCOMPARE(vpn->selectedIndex(), -1);
        QCOMPARE(active.count(), 3);
        // The selection is already empty, so clearing it again must not notify.
        vpn->selectIndex(5);
        QCOMPARE(active.count(), 3);
    }

    // While a tunnel is up, the active id belongs to the tunnel and not to the catalogue. It has
    // to survive both the removal of its row and a selection outside the list, or the stop could
    // no longer name the right server.
    void connectedServerSurvivesItsRemoval()
    {
        make(R"([{"id":"only","name":"唯一","protocol":"vless","host":"127.0.0.1","port":1}])");
        TestBackend *b = useTestBackend();
        vpn->toggle();
        QCOMPARE(vpn->state(), int(VpnBackend::Connected));
        QVERIFY(model->removeAt(0));
        QCOMPARE(vpn->activeServerId(), QStringLiteral("only"));
        vpn->selectIndex(3);
        QCOMPARE(vpn->activeServerId(), QStringLiteral("only"));
        // The id is kept but no row carries it any more, so the selected index is -1.
        QCOMPARE(vpn->selectedIndex(), -1);

        // the tunnel still stops under its own name
        vpn->toggle();
        QCOMPARE(b->calls.last(), QStringLiteral("stop only"));
        QCOMPARE(vpn->activeServerId(), QStringLiteral("only"));
        // the next change of an empty catalogue, now idle, clears it
        model->clearSubscriptionServers();
        QVERIFY(vpn->activeServerId().isEmpty());
    }

    void setBackendOnlyWhenIdle()
    {
        make();
        auto *first = new TestBackend;
        QSignalSpy available(vpn.get(), &VpnController::backendAvailableChanged);
        vpn->setBackend(first);
        QCOMPARE(vpn->backend(), first);
        QCOMPARE(available.count(), 1);

        first->startsAtOnce = false;
        vpn->toggle();
        auto *second = new TestBackend;
        vpn->setBackend(second); // Connecting: refused
        // The refused object must stay usable, since the same one is handed over again once the
        // controller accepts a swap.
        QCOMPARE(vpn->backend(), first);
        QCOMPARE(available.count(), 1);

        first->fail("x");
        // The old backend is destroyed later, through the event loop, so it can still emit right
        // after the swap. This pointer follows it and turns null once it is gone, which the last
        // line waits for.
        QPointer<TestBackend> old(first);
        vpn->setBackend(second); // Error: taken
        QCOMPARE(vpn->backend(), second);
        QCOMPARE(second->parent(), vpn.get());
        // the old one no longer reaches the controller and goes away
        old->finishStart();
        QCOMPARE(vpn->state(), int(VpnBackend::Error));
        QTRY_VERIFY(old.isNull());
    }

    // Looks up profiles by id and turns them into node settings. The catalogue holds the awkward
    // cases: a doubled id, an empty host, ports of 0 and -1, an unknown protocol, and one entry
    // with the transport details filled in.
    void profileResolution()
    {
        make(R"([
          {"id":"dup","name":"first","protocol":"VLESS","host":"","endpoint":"example.net:8443","port":0,
           "uuid":"u1","keepalive":10,"insecure":true,"expireTime":4102444800,"remark":"r","pingMs":12},
          {"id":"dup","name":"second","protocol":"trojan","host":"other","port":1},
          {"id":"neg","name":"n","protocol":"Hysteria2","host":"h.example","port":-1,"password":"p",
           "serverName":"sni","tls":"tls"},
          {"id":"odd","name":"o","protocol":"socks5","host":"s","port":1080},
          {"id":"det","name":"d","protocol":"vless","host":"d.example","port":443,"uuid":"u","network":"grpc",
           "path":"/p","hostHeader":"hh","serviceName":"svc","alpn":"h2","fingerprint":"chrome",
           "realityPublicKey":"rpk","realityShortId":"ab","flow":"xtls-rprx-vision","obfs":"salamander",
           "obfsPassword":"op","upMbps":10,"downMbps":90,"allowedIps":"10.0.0.0/8","keepalive":5,
           "reserved":"1,2,3","mtu":1300}
        ])");

        bool found = false;
        // Two entries share this id; the first one in the list wins.
        ServerProfile p = vpn->profileById("dup", &found);
        QVERIFY(found);
        QCOMPARE(p.name, QStringLiteral("first"));
        QCOMPARE(p.protocol, QStringLiteral("VLESS"));
        QCOMPARE(p.keepalive, 10);
        QCOMPARE(p.insecure, true);
        QCOMPARE(p.expireTime, Q_INT64_C(4102444800));
        QCOMPARE(p.uuid, QStringLiteral("u1"));
        // not read back: they keep their defaults
        QVERIFY(p.remark.isEmpty());
        // The file says 12, but the lookup does not carry the measured ping over, so the value
        // meaning "not measured" remains.
        QCOMPARE(p.pingMs, -1);
        QCOMPARE(p.fromSubscription, false);

        SingBoxBackend::NodeConfig n = VpnController::nodeConfigFor(p);
        QCOMPARE(n.protocol, int(SingBoxBackend::VLESS));
        // With an empty host the endpoint is used as it stands, port included. Its 8443 is not
        // read out: the port field is 0 and becomes 443.
        QCOMPARE(n.server, QStringLiteral("example.net:8443"));
        QCOMPARE(n.port, 443);
        QCOMPARE(n.uuid, QStringLiteral("u1"));
        QCOMPARE(n.insecure, true);
        QCOMPARE(n.expireTime, Q_INT64_C(4102444800));

        n = VpnController::nodeConfigFor(vpn->profileById("neg"));
        QCOMPARE(n.protocol, int(SingBoxBackend::Hysteria2));
        QCOMPARE(n.server, QStringLiteral("h.example"));
        // A negative port is treated like 0 and also becomes 443.
        QCOMPARE(n.port, 443);
        QCOMPARE(n.password, QStringLiteral("p"));
        QCOMPARE(n.serverName, QStringLiteral("sni"));
        QCOMPARE(n.tls, QStringLiteral("tls"));

        n = VpnController::nodeConfigFor(vpn->profileById("odd"));
        // An unknown protocol name falls back to WireGuard, while a valid port such as 1080 is
        // kept.
        QCOMPARE(n.protocol, int(SingBoxBackend::WireGuard));
        QCOMPARE(n.port, 1080);

        // The transport, TLS and WireGuard details reach the node unchanged.
        n = VpnController::nodeConfigFor(vpn->profileById("det"));
        QCOMPARE(n.network, QStringLiteral("grpc"));
        QCOMPARE(n.path, QStringLiteral("/p"));
        QCOMPARE(n.hostHeader, QStringLiteral("hh"));
        QCOMPARE(n.serviceName, QStringLiteral("svc"));
        QCOMPARE(n.alpn, QStringLiteral("h2"));
        QCOMPARE(n.fingerprint, QStringLiteral("chrome"));
        QCOMPARE(n.realityPublicKey, QStringLiteral("rpk"));
        QCOMPARE(n.realityShortId, QStringLiteral("ab"));
        QCOMPARE(n.flow, QStringLiteral("xtls-rprx-vision"));
        QCOMPARE(n.obfs, QStringLiteral("salamander"));
        QCOMPARE(n.obfsPassword, QStringLiteral("op"));
        QCOMPARE(n.upMbps, 10);
        QCOMPARE(n.downMbps, 90);
        QCOMPARE(n.allowedIps, QStringLiteral("10.0.0.0/8"));
        QCOMPARE(n.keepalive, 5);
        QCOMPARE(n.reserved, QStringLiteral("1,2,3"));
        QCOMPARE(n.mtu, 1300);

        p = vpn->profileById("missing", &found);
        // An unknown id gives a default profile and not an error, so callers have to look at the
        // flag or at the empty id. The values below are the defaults of such a profile.
        QVERIFY(!found);
        QVERIFY(p.id.isEmpty());
        QCOMPARE(p.protocol, QStringLiteral("wireguard"));
        QCOMPARE(p.keepalive, 25);
        QCOMPARE(p.port, 0);
        QCOMPARE(p.pingMs, -1);
        // ids are compared exactly
        vpn->profileById("DUP", &found);
        QVERIFY(!found);
    }

    void nodeProtocolMapping_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<int>("expected");
        QTest::newRow("vmess") << "vmess" << int(SingBoxBackend::VMess);
        // Names are matched without regard to case, unlike ids, which are compared exactly.
        QTest::newRow("VLESS") << "VLESS" << int(SingBoxBackend::VLESS);
        QTest::newRow("Trojan") << "Trojan" << int(SingBoxBackend::Trojan);
        QTest::newRow("shadowsocks") << "shadowsocks" << int(SingBoxBackend::Shadowsocks);
        QTest::newRow("hysteria2") << "hysteria2" << int(SingBoxBackend::Hysteria2);
        QTest::newRow("wireguard") << "wireguard" << int(SingBoxBackend::WireGuard);
        // The short form "ss" is not taken as Shadowsocks; like an empty name it ends up as
        // WireGuard.
        QTest::newRow("ss (unknown)") << "ss" << int(SingBoxBackend::WireGuard);
        QTest::newRow("empty") << "" << int(SingBoxBackend::WireGuard);
    }
    void nodeProtocolMapping()
    {
        QFETCH(QString, protocol);
        QFETCH(int, expected);
        ServerProfile p;
        p.protocol = protocol;
        QCOMPARE(VpnController::nodeConfigFor(p).protocol, expected);
    }

    void wireGuardNodeCarriesKeysAndAddress()
    {
        make();
        const SingBoxBackend::NodeConfig n = VpnController::nodeConfigFor(vpn->profileById("wg"));
        QCOMPARE(n.protocol, int(SingBoxBackend::WireGuard));
        QCOMPARE(n.server, QStringLiteral("[2001:db8::7]:51820")); // no host: the endpoint unchanged
        // The catalogue entry has no port field, so the default is used here although the endpoint
        // itself names 51820.
        QCOMPARE(n.port, 443);
        QCOMPARE(n.privateKey, QStringLiteral("cHJpdmF0ZQ=="));
        QCOMPARE(n.publicKey, QStringLiteral("cHVibGlj"));
        QCOMPARE(n.localAddress, QStringLiteral("10.8.0.2/32"));
        QCOMPARE(n.id, QStringLiteral("wg"));
        QCOMPARE(n.name, QStringLiteral("德国 WireGuard"));
    }

    void formatBytes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("negative") << qint64(-5) << "0 B";
        QTest::newRow("zero") << qint64(0) << "0 B";
        QTest::newRow("one") << qint64(1) << "1 B";
        QTest::newRow("512") << qint64(512) << "512 B";
        // This is the last value shown in plain bytes, without decimals; one more byte moves to
        // the next unit with two decimals.
        QTest::newRow("1023") << qint64(1023) << "1023 B";
        QTest::newRow("1024") << qint64(1024) << "1.00 KB";
        QTest::newRow("1536") << qint64(1536) << "1.50 KB";
        QTest::newRow("1 MB") << qint64(1048576) << "1.00 MB";
        // The unit is chosen before rounding: 1048575 / 1024 is 1023.999, which stays in KB and
        // rounds up to 1024.00.
        QTest::newRow("just under 1 MB") << qint64(1048575) << "1024.00 KB";
        QTest::newRow("1.5 GB") << qint64(1610612736) << "1.50 GB";
        // The cast comes before the shift, because shifting a plain int by 40 bits is undefined.
        QTest::newRow("1 TB") << (qint64(1) << 40) << "1.00 TB";
        // TB is the largest unit, so bigger amounts just get a larger number.
        QTest::newRow("2048 TB") << (qint64(2048) << 40) << "2048.00 TB";
    }
    void formatBytes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(VpnController::formatBytes(bytes), text);
    }

    void formatDuration_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << "00:00";
        QTest::newRow("59") << qint64(59) << "00:59";
        // 307 seconds are 5 * 60 + 7. Below one hour the hour field is left out.
        QTest::newRow("307") << qint64(307) << "05:07";
        QTest::newRow("3599") << qint64(3599) << "59:59";
        QTest::newRow("3600") << qint64(3600) << "01:00:00";
        // 3723 is 3600 + 2 * 60 + 3, and from one hour on all three fields are shown.
        QTest::newRow("3723") << qint64(3723) << "01:02:03";
        // Hours are not wrapped into days, and the field grows past two digits: 360061 seconds are
        // 100 hours, 1 minute and 1 second.
        QTest::newRow("100 hours") << qint64(360000 + 61) << "100:01:01";
    }
    void formatDuration()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(VpnController::formatDuration(seconds), text);
    }

    // Steps through the five states with a backend that waits for the test, so that the two
    // passing states can be read as well.
    void stateTexts()
    {
        make();
        TestBackend *b = useTestBackend();
        b->startsAtOnce = false;
        b->stopsAtOnce = false;
        QCOMPARE(vpn->stateText(), QStringLiteral("未连接"));
        vpn->toggle();
        QCOMPARE(vpn->stateText(), QStringLiteral("连接中"));
        b->finishStart();
        QCOMPARE(vpn->stateText(), QStringLiteral("已连接"));
        vpn->toggle();
        QCOMPARE(vpn->stateText(), QStringLiteral("断开中"));
        // An error while disconnecting also ends in Error, so a failed stop does not leave the
        // controller waiting in Disconnecting.
        b->fail("x");
        QCOMPARE(vpn->stateText(), QStringLiteral("连接失败"));
        QVERIFY(!vpn->connected());
    }
};

// main() is written out because the environment must be in place before the application object
// exists. The temporary directory is deleted when it leaves scope, so it has to live until the
// tests have finished.
int main(int argc, char **argv)
{
    // The core host touches the desktop proxy settings in local-proxy mode and
    // the account client the keyring: keep both away from the real ones.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(".config").toUtf8());
    qputenv("GSETTINGS_BACKEND", "keyfile");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    // Cleared so that a value from the calling shell cannot influence the results.
    qunsetenv("TARN_PROXY_ONLY");
    QCoreApplication app(argc, argv);
    VpnControllerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_vpncontroller.moc"
