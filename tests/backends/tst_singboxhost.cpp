// The core host against the scriptable fake core in the suite's application directory.
#include "backends/singboxbackend.h"
#include "catalogue/serverprofile.h"
#include "fakecorefixture.h"
#include "platform/systemproxy.h"
#include "platform/tunnelcapability.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

// Drives SingBoxBackend through start, status poll, proxy setup and stop, with a fake core library
// answering in place of the real one. A test scripts the list of statuses the core will report,
// starts the backend, and then compares the emitted signals with the library's own start, poll and
// stop counts. The last status of a list repeats for as long as the backend keeps asking. The
// library and the desktop proxy settings are shared by the whole process, so tests script the core
// afresh before a start and put the proxy settings they rely on in place themselves. One test runs
// this same program again as another user to see it with and without the right to create a tunnel.
class TestSingBoxHost : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void polling_data();
    void polling();
    void refusedDocument();
    void proxyModeAppliesSystemProxyBeforeStarted();
    void vpnModeLeavesSystemProxy();
    void stopWithNothingRunning();
    void loopTurnsWhileConnecting();
    void stopDuringConnectEndsIt_data();
    void stopDuringConnectEndsIt();
    void queryStatus();
    void writeConfigAndStart_data();
    void writeConfigAndStart();
    void writeConfigFailure();
    void startUnreadableFile();
    void tunnelModeNeedsTheRight();

private:
    std::unique_ptr<FakeCore::Control> m_core;
};

void TestSingBoxHost::initTestCase()
{
    // The re-run of tunnelModeNeedsTheRight as another user finds the library in place.
    if (qEnvironmentVariableIsEmpty("LANTU_TUNNEL_RIGHT_CHILD")) {
        // With the lib/ copy gone, the file installed next is the one both the backend and m_core
        // open.
        FakeCore::uninstall("lib/libsingbox.so");
        QVERIFY(FakeCore::install(FAKECORE_PATH, "libsingbox.so"));
    }
    m_core = std::make_unique<FakeCore::Control>(FakeCore::appFile("libsingbox.so"));
    QVERIFY(m_core->isValid());
}

void TestSingBoxHost::polling_data()
{
    QTest::addColumn<QList<int>>("statuses");
    QTest::addColumn<bool>("starts");
    QTest::addColumn<int>("polls");

    // Status 2 is running, 1 is starting, and other values count as not running. The polls column
    // is the exact number of looks the backend may take before it settles.
    QTest::newRow("running at once") << QList<int>{2} << true << 1;
    QTest::newRow("starting then running") << QList<int>{1, 1, 2} << true << 3;
    // Once starting has been seen, a fall back to 0 is final: the third look ends the start,
    // without the patience shown to a core that has not begun yet.
    QTest::newRow("drops back from starting") << QList<int>{1, 1, 0} << false << 3;
    // Before starting is seen, up to four looks may find the core not running. The single 0 is
    // repeated, so looks one to four all read 0 and the fourth gives up.
    QTest::newRow("not running four times") << QList<int>{0} << false << 4;
    // The boundary of that allowance: three zeros are tolerated and the fourth look still wins if
    // it reads 2.
    QTest::newRow("running on the fourth poll") << QList<int>{0, 0, 0, 2} << true << 4;
    // 7 is treated like 0. Were it taken for starting, the following 0 would end the start on the
    // second look and not on the fourth.
    QTest::newRow("other value is not starting") << QList<int>{7, 0} << false << 4;
    // One 0 uses up part of the allowance, then 1 is seen, and the next 0 ends the start on look
    // three.
    QTest::newRow("starting seen late") << QList<int>{0, 1, 0} << false << 3;
    // A core that stays in starting is given up after 40 looks.
    QTest::newRow("never running") << QList<int>{1} << false << 40;
}

void TestSingBoxHost::polling()
{
    QFETCH(QList<int>, statuses);
    QFETCH(bool, starts);
    QFETCH(int, polls);

    SingBoxBackend backend;
    QVERIFY(backend.isAvailable());
    m_core->script(statuses);
    QSignalSpy started(&backend, &SingBoxBackend::started);
    QSignalSpy failed(&backend, &SingBoxBackend::errorOccurred);

    backend.startWithJson("{}");
    // Waits for either signal, so a wrong outcome fails in the comparisons below and not as a
    // timeout. Ten seconds instead of the default five leave room for the row with 40 looks.
    QTRY_VERIFY_WITH_TIMEOUT(started.count() + failed.count() > 0, 10000);

    QCOMPARE(m_core->starts(), 1);
    QCOMPARE(m_core->polls(), polls);
    QCOMPARE(started.count(), starts ? 1 : 0);
    QCOMPARE(failed.count(), starts ? 0 : 1);
    // A start that fails after the core accepted it must stop the core again, once; a successful
    // one leaves it running.
    QCOMPARE(m_core->stops(), starts ? 0 : 1);
    if (!starts)
        QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("sing-box 启动失败，请检查节点或权限"));
    // The poll ends with its outcome: no further look, no second signal.
    QTest::qWait(200);
    QCOMPARE(m_core->polls(), polls);
    QCOMPARE(started.count() + failed.count(), 1);
}

void TestSingBoxHost::refusedDocument()
{
    SingBoxBackend backend;
    // The second argument makes the core refuse the start itself. The scripted 2 is there to show
    // that no status is asked for after a refusal.
    m_core->script({2}, true);
    QSignalSpy started(&backend, &SingBoxBackend::started);
    QSignalSpy failed(&backend, &SingBoxBackend::errorOccurred);

    SingBoxBackend::NodeConfig node;
    node.protocol = SingBoxBackend::Trojan;
    node.server = "t.test";
    node.port = 443;
    node.password = "pw";
    backend.startWithNode(node, 1, QString(), "none", QString());

    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("sing-box 启动失败"));
    QCOMPARE(started.count(), 0);
    QCOMPARE(m_core->polls(), 0);
    // Nothing was started, so unlike a failed poll this failure makes no stop call.
    QCOMPARE(m_core->stops(), 0);
    // The core was handed exactly the built document.
    QCOMPARE(m_core->document(), backend.buildConfigJson(node, 1, QString(), "none", QString()));
}

void TestSingBoxHost::proxyModeAppliesSystemProxyBeforeStarted()
{
    SystemProxy::writeEnable(0);
    SystemProxy::writeServer(QString());
    SystemProxy::writeBypass(QString());

    SingBoxBackend backend;
    backend.setTunnelMode("proxy");
    backend.setProxyPorts(23001, 23002, false);
    m_core->script({1, 2});
    // A value the setting does not take in this test, so the wait below ends only after the slot
    // has run and read a 1.
    uint enableSeen = 99;
    QString serverSeen;
    // The settings are read inside the slot to catch them at the moment of the signal. Reading
    // them afterwards would also pass if the proxy were applied after started.
    connect(&backend, &SingBoxBackend::started, this, [&] {
        enableSeen = SystemProxy::readEnable();
        serverSeen = SystemProxy::readServer();
    });
    QSignalSpy stopped(&backend, &SingBoxBackend::stopped);

    backend.startWithJson("{}");
    QTRY_COMPARE(enableSeen, 1u);
    // The first of the two ports given to setProxyPorts is the one announced to the desktop.
    QCOMPARE(serverSeen, QStringLiteral("127.0.0.1:23001"));

    backend.stop("any");
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(m_core->stops(), 1);
    // Stopping brings back what was there before the start, here a disabled proxy with no server.
    QCOMPARE(SystemProxy::readEnable(), 0u);
    QCOMPARE(SystemProxy::readServer(), QString());
}

void TestSingBoxHost::vpnModeLeavesSystemProxy()
{
    SystemProxy::writeEnable(0);
    SystemProxy::writeServer(QString());
    SingBoxBackend backend;
    m_core->script({2});
    QSignalSpy started(&backend, &SingBoxBackend::started);
    backend.startWithJson("{}");
    // Checked without turning the event loop: with the first look reading 2 and no proxy to apply,
    // started is emitted before startWithJson returns.
    QCOMPARE(started.count(), 1);
    QCOMPARE(SystemProxy::readEnable(), 0u);
    QCOMPARE(SystemProxy::readServer(), QString());
}

void TestSingBoxHost::stopWithNothingRunning()
{
    // Neither 0 nor 1, so that switching the proxy on or off by mistake would show in the
    // comparison below.
    SystemProxy::writeEnable(2);
    SystemProxy::writeServer("user.proxy.test:3128");
    SingBoxBackend backend;
    m_core->script({0});
    QSignalSpy stopped(&backend, &SingBoxBackend::stopped);
    backend.stop(QString());
    // A stop is confirmed with the signal even when no start came before it.
    QCOMPARE(stopped.count(), 1);
    // Nothing was applied, so nothing is restored over the user's setting.
    QCOMPARE(SystemProxy::readEnable(), 2u);
    QCOMPARE(SystemProxy::readServer(), QStringLiteral("user.proxy.test:3128"));
    // The settings store outlives the test, so the user's proxy is cleared for those that follow.
    SystemProxy::writeEnable(0);
    SystemProxy::writeServer(QString());
}

void TestSingBoxHost::loopTurnsWhileConnecting()
{
    // Five "starting" looks, then running, in proxy mode. A start that held
    // the event loop would reach started() before the first tick.
    SingBoxBackend backend;
    backend.setTunnelMode("proxy");
    m_core->script({1, 1, 1, 1, 1, 2});
    int ticks = 0;
    // Stays -1 until started arrives, which lets the wait below tell "not yet" from "started after
    // zero ticks".
    int ticksAtStarted = -1;
    QTimer tick;
    tick.setInterval(10);
    connect(&tick, &QTimer::timeout, this, [&] { ++ticks; });
    connect(&backend, &SingBoxBackend::started, this, [&] { ticksAtStarted = ticks; });
    // Started before the backend, so the timer is already running when the first wait between
    // looks begins.
    tick.start();

    backend.startWithJson("{}");
    QTRY_VERIFY_WITH_TIMEOUT(ticksAtStarted >= 0, 10000);
    // A due 10 ms tick runs before the next look, so every wait has one.
    QVERIFY2(ticksAtStarted >= 5, qPrintable(QString::number(ticksAtStarted)));
    // Five looks read 1 and the sixth reads 2, which makes five waits and so at least five ticks.
    QCOMPARE(m_core->polls(), 6);
    QCOMPARE(SystemProxy::readEnable(), 1u);
    backend.stop(QString());
    QCOMPARE(SystemProxy::readEnable(), 0u);
}

void TestSingBoxHost::stopDuringConnectEndsIt_data()
{
    QTest::addColumn<QList<int>>("statuses");
    QTest::addColumn<QString>("mode");
    // A lone 1 keeps the core in starting, so stop lands between two looks.
    QTest::newRow("while polling") << QList<int>{1} << "vpn";
    // The first look already reads 2, so what is still open when stop comes is the proxy setup,
    // which proxy mode finishes before it emits started.
    QTest::newRow("while applying the proxy") << QList<int>{2} << "proxy";
}

void TestSingBoxHost::stopDuringConnectEndsIt()
{
    QFETCH(QList<int>, statuses);
    QFETCH(QString, mode);
    SystemProxy::writeEnable(0);
    SystemProxy::writeServer(QString());
    SystemProxy::refresh();

    SingBoxBackend backend;
    backend.setTunnelMode(mode);
    m_core->script(statuses);
    QSignalSpy started(&backend, &SingBoxBackend::started);
    QSignalSpy failed(&backend, &SingBoxBackend::errorOccurred);
    QSignalSpy stopped(&backend, &SingBoxBackend::stopped);
    backend.startWithJson("{}");
    // Only the polling row waits. The proxy row must call stop without turning the event loop, or
    // the start could complete first.
    if (statuses.first() == 1)
        QTRY_VERIFY(m_core->polls() >= 2);
    backend.stop(QString());
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(m_core->stops(), 1);
    // Taken after stop, so any further look during the wait below would raise the count.
    const int polls = m_core->polls();

    // The cancelled start neither looks again nor reports anything.
    QTest::qWait(250);
    QCOMPARE(m_core->polls(), polls);
    QCOMPARE(started.count(), 0);
    QCOMPARE(failed.count(), 0);
    // A proxy setup cut short must not leave the desktop pointing at a core that has been stopped.
    QCOMPARE(SystemProxy::readEnable(), 0u);
    QCOMPARE(SystemProxy::readServer(), QString());
}

void TestSingBoxHost::queryStatus()
{
    SingBoxBackend backend;
    // The start consumes the first 2; the four calls below then read 2, 1, 0 and 5 in turn.
    m_core->script({2, 2, 1, 0, 5});
    backend.startWithJson("{}");
    // Non-zero on purpose: the zeros compared below can then only come from queryStatus writing
    // both counters.
    long long rx = 17, tx = 42;
    QCOMPARE(backend.queryStatus("k", rx, tx), 1);
    QCOMPARE(rx, 0LL);
    QCOMPARE(tx, 0LL);
    // Set again so that the starting case also has to clear the counters itself.
    rx = tx = 9;
    QCOMPARE(backend.queryStatus("k", rx, tx), 0); // starting
    QCOMPARE(rx + tx, 0LL);
    QCOMPARE(backend.queryStatus("k", rx, tx), 0); // not running
    QCOMPARE(backend.queryStatus("k", rx, tx), 0); // unknown value
}

void TestSingBoxHost::writeConfigAndStart_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("port");
    QTest::newRow("host and port") << "wg.example.test:51821" << "wg.example.test" << 51821;
    // A port that is not a number falls back to 51820 while the host part is kept; zero is treated
    // the same way in the next row.
    QTest::newRow("bad port") << "wg.example.test:abc" << "wg.example.test" << 51820;
    QTest::newRow("zero port") << "203.0.113.9:0" << "203.0.113.9" << 51820;
    QTest::newRow("no colon") << "wg.example.test" << "wg.example.test" << 51820;
    // With nothing before the colon there is no host to split off, so the whole text stays as the
    // server and the port falls back.
    QTest::newRow("colon first") << ":51821" << ":51821" << 51820;
    QTest::newRow("empty") << "" << "" << 51820;
    // The split has to come after the closing bracket, not at the first colon, and the brackets
    // themselves are dropped from the address.
    QTest::newRow("bracketed ipv6") << "[2001:db8::1]:51821" << "2001:db8::1" << 51821;
}

void TestSingBoxHost::writeConfigAndStart()
{
    QFETCH(QString, endpoint);
    QFETCH(QString, server);
    QFETCH(int, port);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // Neither conf nor conf/wg exists yet, so writeConfig has to create the whole path.
    const QString dir = tmp.filePath("conf/wg");
    ServerProfile profile;
    profile.id = "id with/odd chars";
    profile.privateKey = "cHJpdmF0ZQ==";
    profile.publicKey = "cHVibGlj";
    profile.address = "10.7.0.2/32";
    profile.endpoint = endpoint;

    SingBoxBackend backend;
    QSignalSpy failed(&backend, &SingBoxBackend::errorOccurred);
    QSignalSpy started(&backend, &SingBoxBackend::started);
    const QString path = backend.writeConfig(profile, 0, QString(), "none", QString(), dir);
    // The space and the slash of the id are dropped, so "id with/odd chars" becomes idwithoddchars
    // and cannot add a directory level to the path.
    QCOMPARE(path, dir + "/nrvn_idwithoddchars.json");
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // The file holds the private key, so no group or other bit may be set; masking leaves the
    // owner's bits out of the comparison.
    QCOMPARE(QFile::permissions(path) & others, QFileDevice::Permissions());
    QVERIFY(QFile::permissions(path) & QFileDevice::ReadOwner);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    // Reads the peer back from endpoints[0].peers[0], so the endpoint split is checked in the
    // written JSON.
    const QJsonObject peer = QJsonDocument::fromJson(written).object().value("endpoints").toArray().at(0)
                                 .toObject().value("peers").toArray().at(0).toObject();
    QCOMPARE(peer.value("address").toString(), server);
    QCOMPARE(peer.value("port").toInt(), port);
    QCOMPARE(peer.value("public_key").toString(), QStringLiteral("cHVibGlj"));

    m_core->script({2});
    backend.start(path, profile.id);
    QCOMPARE(started.count(), 1);
    QCOMPARE(failed.count(), 0);
    // start hands over the file's content byte for byte, without parsing and rebuilding it.
    QCOMPARE(m_core->document().toUtf8(), written);

    // Rewriting replaces the earlier file.
    profile.publicKey = "bmV3";
    // The path depends on the id and the directory, not on the keys, so the changed profile lands
    // in the same file.
    QCOMPARE(backend.writeConfig(profile, 0, QString(), "none", QString(), dir), path);
    QFile again(path);
    QVERIFY(again.open(QIODevice::ReadOnly));
    QVERIFY(again.readAll().contains("bmV3"));
}

void TestSingBoxHost::writeConfigFailure()
{
    QTemporaryDir tmp;
    // A plain file stands where a directory is needed, so creating file/sub fails for root too,
    // which taking away write permission would not ensure.
    QFile blocker(tmp.filePath("file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString dir = tmp.filePath("file/sub");
    ServerProfile profile;
    profile.id = "abc";

    SingBoxBackend backend;
    QSignalSpy failed(&backend, &SingBoxBackend::errorOccurred);
    // Failure is told twice: by the empty return value and by one signal naming the full path.
    QCOMPARE(backend.writeConfig(profile, 0, QString(), QString(), QString(), dir), QString());
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("无法写入 sing-box 配置: ") + dir + "/nrvn_abc.json");
}

void TestSingBoxHost::startUnreadableFile()
{
    SingBoxBackend backend;
    m_core->script({2});
    QSignalSpy failed(&backend, &SingBoxBackend::errorOccurred);
    QSignalSpy started(&backend, &SingBoxBackend::started);
    const QString path = QDir::tempPath() + "/lantu-no-such-dir/nrvn_x.json";
    backend.start(path, "x");
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("无法读取配置: ") + path);
    QCOMPARE(started.count(), 0);
    // The read error ends the start before the core is involved.
    QCOMPARE(m_core->starts(), 0);
}

void TestSingBoxHost::tunnelModeNeedsTheRight()
{
    // Empty in the normal run; the re-run below gets "none" or "cap", which tells it which outcome
    // to expect.
    const QByteArray child = qgetenv("LANTU_TUNNEL_RIGHT_CHILD");
    if (child.isEmpty()) {
        if (geteuid() != 0)
            QSKIP("runs itself as another user, which needs root");
        // As nobody: once with no capabilities at all, once with CAP_NET_ADMIN only.
        const QList<QPair<QString, QStringList>> runs = {
            {"none", {"--inh-caps=-all"}},
            {"cap", {"--inh-caps=+net_admin", "--ambient-caps=+net_admin"}},
        };
        for (const auto &run : runs) {
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("LANTU_TUNNEL_RIGHT_CHILD", run.first);
            p.setProcessEnvironment(env);
            // Merges the child's error output into the text shown when a check below fails,
            // setpriv's own complaints included.
            p.setProcessChannelMode(QProcess::MergedChannels);
            p.start("setpriv", QStringList{"--reuid=65534", "--regid=65534", "--clear-groups"} + run.second
                                   + QStringList{QCoreApplication::applicationFilePath(), "tunnelModeNeedsTheRight"});
            QVERIFY2(p.waitForFinished(30000), qUtf8Printable(run.first));
            const QString output = QString::fromUtf8(p.readAll());
            QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, qUtf8Printable(output));
            // Exit code 0 is not enough, since a skipped test also ends with it; the PASS line
            // proves the test body ran in the child.
            QVERIFY2(output.contains("PASS   : TestSingBoxHost::tunnelModeNeedsTheRight()"), qUtf8Printable(output));
        }
        // The parent run only judges its children; everything below runs in them.
        return;
    }

    const bool right = child == "cap";
    // Confirms that setpriv had the intended effect before the backend's behaviour is judged by
    // it.
    QCOMPARE(canCreateTunnel(), right);
    SingBoxBackend::NodeConfig node;
    node.protocol = SingBoxBackend::VMess;
    node.server = "127.0.0.1";
    node.port = 9;
    node.uuid = "b831381d-6324-4d53-ad4f-8cda48b30811";
    SingBoxBackend backend;
    QVERIFY(backend.isAvailable());
    QSignalSpy started(&backend, &SingBoxBackend::started);
    QSignalSpy failed(&backend, &SingBoxBackend::errorOccurred);

    m_core->script({2});
    backend.setTunnelMode("vpn");
    backend.startWithNode(node, 0, QString(), "custom", "8.8.8.8");
    if (right) {
        QTRY_COMPARE(started.count(), 1);
    } else {
        // The missing right is reported before startWithNode returns, so no wait is needed.
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(0).toString(),
                 QStringLiteral("没有创建系统隧道的权限，请以管理员身份运行或改用本地代理模式"));
        QCOMPARE(m_core->starts(), 0); // the core never saw it
    }
    // Runs in both cases, also after a refused start, so the part below begins from a stopped
    // backend.
    backend.stop(QString());

    // The proxy-only variable makes even the "vpn" mode a local proxy: no right needed.
    m_core->script({2});
    // The "cap" run has already counted one start, which would satisfy the wait below by itself.
    started.clear();
    qputenv("TARN_PROXY_ONLY", "1");
    backend.startWithNode(node, 0, QString(), "custom", "8.8.8.8");
    // Removed as soon as the call returns, so the variable has to take effect within startWithNode
    // and does not leak into later starts.
    qunsetenv("TARN_PROXY_ONLY");
    QTRY_COMPARE(started.count(), 1);
    backend.stop(QString());
}

// Written out instead of using a QtTest main macro because the environment has to be in place
// before the application object and the first settings access. The child runs of
// tunnelModeNeedsTheRight come through here too and so get a home of their own, which their user
// can write to. The temporary directory lives until main returns, after the last test.
int main(int argc, char **argv)
{
    // The desktop proxy settings go to a keyfile under a private home.
    QTemporaryDir home;
    qputenv("GSETTINGS_BACKEND", "keyfile");
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    QCoreApplication app(argc, argv);
    TestSingBoxHost test;
    // Passing argv on lets the child run select its single test by name.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singboxhost.moc"
