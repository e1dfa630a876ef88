// The Windows seams against Wine's real APIs: the registry proxy setting (read
// back with reg.exe), DPAPI, the ping program and its decoding, the kill
// switch's netsh sequence (against the stand-in netsh beside this program), and
// the restore file after a run that was killed.
#include "account/authmanager.h"
#include "backends/restorepoint.h"
#include "backends/singboxbackend.h"
#include "backends/wireguardtunnel.h"
#include "catalogue/latencyprobe.h"
#include "catalogue/servermodel.h"
#include "controller/vpncontroller.h"
#include "platform/echoprobe.h"
#include "platform/systemproxy.h"
#include "platform/tokenstore.h"
#include "settings/settingsmanager.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <windows.h>

namespace {

const QString kKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// A value as reg.exe prints it ("    ProxyServer    REG_SZ    127.0.0.1:1"), or
// empty when it is absent.
QString regQuery(const QString &name)
{
    // Asking reg.exe reads the registry from outside this process, so the check does not lean on
    // the SystemProxy code that wrote the values.
    QProcess reg;
    reg.start("reg", {"query", kKey, "/v", name});
    if (!reg.waitForFinished(15000)) {
        reg.kill();
        // A marker that matches no expected value, so a hang fails the comparison instead of
        // passing for an absent value.
        return "<reg hung>";
    }
    const QString out = QString::fromLocal8Bit(reg.readAllStandardOutput());
    for (const QString &line : out.split('\n')) {
        const QStringList parts = line.trimmed().split(QRegularExpression("\\s{2,}|\\t"));
        if (parts.size() >= 3 && parts.at(0).compare(name, Qt::CaseInsensitive) == 0)
            return parts.at(1) + " " + parts.mid(2).join(" ");
    }
    return QString();
}

// Gives a test its starting point. An empty server or bypass leaves no value in the registry,
// which proxyNeverSetIsRemovedAgain checks before it relies on it. The refresh comes last, once
// all three values are written.
void setUserProxy(uint enable, const QString &server, const QString &bypass)
{
    SystemProxy::writeEnable(enable);
    SystemProxy::writeServer(server);
    SystemProxy::writeBypass(bypass);
    SystemProxy::refresh();
}

// The child process runs the same executable and so arrives at the same directory. That is how a
// test finds the restore file its killed child wrote.
QString dataDir()
{
    return QCoreApplication::applicationDirPath() + "/data";
}

QString netshLog()
{
    return dataDir() + "/netsh.log";
}

// One entry for each logged line, in call order, with tabs turned into spaces to match the
// expected strings below. A log that does not exist gives an empty list, the same as no calls.
QStringList netshCalls()
{
    QFile f(netshLog());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList calls = QString::fromLocal8Bit(f.readAll()).split('\n', Qt::SkipEmptyParts);
    for (QString &c : calls)
        c.replace('\t', ' ');
    return calls;
}

// The calls expected when all profiles are set to one policy. The order domain, private, public
// counts, because the tests compare whole lists. For "AllowInbound,blockoutbound" the first entry
// is "advfirewall set domainprofile firewallpolicy AllowInbound,blockoutbound".
QStringList policyCalls(const QString &policy)
{
    QStringList calls;
    for (const char *p : {"domainprofile", "privateprofile", "publicprofile"})
        calls << QStringLiteral("advfirewall set %1 firewallpolicy %2").arg(p, policy);
    return calls;
}

const QStringList kShowPolicies = {"advfirewall show domainprofile firewallpolicy",
                                   "advfirewall show privateprofile firewallpolicy",
                                   "advfirewall show publicprofile firewallpolicy"};
const QStringList kDeleteRules = {"advfirewall firewall delete rule name=NRVN_KillSwitch_Allow",
                                  "advfirewall firewall delete rule name=NRVN_KillSwitch_Block"};
// Ends in a space so that a test can append the address clause directly.
const QString kAddAllow = "advfirewall firewall add rule name=NRVN_KillSwitch_Allow dir=out action=allow protocol=any ";

} // namespace

// Qt Test runs the private slots below initTestCase and init as tests, in the order declared. They
// share the real registry values, the netsh log, the restore file and the environment, so init has
// to clear what one test could leave for the next.
class TestWindowsPlatform : public QObject
{
    Q_OBJECT
public:
    // Child mode: change the system state, say so, and wait to be killed.
    static int childMain(const QString &what);

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void proxySetAndRestoredInRegistry();
    void proxyNeverSetIsRemovedAgain();
    void proxyLeftByKilledRunIsRepaired();
    void proxyChangedSinceTheCrashIsLeftAlone();

    void tokenRoundTrip();
    void damagedSealYieldsNoToken();
    void damagedSealIsDroppedFromAuthFile();

    void pingLoopback();
    void pingOutputDecodedFromOemCodePage();

    void killSwitchNetshSequence();
    void killSwitchKeepsEachProfilesInbound();
    void offRemovesRulesThisRunDidNotAdd();
    void unreadablePolicyIsNotLeftBlocked();
    void killSwitchLeftByKilledRunIsLifted();

private:
    // The proxy settings found before the first test, written back by cleanupTestCase so that a
    // run leaves the account as it was.
    QString m_savedServer, m_savedBypass;
    uint m_savedEnable = 0;
};

void TestWindowsPlatform::initTestCase()
{
    QDir().mkpath(dataDir());
    // Must be read before a test calls setUserProxy, or the test's own values would be put back at
    // the end.
    m_savedEnable = SystemProxy::readEnable();
    m_savedServer = SystemProxy::readServer();
    m_savedBypass = SystemProxy::readBypass();
    // Child processes inherit the environment by default, so the log path also reaches the netsh
    // calls made from the --child run.
    qputenv("LANTU_NETSH_LOG", QDir::toNativeSeparators(netshLog()).toLocal8Bit());
}

void TestWindowsPlatform::init()
{
    // Without this, netshCalls() would also return the calls of the test before, and the exact
    // list comparisons would fail.
    QFile::remove(netshLog());
    qunsetenv("LANTU_NETSH_POLICY");
    qunsetenv("LANTU_NETSH_RULE");
    // The directory is set before filePath() is asked for, so the file removed is the one in the
    // test's own data directory.
    RestorePoint::setDirectory(dataDir());
    QFile::remove(RestorePoint::filePath());
}

void TestWindowsPlatform::cleanupTestCase()
{
    setUserProxy(m_savedEnable, m_savedServer, m_savedBypass);
}

void TestWindowsPlatform::proxySetAndRestoredInRegistry()
{
    // The proxy is switched off but still has a server and a bypass list. Restoring therefore has
    // to bring back each of the three values, not just the switch.
    setUserProxy(0, "proxy.example:3128", "*.corp;<local>");
    SingBoxBackend backend;
    backend.setProxyPorts(23071, 23072, false);
    backend.applySystemProxy(true);
    QCOMPARE(regQuery("ProxyEnable"), QString("REG_DWORD 0x1"));
    QCOMPARE(regQuery("ProxyServer"), QString("REG_SZ 127.0.0.1:23071"));
    QCOMPARE(regQuery("ProxyOverride"), QString("REG_SZ 127.0.0.1;localhost;<local>"));
    QVERIFY2(QFile::exists(RestorePoint::filePath()), "no restore file while the setting is ours");

    // A second enable keeps what the first one saved.
    backend.setProxyPorts(23073, 23072, false);
    backend.applySystemProxy(true);
    QCOMPARE(regQuery("ProxyServer"), QString("REG_SZ 127.0.0.1:23071"));

    backend.applySystemProxy(false);
    QCOMPARE(regQuery("ProxyEnable"), QString("REG_DWORD 0x0"));
    QCOMPARE(regQuery("ProxyServer"), QString("REG_SZ proxy.example:3128"));
    QCOMPARE(regQuery("ProxyOverride"), QString("REG_SZ *.corp;<local>"));
    // With the file gone, a later start has nothing to repair.
    QVERIFY(!QFile::exists(RestorePoint::filePath()));
}

void TestWindowsPlatform::proxyNeverSetIsRemovedAgain()
{
    setUserProxy(0, QString(), QString());
    // Confirms the starting point: the value is absent, so its absence at the end means it was
    // removed again.
    QCOMPARE(regQuery("ProxyServer"), QString());
    {
        SingBoxBackend backend;
        backend.setProxyPorts(23074, 23075, false);
        backend.applySystemProxy(true);
        QCOMPARE(regQuery("ProxyServer"), QString("REG_SZ 127.0.0.1:23074"));
    } // the destructor puts it back
    QCOMPARE(regQuery("ProxyServer"), QString());
    QCOMPARE(regQuery("ProxyOverride"), QString());
    QCOMPARE(regQuery("ProxyEnable"), QString("REG_DWORD 0x0"));
}

// A child that sets the proxy and is then killed, as a Windows session end
// kills the client after aboutToQuit: nothing of its own restores anything.
static bool runKilledChild(const QString &what, QString *error)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {"--child", what});
    // The child prints its line after making the change, so the first output also means that the
    // system state is ready to be looked at.
    if (!child.waitForStarted(15000) || !child.waitForReadyRead(30000)) {
        *error = "child did not get ready: " + QString::fromLocal8Bit(child.readAllStandardError());
        child.kill();
        child.waitForFinished(5000);
        return false;
    }
    const QByteArray said = child.readAllStandardOutput();
    // On Windows this terminates the process at once, without running destructors or exit
    // handlers. The wait that follows makes sure the child is gone before the caller inspects what
    // it left.
    child.kill();
    child.waitForFinished(10000);
    if (!said.contains("ready")) {
        *error = "child said " + QString::fromLocal8Bit(said);
        return false;
    }
    return true;
}

int TestWindowsPlatform::childMain(const QString &what)
{
    // Has to be the directory init() uses, or the parent would look for the restore file in the
    // wrong place.
    RestorePoint::setDirectory(dataDir());
    SingBoxBackend *backend = new SingBoxBackend; // never destroyed: the process is killed
    if (what == "proxy") {
        backend->setProxyPorts(23080, 23081, false);
        backend->applySystemProxy(true);
    } else if (what == "killswitch") {
        WireGuardTunnel::setKillSwitchStatic(true, QString(), "127.0.0.1");
    }
    // Comes after the change and is flushed at once, because output to a pipe is buffered.
    // Otherwise the parent would wait out its 30 seconds and report the child as not ready.
    fprintf(stdout, "ready\n");
    fflush(stdout);
    // Bounds the life of a child whose parent died before killing it. Reaching the return value
    // below means that nobody did.
    Sleep(60000);
    return 1;
}

void TestWindowsPlatform::proxyLeftByKilledRunIsRepaired()
{
    // Here the user's own proxy was switched on, so the repair must leave ProxyEnable at 1 and
    // change only where it points.
    setUserProxy(1, "proxy.example:8080", "intranet");
    QString error;
    QVERIFY2(runKilledChild("proxy", &error), qUtf8Printable(error));
    // Shows that the kill really left the child's proxy in place; without this the repair below
    // could pass with nothing to do.
    QCOMPARE(regQuery("ProxyServer"), QString("REG_SZ 127.0.0.1:23080"));
    QVERIFY(QFile::exists(RestorePoint::filePath()));

    QVERIFY(SingBoxBackend::repairSystemProxy());
    QCOMPARE(regQuery("ProxyEnable"), QString("REG_DWORD 0x1"));
    QCOMPARE(regQuery("ProxyServer"), QString("REG_SZ proxy.example:8080"));
    QCOMPARE(regQuery("ProxyOverride"), QString("REG_SZ intranet"));
    QVERIFY(!QFile::exists(RestorePoint::filePath()));
    // Nothing left to repair the second time.
    QVERIFY(!SingBoxBackend::repairSystemProxy());
}

void TestWindowsPlatform::proxyChangedSinceTheCrashIsLeftAlone()
{
    setUserProxy(0, QString(), QString());
    QString error;
    QVERIFY2(runKilledChild("proxy", &error), qUtf8Printable(error));
    // The user pointed it elsewhere before the client came back.
    SystemProxy::writeServer("other.example:9000");
    SystemProxy::refresh();
    QVERIFY(!SingBoxBackend::repairSystemProxy());
    QCOMPARE(regQuery("ProxyServer"), QString("REG_SZ other.example:9000"));
    QVERIFY(!QFile::exists(RestorePoint::filePath()));
}

void TestWindowsPlatform::tokenRoundTrip()
{
    const QString token = "tok-0123456789abcdef";
    const QString sealed = TokenStore::protect(token, QString());
    QVERIFY(!sealed.isEmpty());
    QVERIFY(!sealed.contains(token));
    // Both flags start as the opposite of what is expected, so a call that failed to write them
    // would be noticed.
    bool legacy = true, lost = true;
    QCOMPARE(TokenStore::unprotect(sealed, &legacy, &lost), token);
    QVERIFY(!legacy);
    QVERIFY(!lost);

    // A clear-text token an older version stored is taken as one, to be re-sealed.
    QCOMPARE(TokenStore::unprotect(token, &legacy, &lost), token);
    QVERIFY(legacy);
    QVERIFY(!lost);
}

void TestWindowsPlatform::damagedSealYieldsNoToken()
{
    QByteArray blob = QByteArray::fromBase64(TokenStore::protect("tok-secret", QString()).toLatin1());
    // Guards the index below, which counts eight bytes back from the end.
    QVERIFY(blob.size() > 60);
    // XOR with a value other than zero is certain to change the byte, while the length and the
    // beginning of the blob stay as they were. The text must then be reported as lost, and not
    // taken for a clear-text token.
    blob[blob.size() - 8] = char(blob[blob.size() - 8] ^ 0x5a);
    const QString damaged = QString::fromLatin1(blob.toBase64());
    bool legacy = true, lost = false;
    const QString token = TokenStore::unprotect(damaged, &legacy, &lost);
    QVERIFY2(token.isEmpty(), "the sealed text came back as a token");
    QVERIFY(!legacy);
    QVERIFY(lost);
}

void TestWindowsPlatform::damagedSealIsDroppedFromAuthFile()
{
    QByteArray blob = QByteArray::fromBase64(TokenStore::protect("tok-secret", QString()).toLatin1());
    blob[blob.size() - 8] = char(blob[blob.size() - 8] ^ 0x5a);
    const QString authFile = dataDir() + "/auth.ini";
    {
        // The block ends the life of this QSettings, which writes its values to disk before
        // AuthManager reads the file.
        QSettings ini(authFile, QSettings::IniFormat);
        ini.clear();
        ini.setValue("auth/token", QString::fromLatin1(blob.toBase64()));
        ini.setValue("auth/name", "someone");
    }
    {
        AuthManager auth;
        QVERIFY(!auth.loggedIn());
    }
    QSettings ini(authFile, QSettings::IniFormat);
    QVERIFY2(ini.value("auth/token").toString().isEmpty(), "the dead seal is still stored");
    QFile::remove(authFile);
}

void TestWindowsPlatform::pingLoopback()
{
    // One echo request with a timeout of 2000 ms, which is also the upper bound for the
    // measurement below.
    QCOMPARE(EchoProbe::arguments("127.0.0.1"), QStringList({"-n", "1", "-w", "2000", "127.0.0.1"}));
    const int ms = LatencyProbe::measure("127.0.0.1");
    // Loopback often answers in under a millisecond, yet the result must be at least 1; zero and
    // negative values fail here.
    QVERIFY2(ms >= 1 && ms < 2000, qUtf8Printable(QString::number(ms)));
}

// ping writes the console's OEM code page; the ANSI one reads other letters.
void TestWindowsPlatform::pingOutputDecodedFromOemCodePage()
{
    if (GetOEMCP() != 437)
        QSKIP("the OEM code page here is not 437");
    // "é" and "ö" in code page 437 are 0x82 and 0x94 (in 1252 they are '‚' and '”').
    QCOMPARE(EchoProbe::decodeOutput("R\x82ponse de 127.0.0.1 : temps=3 ms \x94"),
             QString::fromUtf8("Réponse de 127.0.0.1 : temps=3 ms ö"));
}

void TestWindowsPlatform::killSwitchNetshSequence()
{
    WireGuardTunnel::setKillSwitchStatic(true, QString(), "127.0.0.1");
    // The order is part of what is tested: read the policies, delete rules left under the same
    // names, add the allow rules, and only then block outbound traffic. Blocking first would cut
    // the connection to the server until its rule was in place.
    QStringList expected = kShowPolicies + kDeleteRules;
    expected << kAddAllow + "remoteip=127.0.0.1" << kAddAllow + "remoteip=127.0.0.0/8,::1"
             << kAddAllow + "localip=10.0.0.0/24";
    expected += policyCalls("BlockInbound,blockoutbound");
    QCOMPARE(netshCalls(), expected);
    QVERIFY(WireGuardTunnel::killSwitchActive());
    QVERIFY(RestorePoint::firewallSaved());

    // A second switch-on replaces the rules; the policies saved first stay saved.
    QFile::remove(netshLog());
    qputenv("LANTU_NETSH_POLICY", "BlockInbound,BlockOutbound");
    WireGuardTunnel::setKillSwitchStatic(true, QString(), "");
    expected = kDeleteRules;
    expected << kAddAllow + "remoteip=127.0.0.0/8,::1" << kAddAllow + "localip=10.0.0.0/24";
    expected += policyCalls("BlockInbound,blockoutbound");
    QCOMPARE(netshCalls(), expected);

    QFile::remove(netshLog());
    WireGuardTunnel::setKillSwitchStatic(false, QString(), QString());
    // The policies go back to the values read at the first switch-on, not to the BlockOutbound
    // reported since.
    QCOMPARE(netshCalls(), kDeleteRules + policyCalls("BlockInbound,AllowOutbound"));
    QVERIFY(!WireGuardTunnel::killSwitchActive());
    QVERIFY(!RestorePoint::firewallSaved());
}

void TestWindowsPlatform::killSwitchKeepsEachProfilesInbound()
{
    // Only the outbound half may change: "AllowInbound,AllowOutbound" must become
    // "AllowInbound,blockoutbound" and later return as it was.
    qputenv("LANTU_NETSH_POLICY", "AllowInbound,AllowOutbound");
    WireGuardTunnel::setKillSwitchStatic(true, QString(), "::1");
    QVERIFY(netshCalls().contains(kAddAllow + "remoteip=::1"));
    // The last three calls are the ones that set the policies, one for each profile.
    QCOMPARE(netshCalls().mid(netshCalls().size() - 3), policyCalls("AllowInbound,blockoutbound"));
    QFile::remove(netshLog());
    WireGuardTunnel::disableKillSwitchRules();
    QCOMPARE(netshCalls(), kDeleteRules + policyCalls("AllowInbound,AllowOutbound"));
}

void TestWindowsPlatform::offRemovesRulesThisRunDidNotAdd()
{
    // A precondition: this process has no kill switch on, and init() has removed the restore file,
    // so the rules could only come from another run.
    QVERIFY(!WireGuardTunnel::killSwitchActive());
    WireGuardTunnel::setKillSwitchStatic(false, QString(), QString());
    // Nothing saved here: the rules go, the user's policies are not touched.
    QCOMPARE(netshCalls(), kDeleteRules);
}

// netsh answered nothing readable: the profiles still go to block, and back
// to the Windows default afterwards rather than staying blocked.
void TestWindowsPlatform::unreadablePolicyIsNotLeftBlocked()
{
    qputenv("LANTU_NETSH_POLICY", "?");
    WireGuardTunnel::setKillSwitchStatic(true, QString(), "127.0.0.1");
    // The lower-case "blockinbound" tells the fallback from a saved policy, which keeps the
    // spelling netsh reported.
    QCOMPARE(netshCalls().mid(netshCalls().size() - 3), policyCalls("blockinbound,blockoutbound"));
    QFile::remove(netshLog());
    WireGuardTunnel::setKillSwitchStatic(false, QString(), QString());
    QCOMPARE(netshCalls(), kDeleteRules + policyCalls("blockinbound,allowoutbound"));
}

void TestWindowsPlatform::killSwitchLeftByKilledRunIsLifted()
{
    QString error;
    QVERIFY2(runKilledChild("killswitch", &error), qUtf8Printable(error));
    // The child wrote this state. Seeing it here shows that it reached the disk before the kill.
    QVERIFY(RestorePoint::firewallSaved());
    QCOMPARE(RestorePoint::firewallState().value("publicprofile").toString(), QString("BlockInbound,AllowOutbound"));

    // The next start, with no connect to follow: the rule is still there.
    QFile::remove(netshLog());
    qputenv("LANTU_NETSH_RULE", "1");
    // What netsh would report after the killed run. The AllowOutbound expected below can therefore
    // come only from the restore file, not from a fresh query.
    qputenv("LANTU_NETSH_POLICY", "BlockInbound,BlockOutbound");
    SettingsManager settings;
    ServerModel servers(&settings);
    VpnController vpn(&settings, &servers);
    QSignalSpy notices(&vpn, &VpnController::stateMessage);
    vpn.recoverEarlierRun(false);
    QCOMPARE(notices.count(), 1);
    QCOMPARE(notices.at(0).at(0).toString(), QString::fromUtf8("上次运行留下的断线保护已解除"));
    const QStringList calls = netshCalls();
    QVERIFY2(calls.size() >= 5, qUtf8Printable(calls.join('\n')));
    // Other netsh calls may come first, so only the last five are compared: two deletions and
    // three policies. The size check above keeps the start index from going negative.
    QCOMPARE(calls.mid(calls.size() - 5), kDeleteRules + policyCalls("BlockInbound,AllowOutbound"));
    QVERIFY(!RestorePoint::firewallSaved());
    QVERIFY(!WireGuardTunnel::killSwitchActive());
}

int main(int argc, char **argv)
{
    // Tested before qExec sees the arguments, since Qt Test does not know "--child". The
    // application object is created in this branch as well, because dataDir() needs it to find the
    // executable's directory.
    if (argc == 3 && qstrcmp(argv[1], "--child") == 0) {
        QCoreApplication app(argc, argv);
        return TestWindowsPlatform::childMain(QString::fromLatin1(argv[2]));
    }
    QCoreApplication app(argc, argv);
    TestWindowsPlatform test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windows_platform.moc"
