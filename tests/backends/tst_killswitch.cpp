// The kill switch's nftables table, exercised inside two network namespaces
// joined by a veth pair: the client side runs the rules, the peer side holds
// the server address and a second address that must become unreachable.
#include "backends/singboxbackend.h"
#include "backends/wireguardtunnel.h"

#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <QUdpSocket>

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

const QString kServer = "10.213.7.2";
const QString kOther = "10.213.7.3";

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
        *out = QString::fromUtf8(p.readAllStandardOutput());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool enterNamespace(int fd)
{
    return fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
}

bool reachable(const QString &address, quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(address), port);
    const bool ok = socket.waitForConnected(1500);
    socket.abort();
    return ok;
}

QString table()
{
    QString out;
    run({"nft", "list", "table", "inet", "lantu_killswitch"}, &out);
    return out;
}

bool tableExists()
{
    QString out;
    run({"nft", "list", "tables"}, &out);
    return out.contains("lantu_killswitch");
}

} // namespace

class TestKillSwitch : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void onKeepsServerAndLoopbackOnly();
    void onTwiceReplacesRules();
    void offRemovesTableOnce();
    void unresolvableNameFailsClosed();
    void hostNameIsResolved();
    void tunnelInterfaceStaysOpen();
    void endingTheBackendLiftsTheSwitch();

private:
    QString m_client, m_peer;
    int m_home = -1;
    bool m_created = false;
    QTcpServer m_peerServer;
    QTcpServer m_loopServer;
};

void TestKillSwitch::initTestCase()
{
    if (geteuid() != 0)
        QSKIP("the kill switch test needs root (network namespaces and nftables)");
    if (QStandardPaths::findExecutable("nft").isEmpty() || QStandardPaths::findExecutable("ip").isEmpty())
        QSKIP("nft or ip is not installed");

    const QString id = QString::number(QCoreApplication::applicationPid());
    m_client = "lantu_ks" + id + "c";
    m_peer = "lantu_ks" + id + "p";
    const QString vc = "lks" + id + "c", vp = "lks" + id + "p";
    if (!run({"ip", "netns", "add", m_client}))
        QSKIP("cannot create network namespaces here");
    m_created = true;
    QVERIFY(run({"ip", "netns", "add", m_peer}));
    QVERIFY(run({"ip", "link", "add", vc, "netns", m_client, "type", "veth", "peer", "name", vp, "netns", m_peer}));
    QVERIFY(run({"ip", "-n", m_client, "addr", "add", "10.213.7.1/24", "dev", vc}));
    QVERIFY(run({"ip", "-n", m_client, "link", "set", vc, "up"}));
    QVERIFY(run({"ip", "-n", m_client, "link", "set", "lo", "up"}));
    QVERIFY(run({"ip", "-n", m_peer, "addr", "add", kServer + "/24", "dev", vp}));
    QVERIFY(run({"ip", "-n", m_peer, "addr", "add", kOther + "/24", "dev", vp}));
    QVERIFY(run({"ip", "-n", m_peer, "link", "set", vp, "up"}));
    QVERIFY(run({"ip", "-n", m_peer, "link", "set", "lo", "up"}));

    // Sockets stay in the namespace they were made in; programs started later
    // (nft among them) inherit the one this thread is in.
    m_home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int peerFd = open(("/run/netns/" + m_peer).toUtf8().constData(), O_RDONLY | O_CLOEXEC);
    const int clientFd = open(("/run/netns/" + m_client).toUtf8().constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(enterNamespace(peerFd));
    QVERIFY(m_peerServer.listen(QHostAddress::AnyIPv4));
    QVERIFY(enterNamespace(clientFd));
    QVERIFY(m_loopServer.listen(QHostAddress::LocalHost));
    close(peerFd);
    close(clientFd);

    QVERIFY(reachable(kServer, m_peerServer.serverPort()));
    QVERIFY(reachable(kOther, m_peerServer.serverPort()));
}

void TestKillSwitch::cleanupTestCase()
{
    WireGuardTunnel::disableKillSwitchRules();
    m_peerServer.close();
    m_loopServer.close();
    if (m_home >= 0) {
        enterNamespace(m_home);
        close(m_home);
    }
    if (m_created) {
        run({"ip", "netns", "del", m_client});
        run({"ip", "netns", "del", m_peer});
    }
}

void TestKillSwitch::onKeepsServerAndLoopbackOnly()
{
    SingBoxBackend backend;
    backend.setKillSwitch(true, "ignored", kServer);
    QVERIFY(WireGuardTunnel::killSwitchActive());

    QVERIFY(reachable(kServer, m_peerServer.serverPort()));
    QVERIFY(reachable("127.0.0.1", m_loopServer.serverPort()));
    QVERIFY(!reachable(kOther, m_peerServer.serverPort()));

    const QString rules = table();
    QVERIFY2(rules.contains("ip daddr " + kServer + " accept comment \"NRVN_KillSwitch_Allow\""), qUtf8Printable(rules));
    QVERIFY2(rules.contains("drop comment \"NRVN_KillSwitch_Block\""), qUtf8Printable(rules));
}

void TestKillSwitch::onTwiceReplacesRules()
{
    WireGuardTunnel::setKillSwitchStatic(true, QString(), kServer);
    WireGuardTunnel::setKillSwitchStatic(true, QString(), kOther);

    QVERIFY(reachable(kOther, m_peerServer.serverPort()));
    QVERIFY(!reachable(kServer, m_peerServer.serverPort()));
    const QString rules = table();
    QVERIFY2(!rules.contains(kServer), qUtf8Printable(rules));
    QCOMPARE(rules.count("NRVN_KillSwitch_Block"), 1);
    QCOMPARE(rules.count("ip daddr"), 1);
}

void TestKillSwitch::offRemovesTableOnce()
{
    WireGuardTunnel::setKillSwitchStatic(true, QString(), kServer);
    QVERIFY(tableExists());

    WireGuardTunnel::setKillSwitchStatic(false, QString(), kServer);
    QVERIFY(!WireGuardTunnel::killSwitchActive());
    QVERIFY(!tableExists());
    QVERIFY(reachable(kOther, m_peerServer.serverPort()));

    // With the flag clear a second off runs nothing: a table made meanwhile stays.
    QVERIFY(run({"nft", "add", "table", "inet", "lantu_killswitch"}));
    WireGuardTunnel::disableKillSwitchRules();
    QVERIFY(tableExists());
    QVERIFY(run({"nft", "delete", "table", "inet", "lantu_killswitch"}));
}

void TestKillSwitch::unresolvableNameFailsClosed()
{
    WireGuardTunnel::setKillSwitchStatic(true, QString(), "lantu-killswitch-test.invalid");
    QVERIFY(WireGuardTunnel::killSwitchActive());
    QVERIFY(!reachable(kServer, m_peerServer.serverPort()));
    QVERIFY(!reachable(kOther, m_peerServer.serverPort()));
    QVERIFY(reachable("127.0.0.1", m_loopServer.serverPort()));
    const QString rules = table();
    QVERIFY2(!rules.contains("daddr"), qUtf8Printable(rules));
    QVERIFY2(rules.contains("NRVN_KillSwitch_Block"), qUtf8Printable(rules));
    WireGuardTunnel::disableKillSwitchRules();
    QVERIFY(!tableExists());
}

void TestKillSwitch::hostNameIsResolved()
{
    // localhost comes from the hosts file, so no resolver is asked.
    WireGuardTunnel::setKillSwitchStatic(true, QString(), "localhost");
    const QString rules = table();
    QVERIFY2(rules.contains("ip daddr 127.0.0.1 accept comment \"NRVN_KillSwitch_Allow\""), qUtf8Printable(rules));
    QVERIFY(!reachable(kServer, m_peerServer.serverPort()));
    WireGuardTunnel::disableKillSwitchRules();
}

void TestKillSwitch::tunnelInterfaceStaysOpen()
{
    // A tun device named the way the engine names its own, with this test as
    // the reader, so a packet routed into it can be seen arriving.
    const int tun = open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (tun < 0)
        QSKIP("no /dev/net/tun");
    struct ifreq ifr = {};
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    qstrncpy(ifr.ifr_name, "tun7", IFNAMSIZ);
    QVERIFY(ioctl(tun, TUNSETIFF, &ifr) == 0);
    QVERIFY(run({"ip", "addr", "add", "10.214.0.1/24", "dev", "tun7"}));
    QVERIFY(run({"ip", "link", "set", "tun7", "up"}));

    WireGuardTunnel::setKillSwitchStatic(true, QString(), kServer);
    QUdpSocket udp;
    QVERIFY(udp.writeDatagram("through the tunnel", QHostAddress("10.214.0.2"), 5353) > 0);
    // Skip what the kernel itself sends on a new link (IPv6 solicitations).
    bool seen = false;
    struct pollfd pfd = {tun, POLLIN, 0};
    for (int i = 0; i < 20 && !seen && poll(&pfd, 1, 1000) == 1; ++i) {
        char packet[2048];
        const ssize_t n = read(tun, packet, sizeof packet);
        seen = n > 0 && QByteArray(packet, int(n)).contains("through the tunnel");
    }
    QVERIFY(seen);
    // The same kind of datagram elsewhere is refused.
    QCOMPARE(udp.writeDatagram("leak", QHostAddress(kOther), 5353), qint64(-1));

    WireGuardTunnel::disableKillSwitchRules();
    close(tun);
}

void TestKillSwitch::endingTheBackendLiftsTheSwitch()
{
    {
        SingBoxBackend backend;
        backend.setKillSwitch(true, QString(), kServer);
        QVERIFY(tableExists());
        QVERIFY(!reachable(kOther, m_peerServer.serverPort()));
    }
    // The client is quitting, not losing its tunnel: nothing may stay blocked.
    QVERIFY(!WireGuardTunnel::killSwitchActive());
    QVERIFY(!tableExists());
    QVERIFY(reachable(kOther, m_peerServer.serverPort()));
}

QTEST_GUILESS_MAIN(TestKillSwitch)
#include "tst_killswitch.moc"
