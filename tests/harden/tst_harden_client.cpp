// The client against a hostile account service on loopback: replies far too
// large, replies that never come or stop half way, and a node list of
// 100,000 entries. Each case is bounded in time and size.

#include "account/authmanager.h"
#include "catalogue/servermodel.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <functional>
#include <memory>

namespace {

// Served for /api/auth/guest in the cases that need a session before the real test starts;
// signIn() counts on it being accepted.
const QByteArray kLoginOk = R"({"success":true,"token":"tok-hostile","name":"n","user":{"name":"n"},"plan":{"name":"p"}})";

// What the service does with one request.
struct Behaviour {
    // The cases fill this struct by position, as in Behaviour{Behaviour::Answer, kLoginOk}, so
    // kind and body must stay the first two fields and a new field belongs at the end.
    enum Kind { Answer, Flood, Hang, Stall } kind = Answer;
    QByteArray body;        // Answer: the body; Stall: the part sent before going quiet
    qint64 floodBytes = 0;  // Flood: bytes of body offered
    bool announce = true;   // Flood: send a Content-Length
};

// An HTTP server that misbehaves on purpose. It counts what it managed to
// send, so a test can tell that the client stopped reading.
class HostileServer : public QObject
{
public:
    using Script = std::function<Behaviour(const QByteArray &path)>;
    explicit HostileServer(Script script)
        : m_script(std::move(script))
    {
        // Takes everything pending at each signal, so no connection is left without a reader.
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection())
                serve(s);
        });
        // Port 0 lets the system choose a free port, which base() reads back. Two servers can
        // therefore run side by side in one case.
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    // Gets one entry per complete request, in order of arrival, so its size tells a test how often
    // the client tried.
    QList<QByteArray> paths;
    qint64 floodSent = 0;
    bool floodPeerGone = false;

private:
    void serve(QTcpSocket *s)
    {
        // Belongs to this one connection and lives as long as the lambda below holds it. A request
        // that arrives in several pieces is put together here across readyRead signals.
        auto buffer = std::make_shared<QByteArray>();
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        connect(s, &QTcpSocket::readyRead, this, [this, s, buffer] {
            buffer->append(s->readAll());
            const int end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray head = buffer->left(end);
            const int at = head.toLower().indexOf("content-length:");
            // The 15 is the length of "content-length:". The search runs on a lower-case copy,
            // whose offsets also fit the original. A request without the header counts as having
            // no body.
            const int length = at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toInt();
            // The 4 is the blank line after the headers. With 100 bytes of headers and a length of
            // 20, nothing is answered until 124 bytes are in; until then the buffer is kept for
            // the next readyRead.
            if (buffer->size() < end + 4 + length)
                return;
            // The second word of the request line: "GET /x HTTP/1.1" gives "/x".
            const QByteArray path = head.split(' ').value(1);
            buffer->clear();
            paths << path;
            respond(s, m_script(path));
        });
    }

    void respond(QTcpSocket *s, const Behaviour &b)
    {
        switch (b.kind) {
        case Behaviour::Hang:
            return; // holds the connection open, says nothing
        case Behaviour::Stall:
            // A body of 50 bytes is announced as 200, so the client has a valid header and a
            // started body but goes on waiting for 150 bytes that never come.
            s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                     + QByteArray::number(b.body.size() * 4) + "\r\n\r\n" + b.body);
            return; // a quarter of what it announced, then silence
        case Behaviour::Answer:
            s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                     + QByteArray::number(b.body.size()) + "\r\nConnection: close\r\n\r\n" + b.body);
            // Closes only after the queued reply has been written, so the client gets the whole
            // body.
            s->disconnectFromHost();
            return;
        case Behaviour::Flood:
            break;
        }
        QByteArray header = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
        if (b.announce)
            header += "Content-Length: " + QByteArray::number(b.floodBytes) + "\r\n";
        // The body opens a JSON string that the flood of 'a' never closes, so no part of it parses
        // as a finished document.
        header += "Connection: close\r\n\r\n{\"success\":true,\"message\":\"";
        s->write(header);
        floodSent = 0;
        floodPeerGone = false;
        const qint64 total = b.floodBytes;
        // Keep a few chunks queued and top up as they drain, until the peer leaves.
        auto pump = [this, s, total] {
            static const QByteArray chunk(256 * 1024, 'a');
            // At most about 1 MiB (four chunks of 256 KiB) waits in the socket at a time. Without
            // that bound the whole flood would be queued in the first call, and floodSent would
            // show the full total however early the client left.
            while (s->state() == QAbstractSocket::ConnectedState && s->bytesToWrite() < 4 * chunk.size()
                   && floodSent < total) {
                s->write(chunk);
                // Counts what was handed to the socket, not what the peer read, so it runs ahead
                // of the client by whatever is still buffered.
                floodSent += chunk.size();
            }
        };
        // The socket is the context object, so the pump ends with it. Each drained piece calls the
        // pump again until the total is reached or the connection is gone.
        connect(s, &QTcpSocket::bytesWritten, s, pump);
        connect(s, &QTcpSocket::disconnected, this, [this] { floodPeerGone = true; });
        pump();
    }

    QTcpServer m_server;
    Script m_script;
};

QString dataDir()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/data");
}

// The address is in the environment only while the manager is being built, which relies on the
// constructor reading it. That is how two managers in one case can talk to different servers.
std::unique_ptr<AuthManager> makeAuth(const HostileServer &server)
{
    qputenv("TARN_API_BASE", server.base().toUtf8());
    auto auth = std::make_unique<AuthManager>();
    qunsetenv("TARN_API_BASE");
    return auth;
}

// The spy is in place before the request goes out. Gives false when no success arrives within 10
// seconds.
bool signIn(AuthManager &auth)
{
    QSignalSpy ok(&auth, &AuthManager::loginSucceeded);
    auth.guestLogin();
    return ok.wait(10000);
}

// Collects the first argument of each recorded signal as text, in the order the signals came.
QStringList texts(const QSignalSpy &spy)
{
    QStringList out;
    for (const auto &args : spy)
        out << args.value(0).toString();
    return out;
}

// Ids count up from n0, so an id also tells an entry's place in the list. An entry with a
// five-digit number takes 51 bytes with its comma, one with six digits 53.
QByteArray nodeList(int count)
{
    QByteArray out = R"({"success":true,"nodes":[)";
    // An estimate that spares most of the regrowth; the array still grows if the entries turn out
    // longer.
    out.reserve(count * 48 + 64);
    for (int i = 0; i < count; ++i) {
        if (i)
            out += ',';
        out += R"({"id":"n)" + QByteArray::number(i) + R"(","host":"h)" + QByteArray::number(i)
            + R"(.example","port":443})";
    }
    out += "]}";
    return out;
}

} // namespace

class TestHardenClient : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each case and each data row, so files left in the data directory by one do not
    // reach the next.
    void init()
    {
        QDir(dataDir()).removeRecursively();
    }

    // With a length the client could refuse from the header alone; without one it has to count
    // what arrives.
    void hugeSignInReplyIsCutOff_data()
    {
        QTest::addColumn<bool>("announce");
        QTest::newRow("45 MB announced") << true;
        QTest::newRow("45 MB without a length") << false;
    }
    void hugeSignInReplyIsCutOff()
    {
        QFETCH(bool, announce);
        HostileServer server([announce](const QByteArray &) {
            Behaviour b;
            b.kind = Behaviour::Flood;
            // 47,185,920 bytes, which the pump sends as 180 chunks.
            b.floodBytes = qint64(45) << 20;
            b.announce = announce;
            return b;
        });
        auto auth = makeAuth(server);
        QSignalSpy failed(auth.get(), &AuthManager::loginFailed);
        auth->login(QStringLiteral("a"), QStringLiteral("b"));
        QVERIFY(failed.wait(20000));
        QCOMPARE(failed.first().first().toString(), QStringLiteral("服务器回复过大，已停止接收"));
        QVERIFY(!auth->loggedIn());
        // Not retried, and the client hung up long before the 45 MB were through
        // (what was sent includes both ends' socket buffers).
        QCOMPARE(server.paths.size(), 1);
        // The hang-up arrives through the event loop, so it is waited for. Only after it does
        // floodSent stand still and can be compared with the 32 MiB bound.
        QTRY_VERIFY_WITH_TIMEOUT(server.floodPeerGone, 5000);
        QVERIFY2(server.floodSent < (qint64(32) << 20), qPrintable(QString::number(server.floodSent)));
    }

    void silentServiceEndsEveryRequest()
    {
        // Sign-in that never gets an answer, and a node list that stops half
        // way, side by side: both give up, neither waits for ever.
        HostileServer hung([](const QByteArray &) { return Behaviour{Behaviour::Hang}; });
        HostileServer stalling([](const QByteArray &path) {
            if (path == "/api/auth/guest")
                return Behaviour{Behaviour::Answer, kLoginOk};
            if (path == "/api/subscribe")
                return Behaviour{Behaviour::Stall, R"({"success":true,"nodes":[{"id":"a","host":"x")"};
            return Behaviour{Behaviour::Answer, R"({"success":false})"};
        });
        auto silent = makeAuth(hung);
        auto slow = makeAuth(stalling);
        QVERIFY(signIn(*slow));

        // These spies are made after the sign-in above, so they record only what the two requests
        // below bring about.
        QSignalSpy failed(silent.get(), &AuthManager::loginFailed);
        QSignalSpy notices(silent.get(), &AuthManager::message);
        QSignalSpy slowNotices(slow.get(), &AuthManager::message);
        QSignalSpy nodes(slow.get(), &AuthManager::subscriptionReady);
        QElapsedTimer clock;
        clock.start();
        // Both requests start together, so their time-outs overlap instead of adding up.
        silent->login(QStringLiteral("a"), QStringLiteral("b"));
        slow->refreshSubscription();

        QTRY_VERIFY_WITH_TIMEOUT(!failed.isEmpty(), 45000);
        qInfo("sign-in gave up after %lld ms", clock.elapsed());
        // One retry after the first time-out, then the failure.
        QCOMPARE(texts(notices).first(), QStringLiteral("连接中断，正在重试…"));
        QCOMPARE(failed.first().first().toString(),
                 QStringLiteral("无法连接授权服务器 %1（Request timed out）").arg(hung.base()));
        // The first attempt and its single retry; a third entry would mean the client keeps
        // trying.
        QCOMPARE(hung.paths.size(), 2);

        QTRY_VERIFY_WITH_TIMEOUT(texts(slowNotices).contains(QStringLiteral("获取订阅失败 (HTTP 0)")), 15000);
        // The half list is not handed on, and losing it does not end the session.
        QVERIFY(nodes.isEmpty());
        QVERIFY(slow->loggedIn());
    }

    void oversizedNodeListIsRefusedWithANotice()
    {
        const QByteArray big = nodeList(400000); // about 19 MB
        QVERIFY(big.size() > (16 << 20));
        // The reply is captured by reference, so it has to be declared before the server and
        // outlive it.
        HostileServer server([&big](const QByteArray &path) {
            if (path == "/api/auth/guest")
                return Behaviour{Behaviour::Answer, kLoginOk};
            if (path == "/api/subscribe")
                return Behaviour{Behaviour::Answer, big};
            return Behaviour{Behaviour::Answer, R"({"success":false})"};
        });
        auto auth = makeAuth(server);
        QSignalSpy notices(auth.get(), &AuthManager::message);
        QSignalSpy nodes(auth.get(), &AuthManager::subscriptionReady);
        QVERIFY(signIn(*auth)); // its own silent refresh is refused as well
        QTRY_VERIFY_WITH_TIMEOUT(texts(notices).contains(QStringLiteral("订阅数据超过 16 MiB，已忽略")), 15000);
        // The list is dropped as a whole; no shortened version is delivered.
        QVERIFY(nodes.isEmpty());
    }

    void hundredThousandNodesAreCappedAtTenThousand()
    {
        // About 5 MB, well below the size limit, so it is the number of entries that gets cut
        // here.
        const QByteArray many = nodeList(100000);
        QVERIFY(many.size() < (16 << 20));
        HostileServer server([&many](const QByteArray &path) {
            if (path == "/api/auth/guest")
                return Behaviour{Behaviour::Answer, kLoginOk};
            if (path == "/api/subscribe")
                return Behaviour{Behaviour::Answer, many};
            // The validate() call further down needs a good answer for its refresh to follow.
            if (path == "/api/auth/validate")
                return Behaviour{Behaviour::Answer, R"({"success":true,"user":{"name":"n"},"plan":{"name":"p"}})"};
            return Behaviour{Behaviour::Answer, R"({"success":false})"};
        });
        auto auth = makeAuth(server);
        ServerModel model;
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QElapsedTimer merge;
        // Connected before the delivered spy below, and slots run in the order of connection. Once
        // the spy has counted a delivery, the model has already merged it.
        connect(auth.get(), &AuthManager::subscriptionReady, &model, [&](const QJsonArray &nodes) {
            merge.start();
            model.importSubscription(QString::fromUtf8(QJsonDocument(nodes).toJson(QJsonDocument::Compact)));
            qInfo("merged %d nodes in %lld ms", int(nodes.size()), merge.elapsed());
        });
        QSignalSpy notices(auth.get(), &AuthManager::message);
        QSignalSpy delivered(auth.get(), &AuthManager::subscriptionReady);
        QVERIFY(signIn(*auth));
        QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), 1, 30000);
        QCOMPARE(delivered.first().first().toJsonArray().size(), 10000);
        QCOMPARE(model.count(), 10000);
        // Rows count from 0, so the last of 10,000 is 9999, and its id shows that the front of the
        // list was kept in order. The single rowsInserted means one batch, not a signal per node.
        QCOMPARE(model.serverIdAt(9999), QStringLiteral("n9999"));
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(texts(notices).count(QStringLiteral("节点数量超过 10000 个，仅保留前 10000 个")), 1);

        // The minute's silent refresh brings the same list without a second notice.
        auth->validate();
        QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), 2, 30000);
        QCOMPARE(model.count(), 10000);
        QCOMPARE(texts(notices).count(QStringLiteral("节点数量超过 10000 个，仅保留前 10000 个")), 1);
    }
};

int main(int argc, char **argv)
{
    // No secret service here: the session is not kept, which these cases do not need.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lantu-test-bus");
    // The sockets and spies need its event loop, and dataDir() needs its application path.
    QCoreApplication app(argc, argv);
    TestHardenClient test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_harden_client.moc"
