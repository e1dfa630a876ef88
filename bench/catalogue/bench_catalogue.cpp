// Catalogue benchmark: merge and load times for large catalogues, and the time and disk
// traffic of latency probing (pingAll) over 100, 1,000 and 10,000 profiles.
//
//   cmake --build build --target bench_catalogue
//   build/bench/catalogue/bench_catalogue [runs] [largest pingAll]
//       runs defaults to 7; pingAll runs once per size up to the largest (10000)
//
// Works in a temporary directory of its own; prints medians over the runs.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#include "catalogue/servermodel.h"

namespace {

QString subscriptionText(int nodes)
{
    QJsonArray a;
    for (int i = 0; i < nodes; ++i) {
        a.append(QJsonObject{
            {"id", QStringLiteral("node-%1").arg(i)},
            {"name", QStringLiteral("节点 %1").arg(i)},
            {"protocol", i % 2 ? "vless" : "trojan"},
            {"host", QStringLiteral("n%1.example.net").arg(i)},
            {"port", 443 + i % 1000},
            {"uuid", "6f1c8a52-3b1e-4c4e-9a57-2d8f0e3b7c11"},
            {"password", "correct-horse-battery"},
            {"security", "auto"},
            {"network", "ws"},
            {"tls", "tls"},
            {"serverName", "cdn.example.net"},
            {"expire_time", 1893456000},
            {"insecure", false},
            {"remark", "香港 · 高速"},
        });
    }
    return QString::fromUtf8(QJsonDocument(a).toJson(QJsonDocument::Compact));
}

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    const qsizetype n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// Bytes this process handed to write(2) so far.
qint64 writtenChars()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

void writeLoopbackCatalogue(int profiles)
{
    QJsonArray a;
    for (int i = 0; i < profiles; ++i) {
        a.append(QJsonObject{{"id", QStringLiteral("p-%1").arg(i)}, {"name", QStringLiteral("本机 %1").arg(i)},
                             {"endpoint", "127.0.0.1:51820"}, {"privateKey", "cHJpdmF0ZQ=="},
                             {"publicKey", "cHVibGlj"}, {"address", "10.0.0.2/32"}});
    }
    QDir().mkpath(QStringLiteral("data"));
    QFile f(QStringLiteral("data/servers.json"));
    f.open(QIODevice::WriteOnly);
    f.write(QJsonDocument(a).toJson());
}

// A catalogue of `rows` profiles; every `stride`-th one is the user's own when
// interleaved, otherwise the user's rows come first and the service's follow.
void writeMixedCatalogue(int rows, bool interleaved)
{
    QJsonArray a;
    for (int i = 0; i < rows; ++i) {
        const bool service = interleaved ? i % 2 == 1 : i >= rows / 2;
        a.append(QJsonObject{{"id", QStringLiteral("m-%1").arg(i)}, {"name", QStringLiteral("节点 %1").arg(i)},
                             {"host", "n.example.net"}, {"port", 443}, {"fromSubscription", service}});
    }
    QDir().mkpath(QStringLiteral("data"));
    QFile f(QStringLiteral("data/servers.json"));
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(QJsonDocument(a).toJson(QJsonDocument::Compact));
}

// Median time of clearSubscriptionServers over a freshly loaded catalogue (the save included).
double clearMs(int rows, bool interleaved, int runs)
{
    QList<double> ms;
    for (int i = 0; i < runs; ++i) {
        writeMixedCatalogue(rows, interleaved);
        ServerModel model;
        QElapsedTimer t;
        t.start();
        model.clearSubscriptionServers();
        ms << t.nsecsElapsed() / 1e6;
        if (model.count() != rows / 2)
            return -1;
    }
    return median(ms);
}

struct PingRun {
    int results = 0;
    int measured = 0;
    double seconds = 0;
    qint64 written = 0;
    qint64 fileBytes = 0;
};

PingRun pingAllOnce(int profiles)
{
    QFile::remove(QStringLiteral("data/servers.json"));
    writeLoopbackCatalogue(profiles);
    PingRun r;
    {
        ServerModel model;
        QEventLoop loop;
        QObject::connect(&model, &ServerModel::pingRevisionChanged, &loop, [&] {
            if (++r.results == model.count())
                QTimer::singleShot(0, &loop, &QEventLoop::quit); // after the handler's own work
        });
        QTimer::singleShot(1800000, &loop, &QEventLoop::quit);

        const qint64 before = writtenChars();
        QElapsedTimer t;
        t.start();
        model.pingAll();
        loop.exec();
        r.seconds = t.nsecsElapsed() / 1e9;
        r.written = writtenChars() - before;
        for (const ServerProfile &p : model.servers())
            r.measured += p.pingMs >= 1;
    }
    r.fileBytes = QFileInfo(QStringLiteral("data/servers.json")).size();
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? qMax(1, QString::fromLocal8Bit(argv[1]).toInt()) : 7;
    QTextStream out(stdout);

    QTemporaryDir dir;
    if (!dir.isValid() || !QDir::setCurrent(dir.path())) {
        std::fprintf(stderr, "no temporary directory\n");
        return 1;
    }

    // 1. Merging a delivery of 10,000 nodes (the save included), into a catalogue that
    //    already holds the previous delivery, as at every sign-in after the first.
    const QString delivery = subscriptionText(10000);
    QList<double> mergeMs;
    {
        ServerModel model;
        model.importSubscription(delivery); // warm-up and previous delivery
        for (int i = 0; i < runs; ++i) {
            QElapsedTimer t;
            t.start();
            const int added = model.importSubscription(delivery);
            mergeMs << t.nsecsElapsed() / 1e6;
            if (added != 10000) {
                std::fprintf(stderr, "merge added %d\n", added);
                return 1;
            }
        }
    }
    const qint64 catalogueBytes = QFileInfo(QStringLiteral("data/servers.json")).size();

    // 2. Loading the 10,000-profile servers.json the merge left behind.
    QList<double> loadMs;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        ServerModel model;
        loadMs << t.nsecsElapsed() / 1e6;
        if (model.count() != 10000) {
            std::fprintf(stderr, "loaded %d\n", model.count());
            return 1;
        }
    }

    out << "import 10000-node subscription: median " << QString::number(median(mergeMs), 'f', 1)
        << " ms over " << runs << " runs (servers.json " << catalogueBytes << " bytes)\n";
    out << "load 10000-profile servers.json: median " << QString::number(median(loadMs), 'f', 1)
        << " ms over " << runs << " runs\n";
    out.flush();

    // 2b. Removing the service's half of a 100,000-row catalogue, interleaved with the
    //     user's rows and as one block at the end.
    const int clearRuns = qMin(runs, 3);
    for (const bool interleaved : {true, false}) {
        const double ms = clearMs(100000, interleaved, clearRuns);
        if (ms < 0) {
            std::fprintf(stderr, "clear left the wrong rows\n");
            return 1;
        }
        out << "clear 50000 service rows of 100000 " << (interleaved ? "(interleaved)" : "(at the end)")
            << ": median " << QString::number(ms, 'f', 1) << " ms over " << clearRuns << " runs\n";
        out.flush();
    }
    QFile::remove(QStringLiteral("data/servers.json"));

    // 3. pingAll over loopback profiles (real probes through the system ping program):
    //    wall time until the last result, and the bytes written for it.
    const int largestPing = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 10000;
    bool allArrived = true;
    for (const int profiles : {100, 1000, 10000}) {
        if (profiles > largestPing)
            break;
        const PingRun r = pingAllOnce(profiles);
        allArrived = allArrived && r.results == profiles;
        out << "pingAll over " << profiles << " loopback profiles: " << r.results << " results ("
            << r.measured << " replies) in " << QString::number(r.seconds, 'f', 2) << " s; wrote "
            << r.written << " bytes (/proc/self/io wchar) = "
            << QString::number(double(r.written) / double(r.fileBytes), 'f', 1) << " x the file ("
            << r.fileBytes << " bytes)\n";
        out.flush();
    }
    return allArrived ? 0 : 1;
}
