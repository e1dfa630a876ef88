// The window's side of lantu-helper: HelperBackend and the controller against a
// real helper running as root in a network namespace of the test's own.

#include "backends/helperbackend.h"
#include "catalogue/servermodel.h"
#include "controller/vpncontroller.h"
#include "settings/settingsmanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <unistd.h>

namespace {

// The process id keeps the namespace and tunnel names of parallel runs apart.
const QString kNs = QStringLiteral("lantu-hb-%1").arg(getpid());
// Linux allows 15 characters in an interface name. The remainder keeps this to at most 9: process
// 4194303 gives lthb94303.
const QString kTun = QStringLiteral("lthb%1").arg(getpid() % 100000);

// True only for a normal exit with code 0; a program that does not start or takes over 20 seconds
// gives false. The first argument is the program, so the list must not be empty. The output is
// filled in even when the exit code is not 0.
bool run(const QStringList &args, QByteArray *out = nullptr)
{
    QProcess p;
    p.start(args.first(), args.mid(1));
    if (!p.waitForFinished(20000))
        return false;
    if (out)
        *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The tunnel device and the nftables rules exist only inside the namespace, so checks on them have
// to go through here.
bool inNs(const QStringList &args, QByteArray *out = nullptr)
{
    return run(QStringList{"ip", "netns", "exec", kNs} + args, out);
}

// One tun inbound and a direct outbound. The device carries this run's own name, so a test can
// look it up with ip link.
QString tunDocument()
{
    const QJsonObject doc{
        {"log", QJsonObject{{"level", "warn"}}},
        {"inbounds", QJsonArray{QJsonObject{{"type", "tun"}, {"tag", "tun-in"}, {"interface_name", kTun},
                                            {"stack", "gvisor"}, {"address", QJsonArray{"10.0.0.2/24"}}}}},
        {"outbounds", QJsonArray{QJsonObject{{"type", "direct"}, {"tag", "direct"}}}},
    };
    return QString::fromUtf8(QJsonDocument(doc).toJson(QJsonDocument::Compact));
}

// nft exits with an error when the table is missing, which run() turns into false.
bool tableExists() { return inNs({"nft", "list", "table", "inet", "lantu_killswitch"}); }

} // namespace

class TestHelperBackend : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Declared after m_dir and so destroyed before it: the process is gone before the directory
    // with its socket is removed.
    QProcess m_helper;
    QString m_socket;

private slots:
    void initTestCase()
    {
        // A skip here skips every case of the class.
        if (geteuid() != 0)
            QSKIP("the helper runs as root in a network namespace");
        QVERIFY(run({"ip", "netns", "add", kNs}));
        // A new namespace starts with its loopback device down.
        QVERIFY(inNs({"ip", "link", "set", "lo", "up"}));
        // A socket with a path belongs to the file system, not to the network namespace, so this
        // process can reach the helper from outside.
        m_socket = m_dir.path() + "/run/helper.sock";
        m_helper.setProcessChannelMode(QProcess::ForwardedChannels);
        m_helper.start("ip", {"netns", "exec", kNs, qEnvironmentVariable("LANTU_BUILD_DIR") + "/bin/lantu-helper",
                              "--socket", m_socket, "--group", "root"});
        QVERIFY(m_helper.waitForStarted(10000));
        // A started process is not yet a listening one; the socket file is the sign to go on.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_socket), 10000);
        qputenv("LANTU_HELPER_SOCKET", QFile::encodeName(m_socket));
    }

    void cleanupTestCase()
    {
        // This also runs after a skip or a failed set-up, when there may be no helper to stop. The
        // helper goes first, then the namespace it runs in.
        if (m_helper.state() != QProcess::NotRunning) {
            m_helper.terminate();
            m_helper.waitForFinished(10000);
        }
        run({"ip", "netns", "del", kNs});
    }

    // No helper and no privilege: the system tunnel names the fix; the local proxy
    // does not need the helper at all.
    void withoutHelperTheTextNamesTheFix()
    {
        qputenv("LANTU_HELPER_SOCKET", QFile::encodeName(m_dir.path() + "/nobody.sock"));
        HelperBackend backend;
        backend.setTunnelMode("vpn");
        QVERIFY(backend.isAvailable());
        QSignalSpy failed(&backend, &VpnBackend::errorOccurred);
        QSignalSpy started(&backend, &VpnBackend::started);
        backend.startWithJson(tunDocument());
        // Compared without waiting, so the error has to be emitted before startWithJson() returns.
        QCOMPARE(started.count(), 0);
        QCOMPARE(failed.count(), 1);
        const QString text = failed.at(0).at(0).toString();
        QVERIFY2(text.contains("lantu-helper") && text.contains("lantu 组") && text.contains("本地代理"), qPrintable(text));
        QVERIFY(backend.leftRunning().isEmpty());
        QVERIFY(!backend.killSwitchLeftOn());
        // The variable is shared by the whole process, and the later cases need the real socket
        // again.
        qputenv("LANTU_HELPER_SOCKET", QFile::encodeName(m_socket));
    }

    // Through the helper: up, alive, kill switch; a second window finds both and
    // takes them down; the signals are the in-process host's.
    void systemTunnelAndKillSwitchGoThroughTheHelper()
    {
        // Lives on the heap so that it stays in place while the second backend takes over, and
        // goes only at the end.
        auto *first = new HelperBackend;
        first->setTunnelMode("vpn");
        QSignalSpy started(first, &VpnBackend::started);
        first->startWithJson(tunDocument());
        QCOMPARE(started.count(), 1);
        // The device is looked up inside the namespace, where the helper runs and this process
        // does not.
        QVERIFY(inNs({"ip", "link", "show", kTun}));
        // Starting from -1 shows that the 0 checked below was really written by the call.
        long long rx = -1, tx = -1;
        QVERIFY(first->queryStatus("tunnel", rx, tx) > 0);
        QCOMPARE(rx, 0LL);
        first->setKillSwitch(true, QString(), "10.9.9.9");
        QVERIFY(tableExists());

        // Has started nothing itself, so what it reports can only come from the helper.
        HelperBackend second;
        QCOMPARE(second.leftRunning(), QStringLiteral("tunnel"));
        QVERIFY(second.killSwitchLeftOn());
        QSignalSpy stopped(&second, &VpnBackend::stopped);
        second.setKillSwitch(false, QString(), QString());
        second.stop("tunnel");
        QCOMPARE(stopped.count(), 1);
        QVERIFY(!tableExists());
        QVERIFY(second.leftRunning().isEmpty());
        delete first;
    }

    // A refused document is the in-process host's start failure text.
    void refusedDocumentIsAStartFailure()
    {
        HelperBackend backend;
        backend.setTunnelMode("vpn");
        QSignalSpy failed(&backend, &VpnBackend::errorOccurred);
        // Starts from the document the other cases get accepted and replaces just the log object,
        // so the refusal is down to the output path.
        QJsonObject doc = QJsonDocument::fromJson(tunDocument().toUtf8()).object();
        doc.insert("log", QJsonObject{{"output", "/etc/lantu-test"}});
        backend.startWithJson(QString::fromUtf8(QJsonDocument(doc).toJson()));
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("sing-box 启动失败，请检查节点或权限"));
        // The helper runs as root and could create this file, so its absence shows that the path
        // was not opened.
        QVERIFY(!QFile::exists("/etc/lantu-test"));
    }

    // A window that starts while the helper holds a tunnel shows it connected, and
    // its disconnect takes it down; a kill switch left alone shows as an error
    // that a disconnect lifts.
    void controllerShowsWhatTheHelperKept()
    {
        // Plays the earlier window and stays alive throughout, so it can later confirm that the
        // tunnel is gone.
        HelperBackend keeper;
        keeper.setTunnelMode("vpn");
        keeper.startWithJson(tunDocument());
        QVERIFY(!keeper.leftRunning().isEmpty());
        keeper.setKillSwitch(true, QString(), "10.9.9.9");

        QDir(QCoreApplication::applicationDirPath() + "/data").removeRecursively();
        SettingsManager settings;
        ServerModel model(&settings);
        VpnController vpn(&settings, &model);
        vpn.setBackend(new HelperBackend);
        // The state is read straight after setBackend(), with no start in between: the controller
        // takes it over from the helper.
        QCOMPARE(vpn.state(), int(VpnBackend::Connected));
        QCOMPARE(vpn.stateText(), QStringLiteral("已连接"));
        // From the connected state this disconnects, and the kill switch has to go along with the
        // tunnel.
        vpn.toggle();
        QCOMPARE(vpn.state(), int(VpnBackend::Disconnected));
        QVERIFY(!tableExists());
        QVERIFY(keeper.leftRunning().isEmpty());

        // a kill switch without a tunnel, as a helper restarted under it has
        QLocalSocket raw;
        raw.connectToServer(m_socket);
        QVERIFY(raw.waitForConnected(5000));
        const QByteArray body = R"({"v":1,"op":"killswitch","on":true,"server":"10.9.9.9"})";
        QByteArray head(4, '\0');
        // A message is a 4-byte big-endian length followed by the JSON. This body is 55 bytes, so
        // the head is 00 00 00 37 in hex.
        qToBigEndian<quint32>(quint32(body.size()), head.data());
        raw.write(head + body);
        QVERIFY(raw.waitForBytesWritten(5000));
        // Wait for the reply before looking for the table, as sent bytes alone do not mean the
        // request was carried out.
        QVERIFY(raw.waitForReadyRead(10000));
        QVERIFY(tableExists());

        VpnController again(&settings, &model);
        again.setBackend(new HelperBackend);
        QCOMPARE(again.state(), int(VpnBackend::Error));
        QCOMPARE(again.lastError(), QStringLiteral("断线保护仍在生效，网络已阻断，请重新连接"));
        // There is no tunnel to stop here, yet the call still has to lift the block and clear the
        // error.
        again.disconnect();
        QCOMPARE(again.state(), int(VpnBackend::Disconnected));
        QVERIFY(!tableExists());
    }
};

QTEST_GUILESS_MAIN(TestHelperBackend)
#include "tst_helperbackend.moc"
