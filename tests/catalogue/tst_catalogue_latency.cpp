/*
 * Drives ServerModel through real ping probes and checks what reaches the list, the signals and
 * servers.json. A test writes the catalogue into a fresh working directory, then builds a model,
 * which reads it, and starts probes with pingAt or pingAll. Probes run on the global thread pool
 * but their results are handled on the test's own thread, so nothing lands until the event loop
 * runs; several tests rely on that gap. A SaveCounter is made after the file is written and before
 * probes start, so it counts the model's saves alone. A DropNamespace is built ahead of the model
 * and torn down after it.
 */
#include <QDir>
#include <QFile>
#include <QFutureWatcherBase>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <sys/inotify.h>
#include <unistd.h>

#include "catalogue/latencyprobe.h"
#include "catalogue/servermodel.h"

// Latency probes: the reading of ping output as a table, and real probes through the
// system ping program toward loopback and toward an address whose packets are dropped
// inside a network namespace this suite creates. Saves of servers.json are counted from
// the file system's own notifications, so no test waits on a clock.
class TestCatalogueLatency : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void readLatency_data();
    void readLatency();

    void probeLoopback();
    void probeSkipsEmptyEndpoint();
    void pingAllProbesEveryRowWithAHost();
    void removingTheRowDropsTheResult();
    void unansweredHostReadsAsUnmeasured();
    void burstOfResultsIsSavedOnce();
    void resultsAreSavedWhileABatchRuns();
    void destroyingTheModelWritesPendingResults();

private:
    void writeServers(const QJsonArray &servers);
    QJsonArray storedArray() const;
    // A running probe shows from outside as a QFutureWatcher somewhere below the model in the
    // object tree, so this count is the number of probes whose result has not yet been handled and
    // cleaned up. It ties the tests to the model owning its watchers as children.
    static int probeChildren(const ServerModel &model)
    {
        return int(model.findChildren<QFutureWatcherBase *>().size());
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_oldCwd;
};

namespace {

QJsonObject server(const QString &id, const QString &endpoint, int pingMs = -1)
{
    return {{"id", id}, {"name", id}, {"endpoint", endpoint}, {"pingMs", pingMs}};
}

// Runs a helper program (ip, nft) with a fixed time-out; true when it exits 0.
bool run(const QString &program, const QStringList &args, const QByteArray &input = {}, bool quiet = false)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(5000))
        return false;
    if (!input.isEmpty())
        p.write(input);
    // Closing standard input gives the helper its end of file; nft reading its rules from "-"
    // would otherwise wait for more until the time-out.
    p.closeWriteChannel();
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(1000);
        return false;
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (!quiet)
            qWarning().noquote() << program << args.join(' ') << "failed:" << p.readAllStandardError();
        return false;
    }
    return true;
}

// Counts the times servers.json in dir is replaced or created: one per save, since a
// save writes a temporary file and moves it over the old one.
class SaveCounter
{
public:
    explicit SaveCounter(const QString &dir)
    {
        // Non-blocking, so that saves() can empty the queue and return instead of waiting for the
        // next event. The watched directory must exist by now; a failure leaves -1 in one of the
        // two fields, which isValid() reports.
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd >= 0)
            m_watch = inotify_add_watch(m_fd, QFile::encodeName(dir).constData(), IN_MOVED_TO | IN_CREATE);
    }
    ~SaveCounter()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isValid() const { return m_fd >= 0 && m_watch >= 0; }

    // Drains the events queued since the last call and adds them to a running total, so the result
    // is the number of saves since construction, and a repeated call without new events gives the
    // same number.
    int saves()
    {
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            // inotify hands over whole events, several in one read if they fit. With the queue
            // empty the non-blocking read gives -1, which ends the loop.
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                return m_saves;
            for (ssize_t at = 0; at < n;) {
                const auto *e = reinterpret_cast<const inotify_event *>(buffer + at);
                if (e->len > 0 && qstrcmp(e->name, "servers.json") == 0)
                    ++m_saves;
                // Events vary in length: the name after the header is padded with zero bytes and
                // len counts the padding. For servers.json, 12 characters, len is 16 and the
                // header is 16, so the next event starts 32 bytes on.
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
    }

private:
    int m_fd = -1;
    int m_watch = -1;
    int m_saves = 0;
};

// A veth pair into a fresh namespace: the host end gets .1, the far end .2. Packets to .2
// reach the namespace, where an nftables input chain can drop them.
class DropNamespace
{
public:
    DropNamespace()
    {
        const int tag = int(getpid() % 100000);
        m_ns = QStringLiteral("lantucat%1").arg(tag);
        m_hostIf = QStringLiteral("lcat%1h").arg(tag);
        m_nsIf = QStringLiteral("lcat%1n").arg(tag);
        const int octet = 16 + tag % 200;
        m_hostAddr = QStringLiteral("100.100.%1.1").arg(octet);
        m_farAddr = QStringLiteral("100.100.%1.2").arg(octet);
    }
    ~DropNamespace()
    {
        // The pair goes at once; left to the namespace's removal it lingers and the
        // next test's pair of the same name cannot be made.
        run("ip", {"link", "del", m_hostIf}, {}, true);
        run("ip", {"netns", "del", m_ns}, {}, true);
    }

    // The steps form one chain that stops at the first failure, and their order matters: the far
    // interface is moved into the namespace before it gets its address, because a move between
    // namespaces drops addresses already set. What a broken chain leaves behind is removed by the
    // destructor.
    bool setUp()
    {
        // left over from a killed run
        run("ip", {"link", "del", m_hostIf}, {}, true);
        run("ip", {"netns", "del", m_ns}, {}, true);
        return run("ip", {"netns", "add", m_ns})
            && run("ip", {"link", "add", m_hostIf, "type", "veth", "peer", "name", m_nsIf})
            && run("ip", {"link", "set", m_nsIf, "netns", m_ns})
            && run("ip", {"addr", "add", m_hostAddr + "/30", "dev", m_hostIf})
            && run("ip", {"link", "set", m_hostIf, "up"})
            && inNs({"ip", "addr", "add", m_farAddr + "/30", "dev", m_nsIf})
            && inNs({"ip", "link", "set", m_nsIf, "up"})
            && inNs({"ip", "link", "set", "lo", "up"});
    }

    // The drop sits in the namespace's input chain, so a ping leaves the host normally and gets
    // silence back rather than an error. Address resolution is outside the inet family and still
    // works. The rule stays until the namespace goes.
    bool dropEverything()
    {
        return run("ip", {"netns", "exec", m_ns, "nft", "-f", "-"},
                   "table inet lantucat {\n"
                   "  chain input { type filter hook input priority 0; policy drop; }\n"
                   "}\n");
    }

    QString farAddress() const { return m_farAddr; }

private:
    bool inNs(const QStringList &cmd)
    {
        return run("ip", QStringList{"netns", "exec", m_ns} + cmd);
    }

    QString m_ns, m_hostIf, m_nsIf, m_hostAddr, m_farAddr;
};

} // namespace

void TestCatalogueLatency::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_oldCwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->path()));
}

void TestCatalogueLatency::cleanup()
{
    // No probe may outlive its test and land in the next one's model.
    QThreadPool::globalInstance()->waitForDone(10000);
    QDir::setCurrent(m_oldCwd);
    m_dir.reset();
}

void TestCatalogueLatency::writeServers(const QJsonArray &servers)
{
    QVERIFY(QDir().mkpath(QStringLiteral("data")));
    QFile f(QStringLiteral("data/servers.json"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QJsonDocument(servers).toJson());
}

// An unreadable or missing file gives an empty array, and at(0) on that is undefined, which
// toInt() turns into 0. Comparisons with a measured value of 1 or more, or with -1, therefore fail
// when nothing was stored.
QJsonArray TestCatalogueLatency::storedArray() const
{
    QFile f(QStringLiteral("data/servers.json"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).array();
}

// The expected values fix three rules: fractions are cut (23.4 gives 23, 7.91 gives 7), anything
// below one millisecond counts as 1, and -1 means that no reply was found. So 0 is not among the
// results here.
void TestCatalogueLatency::readLatency_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("ms");

    QTest::newRow("iputils decimals")
        << "64 bytes from 203.0.113.9: icmp_seq=1 ttl=57 time=23.4 ms" << 23;
    QTest::newRow("iputils under a millisecond")
        << "64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.045 ms" << 1;
    QTest::newRow("iputils whole milliseconds")
        << "64 bytes from 203.0.113.9: icmp_seq=1 ttl=57 time=123 ms" << 123;
    QTest::newRow("iputils full reply, statistics after")
        << "PING 127.0.0.1 (127.0.0.1) 56(84) bytes of data.\n"
           "64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=7.91 ms\n\n"
           "--- 127.0.0.1 ping statistics ---\n"
           "1 packets transmitted, 1 received, 0% packet loss, time 0ms\n"
           "rtt min/avg/max/mdev = 7.910/7.910/7.910/0.000 ms\n" << 7;
    // The statistics line ends in "time 0ms" without an equals or less-than sign; it must not be
    // read as a reply.
    QTest::newRow("iputils no reply")
        << "PING 100.100.1.2 (100.100.1.2) 56(84) bytes of data.\n\n"
           "--- 100.100.1.2 ping statistics ---\n"
           "1 packets transmitted, 0 received, 100% packet loss, time 0ms\n" << -1;
    QTest::newRow("iputils unreachable")
        << "From 100.100.1.1 icmp_seq=1 Destination Host Unreachable" << -1;
    // The byte count comes before the time in such replies and also follows an equals sign, so a
    // number counts only with a unit after it, whichever script the unit is written in.
    QTest::newRow("windows russian, unit in cyrillic")
        << QString::fromUtf8("Ответ от 127.0.0.1: число байт=32 время<1мс TTL=128") << 1;
    QTest::newRow("windows german")
        << "Antwort von 127.0.0.1: Bytes=32 Zeit=4ms TTL=128" << 4;
    QTest::newRow("windows french, unit after a space")
        << QString::fromUtf8("Réponse de 127.0.0.1 : octets=32 temps=3 ms TTL=128") << 3;
    QTest::newRow("unit in chinese")
        << QString::fromUtf8("来自 127.0.0.1 的回复: 字节=32 时间=5毫秒 TTL=128") << 5;
    QTest::newRow("windows english, byte count passed over")
        << "Reply from 203.0.113.9: bytes=32 time=23ms TTL=117" << 23;
    QTest::newRow("windows under a millisecond")
        << "Reply from 127.0.0.1: bytes=32 time<1ms TTL=128" << 1;
    QTest::newRow("windows chinese")
        << QStringLiteral("来自 203.0.113.9 的回复: 字节=32 时间=41ms TTL=117") << 41;
    QTest::newRow("windows chinese under a millisecond")
        << QStringLiteral("来自 127.0.0.1 的回复: 字节=32 时间<1ms TTL=128") << 1;
    QTest::newRow("statistics line only")
        << "    Minimum = 12ms, Maximum = 12ms, Average = 12ms" << 12;
    QTest::newRow("first match counts")
        << "Reply from 203.0.113.9: bytes=32 time=5ms TTL=117\n    Minimum = 5ms, Maximum = 5ms, Average = 9ms" << 5;
    QTest::newRow("blanks around the number")
        << "Average =  12 ms" << 12;
    QTest::newRow("windows timed out")
        << "Pinging 203.0.113.9 with 32 bytes of data:\nRequest timed out.\n\n"
           "    Packets: Sent = 1, Received = 0, Lost = 1 (100% loss)," << -1;
    QTest::newRow("number without ms") << "bytes=32 TTL=117" << -1;
    QTest::newRow("empty") << "" << -1;
}

void TestCatalogueLatency::readLatency()
{
    QFETCH(QString, output);
    QTEST(LatencyProbe::readLatency(output), "ms");
}

void TestCatalogueLatency::probeLoopback()
{
    // A bracketed IPv6 endpoint is probed with the bare address.
    writeServers({server("v4", "127.0.0.1:51820"), server("v6", "[::1]:51820")});
    ServerModel model;
    QSignalSpy revisions(&model, &ServerModel::pingRevisionChanged);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    model.pingAt(0);
    model.pingAt(1);
    QTRY_COMPARE_WITH_TIMEOUT(revisions.size(), 2, 10000);
    QCOMPARE(model.pingRevision(), 2);

    for (int row = 0; row < 2; ++row) {
        const int ms = model.servers().at(row).pingMs;
        QVERIFY2(ms >= 1, qUtf8Printable(QStringLiteral("row %1 got %2").arg(row).arg(ms)));
        QCOMPARE(model.data(model.index(row), ServerModel::PingTextRole).toString(),
                 QString::number(ms) + QStringLiteral(" ms"));
        QCOMPARE(storedArray().at(row)["pingMs"].toInt(), ms);
    }
    QCOMPARE(changed.size(), 2);
    for (const QList<QVariant> &args : changed) {
        // Argument 2 of dataChanged is the role list. Its order is not part of the check, so it is
        // sorted; the ping number and its text must be announced together or a view would show a
        // stale one.
        QList<int> roles = args.at(2).value<QList<int>>();
        std::sort(roles.begin(), roles.end());
        QCOMPARE(roles, (QList<int>{ServerModel::PingRole, ServerModel::PingTextRole}));
    }
    QTRY_COMPARE(probeChildren(model), 0);
}

void TestCatalogueLatency::probeSkipsEmptyEndpoint()
{
    writeServers({server("empty", "", 33)});
    ServerModel model;
    QSignalSpy revisions(&model, &ServerModel::pingRevisionChanged);

    model.pingAt(0);
    model.pingAt(-1);
    model.pingAt(1);
    QCOMPARE(probeChildren(model), 0);
    // A stray probe would need the event loop to deliver its result, so it gets a short chance
    // before the signals are counted.
    QTest::qWait(50);
    QCOMPARE(revisions.size(), 0);
    QCOMPARE(model.servers().at(0).pingMs, 33);

    QFile::remove(QStringLiteral("data/servers.json"));
    ServerModel emptyCatalogue;
    QCOMPARE(emptyCatalogue.count(), 0);
    emptyCatalogue.pingAll();
    QCOMPARE(probeChildren(emptyCatalogue), 0);
    QVERIFY(!QFile::exists(QStringLiteral("data/servers.json")));
}

void TestCatalogueLatency::pingAllProbesEveryRowWithAHost()
{
    writeServers({server("a", "127.0.0.1:1"), server("skip", "", 77), server("b", "127.0.0.1")});
    ServerModel model;
    QSignalSpy revisions(&model, &ServerModel::pingRevisionChanged);

    model.pingAll();
    // Checked before any event is processed, so both watchers are still there however fast
    // loopback answered. The row without an endpoint gets none and keeps its 77.
    QCOMPARE(probeChildren(model), 2);
    QTRY_COMPARE_WITH_TIMEOUT(revisions.size(), 2, 10000);
    QVERIFY(model.servers().at(0).pingMs >= 1);
    QCOMPARE(model.servers().at(1).pingMs, 77);
    QVERIFY(model.servers().at(2).pingMs >= 1);
}

void TestCatalogueLatency::removingTheRowDropsTheResult()
{
    // Row 1 is the last, so after its removal the late result has no row to go to; the 55 of row 0
    // shows that it did not slip onto a neighbour.
    writeServers({server("keep", "127.0.0.1", 55), server("last", "127.0.0.1")});
    ServerModel model;
    QSignalSpy revisions(&model, &ServerModel::pingRevisionChanged);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    // The result handler runs on this thread, so the row is gone before it can land.
    model.pingAt(1);
    QCOMPARE(probeChildren(model), 1);
    QVERIFY(model.removeAt(1));
    const QByteArray afterRemoval = QJsonDocument(storedArray()).toJson();

    // Waiting on the pool ends the probe but delivers nothing; the result is handled when
    // QTRY_COMPARE runs the event loop below.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
    QTRY_COMPARE(probeChildren(model), 0); // the handler ran and cleaned up
    QCOMPARE(revisions.size(), 0);
    QCOMPARE(changed.size(), 0);
    QCOMPARE(model.count(), 1);
    QCOMPARE(model.servers().at(0).pingMs, 55);
    QCOMPARE(QJsonDocument(storedArray()).toJson(), afterRemoval);
}

void TestCatalogueLatency::unansweredHostReadsAsUnmeasured()
{
    if (geteuid() != 0)
        QSKIP("needs root to build a network namespace that drops the probe");

    DropNamespace ns;
    QVERIFY2(ns.setUp(), "could not build the namespace and veth pair");

    // An earlier measurement, replaced by the failure.
    writeServers({server("far", ns.farAddress() + ":51820", 42)});
    ServerModel model;
    QSignalSpy revisions(&model, &ServerModel::pingRevisionChanged);

    // First the path itself answers, so the -1 below is the drop and not a broken setup.
    model.pingAt(0);
    QTRY_COMPARE_WITH_TIMEOUT(revisions.size(), 1, 10000);
    QVERIFY2(model.servers().at(0).pingMs >= 1, "the namespace should answer before the drop");

    QVERIFY(ns.dropEverything());
    model.pingAt(0);
    QTRY_COMPARE_WITH_TIMEOUT(revisions.size(), 2, 10000);
    QCOMPARE(model.servers().at(0).pingMs, -1);
    QCOMPARE(model.data(model.index(0), ServerModel::PingTextRole).toString(), QStringLiteral("未测速"));
    QCOMPARE(model.serverAt(0)["pingText"].toString(), QStringLiteral("未测速"));
    QCOMPARE(storedArray().at(0)["pingMs"].toInt(), -1);
}

void TestCatalogueLatency::burstOfResultsIsSavedOnce()
{
    constexpr int rows = 12;
    QJsonArray servers;
    for (int i = 0; i < rows; ++i)
        servers.append(server(QStringLiteral("p%1").arg(i), "127.0.0.1:51820"));
    writeServers(servers);
    ServerModel model;
    QSignalSpy revisions(&model, &ServerModel::pingRevisionChanged);
    SaveCounter counter(QStringLiteral("data"));
    QVERIFY(counter.isValid());

    // Every probe ends before this thread handles any result, so all arrive in one burst.
    model.pingAll();
    QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
    QTRY_COMPARE_WITH_TIMEOUT(revisions.size(), rows, 10000);

    // The last result of the batch saved at once, and only once.
    QCOMPARE(counter.saves(), 1);
    const QJsonArray stored = storedArray();
    QCOMPARE(stored.size(), rows);
    for (int row = 0; row < rows; ++row) {
        QVERIFY(model.servers().at(row).pingMs >= 1);
        QCOMPARE(stored.at(row)["pingMs"].toInt(), model.servers().at(row).pingMs);
    }
    QTRY_COMPARE(probeChildren(model), 0);
    QCOMPARE(counter.saves(), 1);
}

void TestCatalogueLatency::resultsAreSavedWhileABatchRuns()
{
    if (geteuid() != 0)
        QSKIP("needs root to build a network namespace that drops the probe");
    DropNamespace ns;
    QVERIFY2(ns.setUp(), "could not build the namespace and veth pair");
    QVERIFY(ns.dropEverything());

    writeServers({server("near", "127.0.0.1"), server("far", ns.farAddress(), 42)});
    ServerModel model;
    QSignalSpy revisions(&model, &ServerModel::pingRevisionChanged);
    SaveCounter counter(QStringLiteral("data"));
    QVERIFY(counter.isValid());

    // The loopback reply lands while the dropped probe waits out its two seconds: not
    // saved at once, but before the batch ends.
    model.pingAll();
    QTRY_COMPARE_WITH_TIMEOUT(revisions.size(), 1, 10000);
    const int near = model.servers().at(0).pingMs;
    QVERIFY(near >= 1);
    QCOMPARE(counter.saves(), 0);
    // With revisions still at 1, this save can't come from the end of the batch. The far row keeps
    // its old 42 in the file until its own result of -1 arrives and brings the second save.
    QTRY_COMPARE_WITH_TIMEOUT(counter.saves(), 1, 10000);
    QCOMPARE(revisions.size(), 1);
    QCOMPARE(storedArray().at(0)["pingMs"].toInt(), near);
    QCOMPARE(storedArray().at(1)["pingMs"].toInt(), 42);

    // The end of the batch saves again.
    QTRY_COMPARE_WITH_TIMEOUT(revisions.size(), 2, 10000);
    QCOMPARE(counter.saves(), 2);
    QCOMPARE(storedArray().at(1)["pingMs"].toInt(), -1);
}

void TestCatalogueLatency::destroyingTheModelWritesPendingResults()
{
    if (geteuid() != 0)
        QSKIP("needs root to build a network namespace that drops the probe");
    DropNamespace ns;
    QVERIFY2(ns.setUp(), "could not build the namespace and veth pair");
    QVERIFY(ns.dropEverything());

    writeServers({server("near", "127.0.0.1"), server("far", ns.farAddress(), 42)});
    // Held by pointer so that the test can choose the moment of destruction while the far probe is
    // still running.
    auto model = std::make_unique<ServerModel>();
    QSignalSpy revisions(model.get(), &ServerModel::pingRevisionChanged);
    SaveCounter counter(QStringLiteral("data"));
    QVERIFY(counter.isValid());

    model->pingAll();
    QTRY_COMPARE_WITH_TIMEOUT(revisions.size(), 1, 10000);
    const int near = model->servers().at(0).pingMs;
    QVERIFY(near >= 1);
    QCOMPARE(counter.saves(), 0);

    // As at quitting: the result waiting for its save is written; the probe still out is lost.
    model.reset();
    QCOMPARE(counter.saves(), 1);
    QCOMPARE(storedArray().at(0)["pingMs"].toInt(), near);
    QCOMPARE(storedArray().at(1)["pingMs"].toInt(), 42);
    // The lost probe now ends and pending events are run with the model gone: the file must stay
    // as the destructor left it.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
    QCoreApplication::processEvents();
    QCOMPARE(counter.saves(), 1);
}

QTEST_GUILESS_MAIN(TestCatalogueLatency)
#include "tst_catalogue_latency.moc"
