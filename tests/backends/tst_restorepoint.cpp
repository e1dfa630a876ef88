// A run killed with SIGKILL (no destructors, no aboutToQuit) leaves the desktop
// proxy pointing at its port and its kill switch in force; the next start puts
// both back from the restore file. The proxy through gsettings with the keyfile
// backend under a private home; the kill switch's nftables table inside a
// network namespace of the test's own.
#include "backends/restorepoint.h"
#include "backends/singboxbackend.h"
#include "backends/wireguardtunnel.h"
#include "catalogue/servermodel.h"
#include "controller/vpncontroller.h"
#include "settings/settingsmanager.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace {

const QString kProxy = "org.gnome.system.proxy";
const QString kHttp = "org.gnome.system.proxy.http";
const QString kNotice = QString::fromUtf8("上次运行留下的断线保护已解除");

// The output is trimmed because gsettings ends its values with a newline and the tests compare
// them exactly.
bool run(const QStringList &args, QString *out = nullptr)
{
    QProcess p;
    p.start(args.first(), args.mid(1));
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(1000);
        return false;
    }
    if (out)
        *out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The exit status is dropped, so a failed read shows up as an empty string. Values arrive as
// gsettings prints them: strings in single quotes, such as 'manual', numbers bare, such as 3128.
QString gsettings(const QStringList &args)
{
    QString out;
    run(QStringList{"gsettings"} + args, &out);
    return out;
}

// Derived from the program's own location, so parent and child, being the same executable, arrive
// at the same restore file.
QString dataDir()
{
    return QCoreApplication::applicationDirPath() + "/data";
}

bool tableExists()
{
    QString out;
    run({"nft", "list", "tables"}, &out);
    return out.contains("lantu_killswitch");
}

} // namespace

// The changes under test are made by a child process that is then killed, so this process starts
// like the next run would: with the leftovers in place but no memory of having made them.
class TestRestorePoint : public QObject
{
    Q_OBJECT
public:
    // Static because the child never builds a test object; main() calls it directly.
    static int childMain(const QString &what);

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void proxyLeftByKilledRunIsPutBack();
    void proxyChangedSinceIsLeftAlone();
    void killSwitchLeftByKilledRunIsLiftedWithoutConnect();
    void killSwitchStaysUntilTheConnectFails();
    void disconnectRemovesRulesThisRunDidNotAdd();

private:
    // Runs this program as a child that makes the change, says "ready" and is
    // then killed with SIGKILL; prefix runs it inside the namespace.
    bool killedChild(const QString &what, const QStringList &prefix = {});
    bool enterTestNamespace();

    // Empty unless the namespace was really created, which tells cleanupTestCase whether there is
    // one to delete.
    QString m_ns;
    int m_home = -1;
    bool m_inNamespace = false;
};

int TestRestorePoint::childMain(const QString &what)
{
    RestorePoint::setDirectory(dataDir());
    auto *backend = new SingBoxBackend; // never destroyed
    if (what == "proxy") {
        backend->setProxyPorts(23090, 23091, false);
        backend->applySystemProxy(true);
    } else {
        // No host has to answer at this address; a numeric one is enough for the rules to be set
        // up.
        WireGuardTunnel::setKillSwitchStatic(true, QString(), "10.213.9.2");
    }
    printf("ready\n");
    // stdout is a pipe here and therefore fully buffered. Without the flush "ready" would stay in
    // the buffer and the parent would wait in vain.
    fflush(stdout);
    // Time for the parent to kill the child; should the parent die first, the child ends by itself
    // after a minute.
    sleep(60);
    return 1;
}

// Returns whether the child had reported its change before it was killed. With the "ip netns exec"
// prefix the kill still hits the child itself, because ip replaces itself with the program it is
// to run.
bool TestRestorePoint::killedChild(const QString &what, const QStringList &prefix)
{
    QProcess child;
    const QStringList command = prefix + QStringList{QCoreApplication::applicationFilePath(), "--child", what};
    child.start(command.first(), command.mid(1));
    bool ready = child.waitForStarted(5000);
    // Stops as soon as "ready" is read, or with false when the child exits or stays silent for 20
    // seconds.
    while (ready && !child.readAllStandardOutput().contains("ready"))
        ready = child.waitForReadyRead(20000);
    child.kill(); // SIGKILL
    // Waits for the process to be gone, so the caller looks at what a dead run left behind.
    child.waitForFinished(5000);
    return ready;
}

void TestRestorePoint::initTestCase()
{
    if (QStandardPaths::findExecutable("gsettings").isEmpty()
        || !gsettings({"list-schemas"}).split('\n').contains(kProxy))
        QSKIP("gsettings or the org.gnome.system.proxy schema is not installed");
    QDir().mkpath(dataDir());
    RestorePoint::setDirectory(dataDir());
}

// Runs before each test: without a restore file and with the proxy keys at their defaults, no test
// sees what the one before it left.
void TestRestorePoint::init()
{
    QFile::remove(RestorePoint::filePath());
    for (const QString &key : {"mode", "ignore-hosts"})
        gsettings({"reset", kProxy, key});
    for (const QString &key : {"host", "port"})
        gsettings({"reset", kHttp, key});
}

void TestRestorePoint::cleanupTestCase()
{
    // The thread leaves the namespace before its name is deleted.
    if (m_inNamespace && m_home >= 0)
        setns(m_home, CLONE_NEWNET);
    if (!m_ns.isEmpty())
        run({"ip", "netns", "delete", m_ns});
}

void TestRestorePoint::proxyLeftByKilledRunIsPutBack()
{
    // Deliberately not the defaults, so that putting the values back can be told apart from a mere
    // reset.
    gsettings({"set", kProxy, "mode", "'auto'"});
    gsettings({"set", kHttp, "host", "'corp.proxy.test'"});
    gsettings({"set", kHttp, "port", "3128"});
    QVERIFY(killedChild("proxy"));
    // 23090 is the HTTP port childMain sets; finding it proves that the kill left the change in
    // place.
    QCOMPARE(gsettings({"get", kHttp, "port"}), QString("23090"));
    QCOMPARE(gsettings({"get", kProxy, "mode"}), QString("'manual'"));
    // It names the user's proxy: owner-only.
    QCOMPARE(QFile::permissions(RestorePoint::filePath()) & 0x0077, QFileDevice::Permissions());

    QVERIFY(SingBoxBackend::repairSystemProxy());
    QCOMPARE(gsettings({"get", kProxy, "mode"}), QString("'auto'"));
    QCOMPARE(gsettings({"get", kHttp, "host"}), QString("'corp.proxy.test'"));
    QCOMPARE(gsettings({"get", kHttp, "port"}), QString("3128"));
    QVERIFY(!QFile::exists(RestorePoint::filePath()));
}

// Once the port is no longer the one the killed run set, the setting belongs to somebody else. The
// repair must then report false, keep 9999 and still discard the restore file.
void TestRestorePoint::proxyChangedSinceIsLeftAlone()
{
    QVERIFY(killedChild("proxy"));
    gsettings({"set", kHttp, "port", "9999"});
    QVERIFY(!SingBoxBackend::repairSystemProxy());
    QCOMPARE(gsettings({"get", kHttp, "port"}), QString("9999"));
    QVERIFY(!QFile::exists(RestorePoint::filePath()));
}

// Moves the test thread into a namespace of its own on the first call; later calls return at once,
// and the thread stays there until cleanupTestCase.
bool TestRestorePoint::enterTestNamespace()
{
    if (m_inNamespace)
        return true;
    if (geteuid() != 0 || QStandardPaths::findExecutable("nft").isEmpty())
        return false;
    m_ns = "lantu_rp" + QString::number(QCoreApplication::applicationPid());
    if (!run({"ip", "netns", "add", m_ns})) {
        // Cleared so that cleanup does not try to delete a namespace that was not made.
        m_ns.clear();
        return false;
    }
    run({"ip", "-n", m_ns, "link", "set", "lo", "up"});
    m_home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int fd = open(("/run/netns/" + m_ns).toUtf8().constData(), O_RDONLY | O_CLOEXEC);
    m_inNamespace = m_home >= 0 && fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
    // The descriptor was needed for setns alone; being a member keeps the namespace alive for the
    // thread.
    if (fd >= 0)
        close(fd);
    return m_inNamespace;
}

void TestRestorePoint::killSwitchLeftByKilledRunIsLiftedWithoutConnect()
{
    if (!enterTestNamespace())
        QSKIP("needs root, nft and network namespaces");
    // The child enters the same namespace by its name, so its table is the one this process sees.
    QVERIFY(killedChild("killswitch", {"ip", "netns", "exec", m_ns}));
    QVERIFY(tableExists());
    QVERIFY(RestorePoint::firewallSaved());

    SettingsManager settings;
    ServerModel servers(&settings);
    VpnController vpn(&settings, &servers);
    QSignalSpy notices(&vpn, &VpnController::stateMessage);
    // false says that no connect will follow, so the rules go at once, with exactly one notice.
    vpn.recoverEarlierRun(false);
    QVERIFY(!tableExists());
    QCOMPARE(notices.count(), 1);
    QCOMPARE(notices.at(0).at(0).toString(), kNotice);
    QVERIFY(!RestorePoint::firewallSaved());
}

void TestRestorePoint::killSwitchStaysUntilTheConnectFails()
{
    if (!enterTestNamespace())
        QSKIP("needs root, nft and network namespaces");
    QVERIFY(killedChild("killswitch", {"ip", "netns", "exec", m_ns}));
    SettingsManager settings;
    ServerModel servers(&settings);
    VpnController vpn(&settings, &servers);
    QSignalSpy notices(&vpn, &VpnController::stateMessage);
    // true announces a connect to come. Until its outcome is known the old rules must hold, and no
    // notice may be given.
    vpn.recoverEarlierRun(true);
    QVERIFY2(tableExists(), "lifted before the connect had its chance");
    QVERIFY(notices.isEmpty());

    // Nobody is signed in: the start-up connect fails, and then it goes.
    vpn.toggle();
    // Checked straight after toggle(), so the failure has to be settled before that call returns.
    QCOMPARE(vpn.state(), int(VpnBackend::Error));
    QVERIFY(!tableExists());
    // Looks for the notice among the messages and does not count them, since the failed connect
    // may send messages of its own.
    QVERIFY(notices.contains(QVariantList{kNotice}));
    QVERIFY(!RestorePoint::firewallSaved());
}

// An explicit "off" deletes a table even when this process has not set the flag. That differs from
// disableKillSwitchRules(), which tst_killswitch.cpp shows leaving such a table in place.
void TestRestorePoint::disconnectRemovesRulesThisRunDidNotAdd()
{
    if (!enterTestNamespace())
        QSKIP("needs root, nft and network namespaces");
    QVERIFY(run({"nft", "add", "table", "inet", "lantu_killswitch"}));
    QVERIFY(!WireGuardTunnel::killSwitchActive());
    WireGuardTunnel::setKillSwitchStatic(false, QString(), QString());
    QVERIFY(!tableExists());
}

int main(int argc, char **argv)
{
    // Has to come before the temporary home is made: the child must keep the environment inherited
    // from its parent, or it would write its proxy settings to a keyfile the parent never reads.
    if (argc == 3 && qstrcmp(argv[1], "--child") == 0) {
        QCoreApplication app(argc, argv);
        return TestRestorePoint::childMain(QString::fromLatin1(argv[2]));
    }
    // Set before the application and any gsettings call, so the tests and their children share one
    // private keyfile and the user's desktop proxy is not touched.
    QTemporaryDir home;
    qputenv("GSETTINGS_BACKEND", "keyfile");
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    QCoreApplication app(argc, argv);
    TestRestorePoint test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_restorepoint.moc"
