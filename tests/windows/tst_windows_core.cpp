// singbox.dll under Wine, driven through its four exports the way the client
// does: documents from the client's own builder, traffic through its mixed
// inbound to the loopback servers of lantu-testserver (started by the script
// beside this program, which names its node list in LANTU_WINTEST_NODES and its
// plain HTTP server in LANTU_WINTEST_HTTP).
#include "backends/singboxbackend.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTimer>
#include <QtTest>

#include <windows.h>

namespace {

using StartFn = quintptr (*)(const char *);
using StatusFn = int (*)(void *, void *);
using StopFn = void (*)();
using FreeFn = void (*)(char *);

// Listening on port 0 makes the system pick an unused loopback port. The probe's destructor closes
// the listener on return, so the number can then go into a document for the engine to bind.
int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Keys missing from the record turn into empty strings, 0 or false, so an incomplete record still
// yields a node instead of an error.
SingBoxBackend::NodeConfig nodeFromRecord(const QJsonObject &record)
{
    static const QMap<QString, int> protocols = {
        {QStringLiteral("vmess"), SingBoxBackend::VMess},
        {QStringLiteral("vless"), SingBoxBackend::VLESS},
        {QStringLiteral("trojan"), SingBoxBackend::Trojan},
        {QStringLiteral("shadowsocks"), SingBoxBackend::Shadowsocks},
    };
    SingBoxBackend::NodeConfig node;
    node.id = record.value("id").toString();
    node.name = record.value("name").toString();
    // The lookup is on the lowercased name, so "VMess" and "vmess" both give VMess. A name outside
    // the table, or none at all, falls back to WireGuard.
    node.protocol = protocols.value(record.value("protocol").toString().toLower(), SingBoxBackend::WireGuard);
    node.server = record.value("host").toString();
    node.port = record.value("port").toInt();
    node.uuid = record.value("uuid").toString();
    node.password = record.value("password").toString();
    node.method = record.value("method").toString();
    node.security = record.value("security").toString();
    node.network = record.value("network").toString();
    node.tls = record.value("tls").toString();
    node.serverName = record.value("serverName").toString();
    node.insecure = record.value("insecure").toBool();
    return node;
}

} // namespace

// All tests share one loaded library and therefore one engine, so each test that starts it also
// stops it before comparing results. Qt Test runs initTestCase first, and a failure there keeps
// the other tests from calling unresolved pointers.
class TestWindowsCore : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void exportsOnlyWhatTheHostCalls();
    void carriesTraffic_data();
    void carriesTraffic();
    void refusedDocumentDoesNotRun();
    void secondStartReplacesTheFirst();
    void stopTwice();

private:
    QString document(const QString &protocol, int httpPort);
    bool waitForStatus(int wanted, int timeoutMs = 15000);
    QByteArray fetchThrough(int httpPort, const QString &path);

    QLibrary m_library;
    StartFn m_start = nullptr;
    StatusFn m_status = nullptr;
    StopFn m_stop = nullptr;
    FreeFn m_free = nullptr;
    // Keyed by lowercased protocol name, one node each; a later record of the same protocol
    // replaces the earlier one.
    QMap<QString, QJsonObject> m_nodes;
    QString m_http;
};

void TestWindowsCore::initTestCase()
{
    m_library.setFileName(QCoreApplication::applicationDirPath() + "/singbox.dll");
    QVERIFY2(m_library.load(), qUtf8Printable(m_library.errorString()));
    m_start = reinterpret_cast<StartFn>(m_library.resolve("singbox_start_config"));
    m_status = reinterpret_cast<StatusFn>(m_library.resolve("singbox_status"));
    m_stop = reinterpret_cast<StopFn>(m_library.resolve("stop"));
    m_free = reinterpret_cast<FreeFn>(m_library.resolve("singbox_free_string"));
    QVERIFY(m_start && m_status && m_stop && m_free);

    QFile nodes(qEnvironmentVariable("LANTU_WINTEST_NODES"));
    QVERIFY2(nodes.open(QIODevice::ReadOnly), qUtf8Printable(nodes.fileName()));
    const QJsonArray list = QJsonDocument::fromJson(nodes.readAll()).object().value("nodes").toArray();
    for (const QJsonValue &value : list)
        m_nodes.insert(value.toObject().value("protocol").toString().toLower(), value.toObject());
    m_http = qEnvironmentVariable("LANTU_WINTEST_HTTP");
    QVERIFY(!m_http.isEmpty());
}

// What a PE file exports is its export table; a fifth name would be callable.
void TestWindowsCore::exportsOnlyWhatTheHostCalls()
{
    // Finds the copy that initTestCase already loaded; nothing is loaded here.
    HMODULE module = GetModuleHandleW(L"singbox.dll");
    QVERIFY(module);
    auto *base = reinterpret_cast<const BYTE *>(module);
    auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    // The offsets in the headers and the export directory are relative to the module's load
    // address, hence base is added to each one before it is read.
    auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    QVERIFY(dir.VirtualAddress);
    auto *exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(base + dir.VirtualAddress);
    auto *names = reinterpret_cast<const DWORD *>(base + exports->AddressOfNames);
    QStringList found;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        found << QString::fromLatin1(reinterpret_cast<const char *>(base + names[i]));
    // Sorted so that the comparison depends on the set of names and not on their order in the
    // table.
    found.sort();
    QCOMPARE(found, QStringList({"singbox_check_config", "singbox_free_string", "singbox_start_config",
                                 "singbox_status", "stop"}));
}

// A protocol absent from m_nodes gives an empty record and so a WireGuard node without a server;
// carriesTraffic checks for the node before it calls this.
QString TestWindowsCore::document(const QString &protocol, int httpPort)
{
    SingBoxBackend builder;
    builder.setTunnelMode("proxy");
    builder.setProxyPorts(httpPort, 0, false);
    return builder.buildConfigJson(nodeFromRecord(m_nodes.value(protocol)), 0, QString(), "none", QString());
}

// Polls the status export, since a successful start does not yet mean the wanted state is reached.
// The status is read before the clock, so a state already reached returns at once.
bool TestWindowsCore::waitForStatus(int wanted, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (m_status(nullptr, nullptr) != wanted) {
        if (timer.elapsed() > timeoutMs)
            return false;
        // qWait keeps the event loop running between polls, where a plain sleep would block it.
        QTest::qWait(50);
    }
    return true;
}

// Makes an asynchronous request synchronous with a local event loop. An error and a timeout both
// return an empty array, which secondStartReplacesTheFirst relies on to tell that a port no longer
// serves.
QByteArray TestWindowsCore::fetchThrough(int httpPort, const QString &path)
{
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", quint16(httpPort)));
    QNetworkReply *reply = manager.get(QNetworkRequest(QUrl("http://" + m_http + path)));
    QEventLoop loop;
    // Whichever comes first, this timer or the finished signal, ends the loop; isFinished() below
    // tells the two apart.
    QTimer::singleShot(15000, &loop, &QEventLoop::quit);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QByteArray body = reply->isFinished() && reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
    if (!reply->isFinished())
        reply->abort();
    reply->deleteLater();
    return body;
}

void TestWindowsCore::carriesTraffic_data()
{
    QTest::addColumn<QString>("protocol");
    // TCP protocols only: Go's UDP sockets fail under Wine 8 (no Hysteria2, WireGuard).
    for (const char *p : {"shadowsocks", "vmess", "vless", "trojan"})
        QTest::newRow(p) << QString::fromLatin1(p);
}

void TestWindowsCore::carriesTraffic()
{
    QFETCH(QString, protocol);
    QVERIFY2(m_nodes.contains(protocol), "lantu-testserver lists no such node");
    const int port = freePort();
    // The UTF-8 buffer is a temporary that lives until the end of this statement. A return of 1
    // means the document was accepted, 0 that it was refused.
    QCOMPARE(m_start(document(protocol, port).toUtf8().constData()), quintptr(1));
    QVERIFY2(waitForStatus(2), "the engine did not come up");
    const QByteArray body = fetchThrough(port, "/" + protocol);
    // Stopped before the comparison, because a failing QCOMPARE leaves the function and the engine
    // would run on into the next row.
    m_stop();
    // The server echoes the path, so for "trojan" the body must be "lantu-testserver /trojan".
    QCOMPARE(body, QByteArray("lantu-testserver /" + protocol.toUtf8()));
    QCOMPARE(m_status(nullptr, nullptr), 0);
}

void TestWindowsCore::refusedDocumentDoesNotRun()
{
    // Well-formed JSON with an unknown inbound type; the second case below does not even parse.
    // Both must return 0 and leave the status at 0.
    QCOMPARE(m_start("{\"inbounds\":[{\"type\":\"no-such-inbound\"}]}"), quintptr(0));
    QCOMPARE(m_status(nullptr, nullptr), 0);
    QCOMPARE(m_start("not json"), quintptr(0));
    QCOMPARE(m_status(nullptr, nullptr), 0);
}

void TestWindowsCore::secondStartReplacesTheFirst()
{
    const int first = freePort();
    QCOMPARE(m_start(document("trojan", first).toUtf8().constData()), quintptr(1));
    QVERIFY(waitForStatus(2));
    int second = freePort();
    // With equal ports the request to the first one would be answered by the second document, and
    // the check on the old port would mean nothing.
    while (second == first)
        second = freePort();
    QCOMPARE(m_start(document("vless", second).toUtf8().constData()), quintptr(1));
    QVERIFY(waitForStatus(2));
    const QByteArray through = fetchThrough(second, "/second");
    // Fetched while the second document is still running. After m_stop() the first port would be
    // silent in any case and prove nothing about the replacement.
    const QByteArray old = fetchThrough(first, "/first");
    m_stop();
    QCOMPARE(through, QByteArray("lantu-testserver /second"));
    QVERIFY2(old.isEmpty(), "the first document still serves");
}

void TestWindowsCore::stopTwice()
{
    const int port = freePort();
    QCOMPARE(m_start(document("shadowsocks", port).toUtf8().constData()), quintptr(1));
    QVERIFY(waitForStatus(2));
    m_stop();
    // Stopping an engine that is already stopped must return normally and leave the status at 0.
    m_stop();
    QCOMPARE(m_status(nullptr, nullptr), 0);
    // Freeing a null string must be harmless too; a crash here would end the test program.
    m_free(nullptr);
}

QTEST_GUILESS_MAIN(TestWindowsCore)
#include "tst_windows_core.moc"
