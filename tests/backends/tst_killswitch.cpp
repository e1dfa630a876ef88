// The kill switch's nftables table, exercised inside two network namespaces
// joined by a veth pair: the client side runs the rules, the peer side holds
// the server address and a second address that must become unreachable.
#include "backends/singboxbackend.h"
#include "backends/wireguardtunnel.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <QNetworkDatagram>
#include <QUdpSocket>

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Both peer addresses sit on the same veth end and in the same /24 as the client, so nothing but
// the rules in force can make one reachable and the other not.
const QString kServer = "10.213.7.2";
const QString kOther = "10.213.7.3";
const QString kClient = "10.213.7.1";
const QString kServer6 = "fd00:213::2";

// True means a normal exit with code 0 within ten seconds. A program that cannot be started also
// gives false, and on that path, as on a timeout, out is left as it was.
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

// setns moves the calling thread alone, which suffices because the sockets and child processes of
// these tests are made from that thread. A descriptor that was never opened (-1) gives false
// without a system call.
bool enterNamespace(int fd)
{
    return fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
}

// Success is a completed TCP handshake within 1.5 seconds. The kernel completes it from the listen
// queue, so the server object in the same thread need not accept anything; the probe's connection
// does stay queued there, which earlierConnectionIsCut has to sort through.
bool reachable(const QString &address, quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(address), port);
    const bool ok = socket.waitForConnected(1500);
    socket.abort();
    return ok;
}

// Gives an empty string when the table does not exist, because nft reports that on stderr. A "does
// not contain" check therefore passes on a missing table too and needs a positive check beside it.
QString table()
{
    QString out;
    run({"nft", "list", "table", "inet", "lantu_killswitch"}, &out);
    return out;
}

// Lists all tables instead of asking for the one, so an absent table is simply a name that does
// not appear and not an nft error.
bool tableExists()
{
    QString out;
    run({"nft", "list", "tables"}, &out);
    return out.contains("lantu_killswitch");
}

} // namespace

// Qt runs the slots in the order they are declared here, and they share one nftables table and the
// static state behind killSwitchActive(). onTwiceReplacesRules ends with its rules still in force;
// offRemovesTableOnce copes because it begins by replacing them. Keep that in mind when reordering
// or adding slots.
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
    void earlierConnectionIsCut();
    void incomingConnectionIsAnswered();
    void addressKeepingTrafficPasses();
    void refusedRulesAreReported();

private:
    QString m_client, m_peer;
    // In the descriptors, -1 means not opened, so cleanupTestCase can undo a setup that stopped
    // halfway.
    int m_home = -1;
    // Set as soon as the client namespace exists, before the peer's is made. Deleting a peer
    // namespace that never came about then just fails harmlessly.
    bool m_created = false;
    QTcpServer m_peerServer;
    QTcpServer m_peerServer6;
    QUdpSocket m_peerDhcp;
    QTcpServer m_loopServer;
    QTcpServer m_clientServer;
    int m_peerFd = -1;
    int m_clientFd = -1;
};

// Builds the two namespaces, opens the listeners on the proper side of the veth pair and leaves
// the thread in the client namespace, where the tests then run. Missing privileges or tools skip
// the whole program.
void TestKillSwitch::initTestCase()
{
    if (geteuid() != 0)
        QSKIP("the kill switch test needs root (network namespaces and nftables)");
    if (QStandardPaths::findExecutable("nft").isEmpty() || QStandardPaths::findExecutable("ip").isEmpty())
        QSKIP("nft or ip is not installed");

    // The process id keeps parallel runs apart. Interface names may have 15 characters at most:
    // "lks", a seven-digit id and one letter make 11.
    const QString id = QString::number(QCoreApplication::applicationPid());
    m_client = "lantu_ks" + id + "c";
    m_peer = "lantu_ks" + id + "p";
    const QString vc = "lks" + id + "c", vp = "lks" + id + "p";
    // The first privileged command decides between skip and failure: if it is refused, the
    // environment cannot run the test, while a later refusal counts as a real error.
    if (!run({"ip", "netns", "add", m_client}))
        QSKIP("cannot create network namespaces here");
    m_created = true;
    QVERIFY(run({"ip", "netns", "add", m_peer}));
    // Both ends are created directly inside their namespaces, so no interface appears in the one
    // the test was started from.
    QVERIFY(run({"ip", "link", "add", vc, "netns", m_client, "type", "veth", "peer", "name", vp, "netns", m_peer}));
    QVERIFY(run({"ip", "-n", m_client, "addr", "add", "10.213.7.1/24", "dev", vc}));
    QVERIFY(run({"ip", "-n", m_client, "link", "set", vc, "up"}));
    QVERIFY(run({"ip", "-n", m_client, "link", "set", "lo", "up"}));
    QVERIFY(run({"ip", "-n", m_peer, "addr", "add", kServer + "/24", "dev", vp}));
    QVERIFY(run({"ip", "-n", m_peer, "addr", "add", kOther + "/24", "dev", vp}));
    QVERIFY(run({"ip", "-n", m_peer, "link", "set", vp, "up"}));
    QVERIFY(run({"ip", "-n", m_peer, "link", "set", "lo", "up"}));
    // nodad skips duplicate address detection. Without it the address stays tentative for a
    // moment, and listening on kServer6 further down could fail.
    QVERIFY(run({"ip", "-n", m_client, "addr", "add", "fd00:213::1/64", "dev", vc, "nodad"}));
    QVERIFY(run({"ip", "-n", m_peer, "addr", "add", kServer6 + "/64", "dev", vp, "nodad"}));

    // Sockets stay in the namespace they were made in; programs started later
    // (nft among them) inherit the one this thread is in.
    m_home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    m_peerFd = open(("/run/netns/" + m_peer).toUtf8().constData(), O_RDONLY | O_CLOEXEC);
    m_clientFd = open(("/run/netns/" + m_client).toUtf8().constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(enterNamespace(m_peerFd));
    // Listening on every IPv4 address lets one port answer for both kServer and kOther.
    QVERIFY(m_peerServer.listen(QHostAddress::AnyIPv4));
    QVERIFY(m_peerServer6.listen(QHostAddress(kServer6)));
    QVERIFY(m_peerDhcp.bind(QHostAddress::AnyIPv4, 67));
    // From here the thread stays in the client namespace, so the nft started by the tested code
    // changes the client's rules and not those of the host.
    QVERIFY(enterNamespace(m_clientFd));
    QVERIFY(m_loopServer.listen(QHostAddress::LocalHost));
    QVERIFY(m_clientServer.listen(QHostAddress(kClient)));

    // The baseline: both addresses answer before any rule exists, so a later failure to reach one
    // is the work of the rules.
    QVERIFY(reachable(kServer, m_peerServer.serverPort()));
    QVERIFY(reachable(kOther, m_peerServer.serverPort()));
}

void TestKillSwitch::cleanupTestCase()
{
    // Must come before the return to the home namespace, since nft acts on the namespace the
    // thread is in.
    WireGuardTunnel::disableKillSwitchRules();
    m_peerServer.close();
    m_loopServer.close();
    if (m_home >= 0) {
        enterNamespace(m_home);
        close(m_home);
    }
    if (m_peerFd >= 0)
        close(m_peerFd);
    if (m_clientFd >= 0)
        close(m_clientFd);
    // Deleting removes the name; the kernel frees a namespace once no process, descriptor or
    // socket holds it, hence the thread leaves and the descriptors are closed first.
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
    // The text is compared with nft's own listing, so it has to follow the way nft prints a rule,
    // not the way it was loaded. QVERIFY2 shows the whole table when the match fails.
    QVERIFY2(rules.contains("ip daddr " + kServer + " accept comment \"NRVN_KillSwitch_Allow\""), qUtf8Printable(rules));
    QVERIFY2(rules.contains("drop comment \"NRVN_KillSwitch_Block\""), qUtf8Printable(rules));
}

// The second call must swap the rules and not append to them: appended rules would give two block
// rules and two "ip daddr" lines, and kServer would still answer.
void TestKillSwitch::onTwiceReplacesRules()
{
    WireGuardTunnel::setKillSwitchStatic(true, QString(), kServer);
    WireGuardTunnel::setKillSwitchStatic(true, QString(), kOther);

    QVERIFY(reachable(kOther, m_peerServer.serverPort()));
    QVERIFY(!reachable(kServer, m_peerServer.serverPort()));
    const QString rules = table();
    // Would also hold for an empty listing; the two counts below rule that out.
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
    // Removed by hand, because with the flag clear disableKillSwitchRules() leaves the table
    // alone.
    QVERIFY(run({"nft", "delete", "table", "inet", "lantu_killswitch"}));
}

// The .invalid top-level domain is reserved and never resolves. The switch then still comes on,
// without an address to let through, so even the server is blocked while loopback keeps working.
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
    // A tun device with the name the document gives the engine's, with this
    // test as the reader, so a packet routed into it can be seen arriving; and
    // a second one by another program, which gets nothing through.
    const int tun = open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    const int otherTun = open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (tun < 0 || otherTun < 0)
        QSKIP("no /dev/net/tun");
    const QString name = WireGuardTunnel::tunInterface();
    struct ifreq ifr = {};
    // IFF_NO_PI makes each read return the bare IP packet, without the four-byte header the driver
    // otherwise puts in front.
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    qstrncpy(ifr.ifr_name, name.toLatin1().constData(), IFNAMSIZ);
    QVERIFY(ioctl(tun, TUNSETIFF, &ifr) == 0);
    QVERIFY(run({"ip", "addr", "add", "10.214.0.1/24", "dev", name}));
    QVERIFY(run({"ip", "link", "set", name, "up"}));
    struct ifreq other = {};
    other.ifr_flags = IFF_TUN | IFF_NO_PI;
    qstrncpy(other.ifr_name, "tun7", IFNAMSIZ);
    QVERIFY(ioctl(otherTun, TUNSETIFF, &other) == 0);
    QVERIFY(run({"ip", "addr", "add", "10.215.0.1/24", "dev", "tun7"}));
    QVERIFY(run({"ip", "link", "set", "tun7", "up"}));

    WireGuardTunnel::setKillSwitchStatic(true, QString(), kServer);
    QUdpSocket udp;
    // A positive result says that the output rules let the datagram go; the loop below shows that
    // it really arrived in the device.
    QVERIFY(udp.writeDatagram("through the tunnel", QHostAddress("10.214.0.2"), 5353) > 0);
    // Skip what the kernel itself sends on a new link (IPv6 solicitations).
    bool seen = false;
    struct pollfd pfd = {tun, POLLIN, 0};
    // Bounded twice: at most 20 packets are looked at, and a second without any packet ends the
    // loop.
    for (int i = 0; i < 20 && !seen && poll(&pfd, 1, 1000) == 1; ++i) {
        char packet[2048];
        const ssize_t n = read(tun, packet, sizeof packet);
        // The payload follows 28 bytes of IPv4 and UDP headers, so it is searched for, not
        // compared.
        seen = n > 0 && QByteArray(packet, int(n)).contains("through the tunnel");
    }
    QVERIFY(seen);
    // The same kind of datagram elsewhere is refused, another tun included.
    QCOMPARE(udp.writeDatagram("leak", QHostAddress(kOther), 5353), qint64(-1));
    QCOMPARE(udp.writeDatagram("leak", QHostAddress("10.215.0.2"), 5353), qint64(-1));

    WireGuardTunnel::disableKillSwitchRules();
    // The devices are not persistent: closing the descriptor removes the interface with its
    // address and route.
    close(tun);
    close(otherTun);
}

void TestKillSwitch::endingTheBackendLiftsTheSwitch()
{
    {
        // The inner scope is the test: the checks after it see what the destructor did, as nothing
        // else switches the rules off.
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

void TestKillSwitch::earlierConnectionIsCut()
{
    // Opened before the switch, to an address the switch does not keep.
    QTcpSocket old;
    old.connectToHost(QHostAddress(kOther), m_peerServer.serverPort());
    QVERIFY(old.waitForConnected(1500));
    // Earlier probes left their own connections queued; find this one.
    QTcpSocket *far = nullptr;
    QElapsedTimer waited;
    waited.start();
    while (!far && waited.elapsed() < 3000) {
        // waitForNewConnection does the accepting without an event loop. After 200 ms with no
        // connection the loop tries again, for up to three seconds in all.
        if (!m_peerServer.hasPendingConnections() && !m_peerServer.waitForNewConnection(200))
            continue;
        QTcpSocket *next = m_peerServer.nextPendingConnection();
        // The port pair identifies the connection: if old was given local port 41000, its accepted
        // end reports peer port 41000.
        if (next && next->peerPort() == old.localPort())
            far = next;
        else
            delete next;
    }
    QVERIFY(far);
    // Shows that the connection carries data before the switch, without which the silence
    // afterwards would prove nothing.
    old.write("before");
    QVERIFY(old.waitForBytesWritten(1000));
    QTRY_VERIFY_WITH_TIMEOUT(far->bytesAvailable() > 0, 2000);
    // Empties the buffer, so that the later count of 0 refers to bytes sent after the switch.
    far->readAll();

    WireGuardTunnel::setKillSwitchStatic(true, QString(), kServer);
    old.write("after the switch");
    old.flush();
    // qWait keeps the event loop running; data that did get through would be read into far and
    // spoil the count.
    QTest::qWait(1500);
    QCOMPARE(far->bytesAvailable(), qint64(0));
    WireGuardTunnel::disableKillSwitchRules();
    old.abort();
    delete far;
}

void TestKillSwitch::incomingConnectionIsAnswered()
{
    WireGuardTunnel::setKillSwitchStatic(true, QString(), kServer);
    // The neighbour (not the server) opens a connection to this machine and gets its answer.
    QVERIFY(enterNamespace(m_peerFd));
    QTcpSocket from;
    // connectToHost creates the native socket at once for a numeric address, so this call has to
    // stand between the two namespace switches. The waiting can be done from the client side.
    from.connectToHost(QHostAddress(kClient), m_clientServer.serverPort());
    // Back before the next check, because a failing QVERIFY leaves the function and would strand
    // the following tests in the peer namespace.
    QVERIFY(enterNamespace(m_clientFd));
    QVERIFY(from.waitForConnected(1500));
    QVERIFY(m_clientServer.hasPendingConnections() || m_clientServer.waitForNewConnection(1500));
    QTcpSocket *here = m_clientServer.nextPendingConnection();
    QVERIFY(here);
    here->write("answer");
    QVERIFY(here->waitForBytesWritten(1000));
    QTRY_VERIFY_WITH_TIMEOUT(from.bytesAvailable() > 0, 2000);
    QCOMPARE(from.readAll(), QByteArray("answer"));
    delete here;
    WireGuardTunnel::disableKillSwitchRules();
}

void TestKillSwitch::addressKeepingTrafficPasses()
{
    // With an IPv6 server, no rule keeps the IPv4 address kServer. The DHCP datagram to it below
    // can thus pass by its ports alone.
    WireGuardTunnel::setKillSwitchStatic(true, QString(), kServer6);
    // DHCPv4 from the client port reaches the server port of the neighbour.
    QUdpSocket dhcp;
    QVERIFY(dhcp.bind(QHostAddress::AnyIPv4, 68));
    QVERIFY(dhcp.writeDatagram("discover", QHostAddress(kServer), 67) > 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_peerDhcp.hasPendingDatagrams(), 2000);
    m_peerDhcp.receiveDatagram();
    // DHCPv6 solicitations go out.
    QUdpSocket dhcp6;
    QVERIFY(dhcp6.bind(QHostAddress::AnyIPv6, 546));
    // The DHCPv6 servers' multicast group is link-local, so the address needs a scope: the
    // client's veth name, built just as in initTestCase.
    QHostAddress servers("ff02::1:2");
    servers.setScopeId("lks" + QString::number(QCoreApplication::applicationPid()) + "c");
    // Nothing listens for this one on the peer; that the send is accepted is the whole check.
    QVERIFY(dhcp6.writeDatagram("solicit", servers, 547) > 0);
    // The server's IPv6 address is reachable, which takes neighbour discovery.
    run({"ip", "-6", "neigh", "flush", "all"});
    QVERIFY(reachable(kServer6, m_peerServer6.serverPort()));
    // Other traffic from those ports is not let out.
    QCOMPARE(dhcp.writeDatagram("x", QHostAddress(kOther), 5353), qint64(-1));
    WireGuardTunnel::disableKillSwitchRules();
}

// A rule set that nft refuses must come back as false, with nft's message, and leave neither a
// table nor a set flag nor blocked traffic. Both the static call and the backend's are tried.
void TestKillSwitch::refusedRulesAreReported()
{
    // An nft that refuses whatever it is given, first in the search path.
    QTemporaryDir bin;
    QVERIFY(bin.isValid());
    QFile fake(bin.filePath("nft"));
    QVERIFY(fake.open(QIODevice::WriteOnly));
    // The script reads its input to the end first, so the writer does not run into a closed pipe,
    // then fails the way nft does: message on stderr, exit code 1.
    fake.write("#!/bin/sh\ncat >/dev/null\necho 'Error: Could not process rule: Operation not supported' >&2\nexit 1\n");
    // Closed before use, since Linux refuses to execute a file that is still open for writing.
    fake.close();
    fake.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    // Put in front of the old path, which stays in place because the script itself needs cat.
    qputenv("PATH", bin.path().toUtf8() + ":" + path);

    QString error;
    const bool applied = WireGuardTunnel::setKillSwitchStatic(true, QString(), kServer, &error);
    SingBoxBackend backend;
    const bool throughBackend = backend.setKillSwitch(true, QString(), kServer);
    // Restored before the first check: a failing QVERIFY would return with the fake nft still in
    // front, and tableExists() below needs the real one.
    qputenv("PATH", path);

    QVERIFY(!applied);
    QVERIFY(!throughBackend);
    QVERIFY2(error.contains("Operation not supported"), qPrintable(error));
    QVERIFY(!WireGuardTunnel::killSwitchActive());
    QVERIFY(!tableExists());
    QVERIFY(reachable(kOther, m_peerServer.serverPort()));
}

QTEST_GUILESS_MAIN(TestKillSwitch)
#include "tst_killswitch.moc"
