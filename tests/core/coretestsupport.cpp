/*
 * Starts lantu-testserver as a child process, reports what it offers and what it accepted, and
 * makes the HTTP requests that show which way traffic went. A start reads one JSON line from the
 * child's standard output; the node records, counters URL and WireGuard gateway in it feed the
 * later calls. Standard error is gathered apart from that in m_stderr and serves as the log when
 * the counters URL does not answer. get() spins an event loop of its own, so an EchoHttpServer in
 * the same thread can answer it.
 */
#include "coretestsupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>

namespace CoreTest {

QString toolPath(const QString &program)
{
    // LANTU_CORE_TOOL_DIR must be a string literal set at build time, since it is pasted to "/" by
    // the preprocessor.
    return QStringLiteral(LANTU_CORE_TOOL_DIR "/") + program;
}

QString assetPath(const QString &file)
{
    return qEnvironmentVariable("LANTU_SOURCE_DIR") + QStringLiteral("/assets/") + file;
}

int freePort()
{
    QTcpServer server;
    // Port 0 lets the system choose. The server closes on return, so the number is not reserved
    // and two calls may give the same one.
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

bool canConnect(const QHostAddress &address, int port)
{
    QTcpSocket socket;
    socket.connectToHost(address, quint16(port));
    // Needs no event loop; the kernel completes the handshake for a listening socket even before
    // the other side accepts.
    return socket.waitForConnected(1000);
}

SingBoxBackend::NodeConfig nodeFromRecord(const QJsonObject &record)
{
    static const QMap<QString, int> protocols = {
        {QStringLiteral("vmess"), SingBoxBackend::VMess},
        {QStringLiteral("vless"), SingBoxBackend::VLESS},
        {QStringLiteral("trojan"), SingBoxBackend::Trojan},
        {QStringLiteral("shadowsocks"), SingBoxBackend::Shadowsocks},
        {QStringLiteral("hysteria2"), SingBoxBackend::Hysteria2},
    };
    SingBoxBackend::NodeConfig node;
    node.id = record.value("id").toString();
    node.name = record.value("name").toString();
    // Whatever the table lacks becomes WireGuard, including "wireguard" itself and a missing
    // member.
    node.protocol = protocols.value(record.value("protocol").toString().toLower(), SingBoxBackend::WireGuard);
    node.server = record.value("host").toString();
    // toInt() takes JSON numbers only, so a missing port, 0 or the string "8443" all end as 443.
    node.port = record.value("port").toInt() > 0 ? record.value("port").toInt() : 443;
    node.uuid = record.value("uuid").toString();
    node.password = record.value("password").toString();
    node.method = record.value("method").toString();
    node.security = record.value("security").toString();
    node.network = record.value("network").toString();
    node.tls = record.value("tls").toString();
    node.serverName = record.value("serverName").toString();
    node.insecure = record.value("insecure").toBool();
    node.privateKey = record.value("privateKey").toString();
    node.publicKey = record.value("publicKey").toString();
    // The client's own address inside the tunnel; the server's address is the record's "host".
    node.localAddress = record.value("address").toString();
    node.path = record.value("path").toString();
    node.hostHeader = record.value("hostHeader").toString();
    node.serviceName = record.value("serviceName").toString();
    node.alpn = record.value("alpn").toString();
    node.fingerprint = record.value("fingerprint").toString();
    node.realityPublicKey = record.value("realityPublicKey").toString();
    node.realityShortId = record.value("realityShortId").toString();
    node.flow = record.value("flow").toString();
    node.obfs = record.value("obfs").toString();
    node.obfsPassword = record.value("obfsPassword").toString();
    node.upMbps = record.value("upMbps").toInt();
    node.downMbps = record.value("downMbps").toInt();
    return node;
}

TestServer::TestServer()
{
    // readAllStandardError() removes what it returns, so the other places that append to m_stderr
    // never add the same bytes twice.
    QObject::connect(&m_process, &QProcess::readyReadStandardError, &m_process,
                     [this] { m_stderr += m_process.readAllStandardError(); });
}

TestServer::~TestServer()
{
    // QProcess complains when it is destroyed with its child still running.
    kill();
}

bool TestServer::start(const QStringList &args, const QStringList &prefix)
{
    m_nodes.clear();
    m_stderr.clear();
    // The first word becomes the program: with the prefix "ip netns exec NS", ip is started and
    // the tool's path is one of its arguments; without a prefix the tool itself is started.
    QStringList all = prefix;
    all << toolPath(QStringLiteral("lantu-testserver")) << args;
    m_process.start(all.takeFirst(), all);
    if (!m_process.waitForStarted(5000)) {
        m_error = m_process.errorString();
        return false;
    }
    QByteArray line;
    QDeadlineTimer deadline(15000);
    // Testing the state ends the wait as soon as the child dies, instead of after the full 15
    // seconds.
    while (!line.contains('\n') && !deadline.hasExpired() && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(200);
        line += m_process.readAllStandardOutput();
    }
    // A missing or cut-off line parses to an empty object, which leaves m_nodes empty and so
    // counts as a failed start below.
    const QJsonObject announce = QJsonDocument::fromJson(line.trimmed()).object();
    for (const QJsonValue &v : announce.value("nodes").toArray())
        m_nodes.append(v.toObject());
    m_counters = announce.value("counters").toString();
    m_wireguardGateway = announce.value("wireguardGateway").toString();
    if (m_nodes.isEmpty()) {
        // A child that is just exiting gets a moment to write its last message, which becomes the
        // error text.
        m_process.waitForFinished(200);
        m_stderr += m_process.readAllStandardError();
        m_error = QString::fromUtf8(m_stderr);
        return false;
    }
    return true;
}

void TestServer::kill()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QJsonObject TestServer::node(const QString &kind) const
{
    // "demo-<kind>": a protocol's plain node or one of the extra kinds.
    for (const QJsonObject &n : m_nodes) {
        // Ids are searched through before protocols, so "vless" finds "demo-vless" even if another
        // VLESS record comes earlier.
        if (n.value("id").toString() == QLatin1String("demo-") + kind)
            return n;
    }
    for (const QJsonObject &n : m_nodes) {
        if (n.value("protocol").toString() == kind)
            return n;
    }
    return {};
}

QString TestServer::loopbackFor(const QString &protocol) const
{
    return protocol == QLatin1String("wireguard") ? m_wireguardGateway : QStringLiteral("127.0.0.1");
}

QStringList TestServer::acceptedLog()
{
    QCoreApplication::processEvents();
    m_stderr += m_process.readAllStandardError();
    QStringList lines;
    for (const QByteArray &l : m_stderr.split('\n')) {
        if (l.startsWith("accepted "))
            lines << QString::fromUtf8(l);
    }
    return lines;
}

QMap<QString, int> TestServer::counts()
{
    QMap<QString, int> result;
    const Reply reply = get(m_counters + QStringLiteral("/counts"), QNetworkProxy(QNetworkProxy::NoProxy), 3000);
    if (reply.ok) {
        const QJsonObject o = QJsonDocument::fromJson(reply.body).object();
        for (auto it = o.begin(); it != o.end(); ++it)
            result.insert(it.key(), it.value().toInt());
        return result;
    }
    static const QRegularExpression re(QStringLiteral("^accepted (\\S+) connection"));
    // Two "accepted vless connection" lines give "vless" the count 2.
    for (const QString &l : acceptedLog())
        result[re.match(l).captured(1)]++;
    return result;
}

bool EchoHttpServer::listen(const QHostAddress &address, quint16 port)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                // Peeking leaves the bytes in place, so a request that arrives in pieces is looked
                // at again from its start. The header has to fit in 8192 bytes.
                const QByteArray request = socket->peek(8192);
                if (!request.contains("\r\n\r\n"))
                    return;
                const QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
                // "GET /a HTTP/1.1" gives "/a"; value() yields an empty path when the line has no
                // second word.
                const QByteArray path = words.value(1);
                const QByteArray body = "hello " + path + " from " + socket->localAddress().toString().toUtf8();
                socket->readAll();
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: "
                              + QByteArray::number(body.size()) + "\r\n\r\n" + body);
                // Closes only after the buffered reply is written; the disconnected signal then
                // frees the socket.
                socket->disconnectFromHost();
                ++m_served;
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    return m_server.listen(address, port);
}

Reply get(const QString &url, const QNetworkProxy &proxy, int timeoutMs)
{
    QNetworkAccessManager manager;
    manager.setProxy(proxy);
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(timeoutMs);
    QNetworkReply *reply = manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The transfer time-out only ends a stalled transfer. This timer bounds the whole request:
    // 10000 ms allows at most about 11000.
    QTimer::singleShot(timeoutMs + 1000, &loop, &QEventLoop::quit);
    loop.exec();
    Reply result;
    if (!reply->isFinished()) {
        reply->abort();
        result.error = QStringLiteral("timed out");
    } else {
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.body = reply->readAll();
        // errorString() holds text even after a success, so callers must test ok, not error. The
        // status stays 0 when no HTTP answer came.
        result.ok = reply->error() == QNetworkReply::NoError && result.status == 200;
        result.error = reply->errorString();
    }
    delete reply;
    return result;
}

} // namespace CoreTest
