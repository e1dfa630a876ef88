// Connect → started in local-proxy mode, per protocol, with the real core and
// the real desktop proxy settings (GSettings, keyfile backend in a private
// home); the longest the event loop went without a turn during each connect;
// the disconnect; and the desktop proxy save/apply/restore on its own.
//
//   build/bench/connect/bench_connect [repeats, default 15]

#include "coretestsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QTimer>

#include <algorithm>

using namespace CoreTest;

namespace {

double median(QList<double> values)
{
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QString ms(double v)
{
    return v < 0 ? QStringLiteral("failed") : QString::number(v, 'f', 1);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int repeats = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 15;
    QTextStream out(stdout);

    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    qputenv("GSETTINGS_BACKEND", "keyfile");
    qunsetenv("TARN_PROXY_ONLY");

    SingBoxBackend backend;
    if (!backend.isAvailable()) {
        out << "core library not available: " << backend.loadError() << Qt::endl;
        return 1;
    }
    TestServer servers;
    if (!servers.start({})) {
        out << "test server: " << servers.error() << Qt::endl;
        return 1;
    }
    backend.setTunnelMode("proxy");

    // The event loop's longest wait between two turns, from a 1 ms timer.
    QElapsedTimer clock;
    clock.start();
    qint64 lastTurn = 0;
    qint64 longestGap = 0;
    QTimer turn;
    turn.setTimerType(Qt::PreciseTimer);
    turn.setInterval(1);
    QObject::connect(&turn, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longestGap = std::max(longestGap, now - lastTurn);
        lastTurn = now;
    });
    turn.start();

    out << "local-proxy mode, median of " << repeats << " connects, ms" << Qt::endl;
    out << QStringLiteral("%1 %2 %3 %4").arg("protocol", -12).arg("connect", 9).arg("longest gap", 12).arg("disconnect", 11)
        << Qt::endl;
    for (const QJsonObject &record : servers.nodes()) {
        const auto node = nodeFromRecord(record);
        const int httpPort = freePort();
        int socksPort = freePort();
        while (socksPort == httpPort)
            socksPort = freePort();
        backend.setProxyPorts(httpPort, socksPort, false);

        QList<double> connectMs, gapMs, stopMs;
        for (int i = 0; i < repeats; ++i) {
            QSignalSpy started(&backend, &VpnBackend::started);
            QSignalSpy failed(&backend, &VpnBackend::errorOccurred);
            QTest::qWait(20);
            const qint64 begin = clock.nsecsElapsed();
            lastTurn = begin;
            longestGap = 0;
            backend.startWithNode(node, 0, QString(), "custom", "8.8.8.8");
            QTest::qWaitFor([&] { return !started.isEmpty() || !failed.isEmpty(); }, 10000);
            const qint64 end = clock.nsecsElapsed();
            // The gap still open when started() arrived counts too.
            gapMs << std::max(longestGap, end - lastTurn) / 1e6;
            if (started.size() == 1)
                connectMs << (end - begin) / 1e6;
            QElapsedTimer t;
            t.start();
            backend.stop(QString());
            stopMs << t.nsecsElapsed() / 1e6;
        }
        out << QStringLiteral("%1 %2 %3 %4")
                   .arg(record.value("protocol").toString(), -12)
                   .arg(ms(median(connectMs)), 9)
                   .arg(ms(median(gapMs)), 12)
                   .arg(ms(median(stopMs)), 11)
            << Qt::endl;
    }

    QList<double> applyMs, restoreMs;
    for (int i = 0; i < repeats; ++i) {
        QElapsedTimer t;
        t.start();
        backend.applySystemProxy(true);
        applyMs << t.nsecsElapsed() / 1e6;
        t.restart();
        backend.applySystemProxy(false);
        restoreMs << t.nsecsElapsed() / 1e6;
    }
    out << "desktop proxy alone: save and apply " << ms(median(applyMs)) << " ms, restore " << ms(median(restoreMs))
        << " ms" << Qt::endl;
    return 0;
}
