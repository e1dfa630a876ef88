// Throughput of a 100 MB download through the client's local proxy (the core
// library inside this process, driven by SingBoxBackend) and through the same
// document run by the engine in a process of its own, per protocol, against
// loopback servers; and the time from startWithNode to started.
//
//   build/bench/core/bench_core [size in MB, default 100] [start repeats, default 5]

#include "coretestsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QTimer>

#include <algorithm>

using namespace CoreTest;

namespace {

// Downloads url through proxy, discarding the body; MB/s, or -1 on failure.
double download(const QString &url, const QNetworkProxy &proxy, qint64 expected)
{
    QNetworkAccessManager manager;
    manager.setProxy(proxy);
    QElapsedTimer timer;
    timer.start();
    QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(url)));
    qint64 received = 0;
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        while (reply->bytesAvailable() > 0)
            received += reply->read(1 << 20).size();
    });
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(300000, &loop, &QEventLoop::quit);
    loop.exec();
    received += reply->readAll().size();
    const double seconds = timer.nsecsElapsed() / 1e9;
    const bool ok = reply->isFinished() && reply->error() == QNetworkReply::NoError && received == expected;
    delete reply;
    return ok ? expected / 1048576.0 / seconds : -1;
}

QString mbps(double v)
{
    return v < 0 ? QStringLiteral("failed") : QString::number(v, 'f', 0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 sizeMb = argc > 1 ? QByteArray(argv[1]).toLongLong() : 100;
    const int repeats = argc > 2 ? QByteArray(argv[2]).toInt() : 5;
    const qint64 size = sizeMb * 1048576;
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
    const int webPort = freePort();
    TestServer servers;
    if (!servers.start({"-http", QStringLiteral("127.0.0.1:%1").arg(webPort)})) {
        out << "test server: " << servers.error() << Qt::endl;
        return 1;
    }
    auto urlFor = [&](const QString &protocol) {
        return QStringLiteral("http://%1:%2/bytes/%3").arg(servers.loopbackFor(protocol)).arg(webPort).arg(size);
    };
    const QString url = urlFor(QString());

    out << "download of " << sizeMb << " MB over loopback, MB/s; start = startWithNode to started, median of "
        << repeats << Qt::endl;
    out << "direct (no proxy): " << mbps(download(url, QNetworkProxy(QNetworkProxy::NoProxy), size)) << Qt::endl;
    out << QStringLiteral("%1 %2 %3 %4").arg("protocol", -12).arg("in client", 10).arg("on its own", 11).arg("start ms", 9)
        << Qt::endl;

    for (const QJsonObject &record : servers.nodes()) {
        const auto node = nodeFromRecord(record);
        const QString url = urlFor(record.value("protocol").toString());
        const int httpPort = freePort();
        int socksPort = freePort();
        while (socksPort == httpPort)
            socksPort = freePort();
        backend.setTunnelMode("proxy");
        backend.setProxyPorts(httpPort, socksPort, false);
        const QNetworkProxy proxy(QNetworkProxy::HttpProxy, "127.0.0.1", quint16(httpPort));

        // Start time, then the download through the last started engine.
        QList<double> startMs;
        QSignalSpy failed(&backend, &VpnBackend::errorOccurred);
        for (int i = 0; i < repeats; ++i) {
            backend.stop(QString());
            QSignalSpy started(&backend, &VpnBackend::started);
            const qsizetype failures = failed.size();
            QElapsedTimer t;
            t.start();
            backend.startWithNode(node, 0, QString(), "custom", "8.8.8.8");
            QTest::qWaitFor([&] { return !started.isEmpty() || failed.size() > failures; }, 10000);
            if (started.size() == 1)
                startMs << t.nsecsElapsed() / 1e6;
        }
        std::sort(startMs.begin(), startMs.end());
        const double inClient = failed.isEmpty() ? download(url, proxy, size) : -1;
        backend.stop(QString());

        // The same document, run by the engine alone in its own process.
        const QString document = backend.buildConfigJson(node, 0, QString(), "custom", "8.8.8.8");
        QFile file(home.filePath("alone.json"));
        double alone = -1;
        if (file.open(QIODevice::WriteOnly) && file.write(document.toUtf8()) > 0) {
            file.close();
            QProcess run;
            run.start(toolPath("lantu-corerun"), {file.fileName()});
            if (run.waitForStarted(5000) && run.waitForReadyRead(15000) && run.readAllStandardOutput().startsWith("running"))
                alone = download(url, proxy, size);
            run.closeWriteChannel();
            if (!run.waitForFinished(5000))
                run.kill();
        }
        out << QStringLiteral("%1 %2 %3 %4")
                   .arg(record.value("protocol").toString(), -12)
                   .arg(mbps(inClient), 10)
                   .arg(mbps(alone), 11)
                   .arg(startMs.isEmpty() ? QStringLiteral("failed") : QString::number(startMs[startMs.size() / 2], 'f', 1), 9)
            << Qt::endl;
    }
    return 0;
}
