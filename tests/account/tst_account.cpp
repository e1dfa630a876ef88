// Account client against a scripted local HTTP server: base address, request
// rules, sign-in, validation, subscription, the cached state without a secret
// service, device id; session watcher against a local websocket server.

#include "account/authmanager.h"
#include "account/deviceidentity.h"
#include "account/sessionwatcher.h"
#include "localhttpserver.h"
#include "logcapture.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <memory>

namespace {

// Runs the account client, the session watcher and the device id code over real loopback sockets,
// and checks their signals, requests, state file and log lines. A typical test puts canned replies
// into the route table, builds a client, starts an operation and spins the event loop until the
// reply has been handled. The HTTP server, route table, captured log, environment variable and
// data directory are shared, so they are reset before each test and the log is searched for the
// token after it. Tests that need dropped connections or websockets start servers of their own.
const QByteArray kToken = "tok-SECRET-1f2e3d";

// The name and email at the top level differ from those under user, so a test can tell which pair
// was taken: Alice is expected, not top. The token equals kToken, which the header checks compare
// against. 4102444800 is 2100-01-01 UTC in seconds, so the plan does not expire during a run.
const QByteArray kLoginOk = R"({"success":true,"token":"tok-SECRET-1f2e3d","name":"top","email":"top@example.com",
    "user":{"name":"Alice","email":"alice@example.com"},"plan":{"name":"月付","expire_time":4102444800}})";

// Has to name the directory the client itself uses; otherwise init() would remove the wrong files
// and state would leak from one test into the next.
QString dataDir()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/data");
}

// An unopenable file and an empty one both give an empty array.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    // Creates the data directory on a first run; opening the file for writing would not create it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // QVERIFY returns from this helper only: the test is marked as failed, but its caller goes on.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A port nothing listens on.
quint16 closedPort()
{
    QTcpServer s;
    // Port 0 lets the system pick a free port. The number has to be read before close(), as a
    // server that no longer listens reports 0.
    s.listen(QHostAddress::LocalHost, 0);
    const quint16 port = s.serverPort();
    s.close();
    return port;
}

// Takes the first argument of each recorded emission in the order of emission, so comparing the
// result with a list checks the texts, their order and their count in one step.
QStringList texts(const QSignalSpy &spy)
{
    QStringList out;
    for (const auto &args : spy)
        out << args.value(0).toString();
    return out;
}

// Drops every request of the first 400 ms (the network layer resends a dropped
// request at once by itself), then answers each request with one fixed JSON
// body: a sign-in whose first attempt dies and whose own retry, 800 ms later,
// gets through.
class DropFirstServer : public QObject
{
public:
    explicit DropFirstServer(QByteArray answer)
        : m_answer(std::move(answer))
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // Takes all waiting connections, since several may be queued by the time the slot
            // runs.
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                // The clock starts with the first connection, not at construction, so the 400 ms
                // are measured from the client's first attempt however long the test's setup
                // takes.
                if (!m_since.isValid())
                    m_since.start();
                // A request may arrive in several pieces, so the bytes are gathered across
                // readyRead calls. The lambda shares ownership, which keeps the buffer alive as
                // long as its connection exists.
                auto buf = std::make_shared<QByteArray>();
                // Frees the socket when its connection ends; as a child of the server it would
                // otherwise stay until the server is destroyed.
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                connect(s, &QTcpSocket::readyRead, this, [this, s, buf] {
                    buf->append(s->readAll());
                    // Without the blank line the headers are incomplete; the next readyRead tries
                    // again with more bytes.
                    const int end = buf->indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    // Header names are case-insensitive, so the search runs on a lowercase copy.
                    // The body is later cut from the untouched buffer.
                    const QByteArray head = buf->left(end).toLower();
                    const int at = head.indexOf("content-length:");
                    // The header name with its colon is 15 characters long. With it at offset 100
                    // and the line's CR at 118, mid(115, 3) yields " 42", which trims to 42. A
                    // request without the header counts as having no body.
                    const int len = at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toInt();
                    // The 4 is the blank-line separator: with end at 200 and a body of 42 bytes
                    // the request is whole at 246 bytes.
                    if (buf->size() < end + 4 + len)
                        return;
                    if (m_since.elapsed() < 400) {
                        // The body is recorded before the abort so that it can be compared with
                        // the one sent by the retry. abort() closes without any reply, which the
                        // client sees as a network error and not as an HTTP status.
                        ++dropped;
                        droppedBodies << buf->mid(end + 4, len);
                        s->abort();
                        return;
                    }
                    // Cuts the target out of the request line. In "POST /api/auth/guest HTTP/1.1"
                    // the search from 5 skips the space at 4 and finds the one at 20; left(20) and
                    // then mid(5) leave "/api/auth/guest".
                    targets << buf->left(buf->indexOf(' ', 5)).mid(buf->indexOf(' ') + 1);
                    bodies << buf->mid(end + 4, len);
                    // Emptied so that later bytes on this socket are not parsed together with the
                    // request just answered.
                    buf->clear();
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                             + QByteArray::number(m_answer.size()) + "\r\nConnection: close\r\n\r\n" + m_answer);
                    // Closes only after the pending reply has been written, unlike the abort()
                    // above.
                    s->disconnectFromHost();
                });
            }
        });
        // The system picks the port; base() reads it back, so the address is valid as soon as the
        // constructor returns.
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    // Includes the resends made by the network layer itself, so it may exceed one for a single
    // attempt of the client.
    int dropped = 0;
    QList<QByteArray> targets;
    QList<QByteArray> bodies;
    QList<QByteArray> droppedBodies;

private:
    QTcpServer m_server;
    QByteArray m_answer;
    QElapsedTimer m_since;
};

} // namespace

// QTest runs the private slots as tests, once per row where a matching _data slot exists, with
// init() before and cleanup() after each run. The plain private members are helpers and are not
// run.
class TstAccount : public QObject
{
    Q_OBJECT

private:
    LocalHttpServer m_http;
    // Replies by request path. The handler looks them up when a request arrives, so a changed
    // entry also applies to a client that already exists.
    QHash<QString, LocalHttpServer::Response> m_routes;

    // Replaces an earlier reply for the same path; this is how a test signs in normally first and
    // then makes the service fail.
    void route(const QString &path, int status, const QByteArray &body)
    {
        m_routes.insert(path, LocalHttpServer::json(status, body));
    }
    // Returns a snapshot, empty if the path was not requested. Waiting code therefore has to call
    // it again for each check, and the size must be known before an element is indexed.
    QList<LocalHttpServer::Request> requestsTo(const QString &path) const
    {
        QList<LocalHttpServer::Request> out;
        for (const auto &r : m_http.requests()) {
            if (r.path() == path)
                out << r;
        }
        return out;
    }
    std::unique_ptr<AuthManager> makeAuth()
    {
        // The variable is set before construction and wins over an address file, so the client
        // talks to m_http from its first request.
        qputenv("TARN_API_BASE", m_http.baseUrl().toUtf8());
        // Ownership goes to the test, so the client is destroyed when the test's scope ends and
        // cannot send requests into the next one.
        return std::make_unique<AuthManager>();
    }
    // Signs in with the standard reply and waits until its silent subscription
    // has been answered, so later steps see only their own replies.
    bool signIn(AuthManager &auth)
    {
        // Overwrites a login reply set earlier; a test that needs another one calls login()
        // itself.
        route(QStringLiteral("/api/auth/login"), 200, kLoginOk);
        // The spy exists before the sign-in starts, so the emission cannot be missed.
        QSignalSpy nodes(&auth, &AuthManager::subscriptionReady);
        auth.login(QStringLiteral("alice"), QStringLiteral("pw-1234567"));
        // Being signed in is not enough, as the node list arrives later and would be counted by
        // spies the test creates next. On a timeout this returns false, hence the QVERIFY around
        // the calls.
        return QTest::qWaitFor([&] { return auth.loggedIn() && !nodes.isEmpty(); });
    }

private slots:
    void initTestCase()
    {
        LogCapture::install(); // after QTest has put its own handler in place
        QVERIFY(m_http.listen());
        // Paths without an entry get a 404 with an empty object, so requests a test did not
        // prepare for are still answered instead of hanging.
        m_http.setHandler([this](const LocalHttpServer::Request &req) {
            return m_routes.value(req.path(), LocalHttpServer::json(404, "{}"));
        });
    }

    void init()
    {
        // The state file outlives a client, so a leftover one would hand the next test an account
        // it did not sign in to.
        QFile::remove(dataDir() + QStringLiteral("/auth.ini"));
        QFile::remove(dataDir() + QStringLiteral("/api_base.txt"));
        // makeAuth() sets the variable for the whole process, and it would hide the address file
        // that some tests write.
        qunsetenv("TARN_API_BASE");
        m_routes.clear();
        // signIn() waits for subscriptionReady, so a working node list has to be the default.
        // Tests that want another reply replace it after signing in.
        route(QStringLiteral("/api/subscribe"), 200, R"({"success":true,"nodes":[{"id":"n1"},{"id":"n2"}]})");
        // Request counts are compared with exact numbers, so requests of the previous test must
        // not be included.
        m_http.clearRequests();
        LogCapture::clear();
    }

    void cleanup()
    {
        // Whatever a test did, the token never reaches the diagnostic log.
        QVERIFY(!LogCapture::contains(QString::fromLatin1(kToken)));
        // The common prefix also covers the other secret tokens in this suite, such as
        // tok-SECRET-legacy. A new test token needs this prefix to be covered by the check.
        QVERIFY(!LogCapture::contains(QStringLiteral("tok-SECRET")));
    }

    // ---- base address ----

    void baseAddress_data()
    {
        QTest::addColumn<QByteArray>("env");
        QTest::addColumn<QByteArray>("file"); // "-" for no file
        QTest::addColumn<QString>("expected");
        QTest::newRow("default") << QByteArray() << QByteArray("-") << "http://127.0.0.1:8899";
        QTest::newRow("env wins over file") << QByteArray(" https://env.example:9443/ \n") << QByteArray("http://file:1")
                                            << "https://env.example:9443";
        // A variable holding only blanks counts as unset. From the file just the first line is
        // used, trimmed and without either of its two trailing slashes.
        QTest::newRow("blank env, file") << QByteArray(" \t ") << QByteArray("  http://file.example:8080//\nhttp://second\n")
                                         << "http://file.example:8080";
        QTest::newRow("path segment kept") << QByteArray() << QByteArray("http://h.example/prefix/\n")
                                           << "http://h.example/prefix";
        // An empty first line leads to the default address; the second line is not tried in its
        // place.
        QTest::newRow("empty first line") << QByteArray() << QByteArray("\nhttp://second\n") << "http://127.0.0.1:8899";
        QTest::newRow("blank env, no file") << QByteArray("   ") << QByteArray("-") << "http://127.0.0.1:8899";
    }
    void baseAddress()
    {
        QFETCH(QByteArray, env);
        QFETCH(QByteArray, file);
        QFETCH(QString, expected);
        // Tests for null, not for empty: the null rows leave the variable unset, while the blank
        // rows set it to blanks.
        if (!env.isNull())
            qputenv("TARN_API_BASE", env);
        if (file != "-")
            writeFile(dataDir() + QStringLiteral("/api_base.txt"), file);
        // Built directly, since makeAuth() would overwrite the variable under test, and only after
        // both sources are in place.
        AuthManager auth;
        QCOMPARE(auth.apiBase(), expected);
        QCOMPARE(auth.apiDomains(), QStringList{expected});
        // This is the list's contains(), which needs a whole message equal to the text;
        // LogCapture::contains() would accept it as a part of one.
        QVERIFY(LogCapture::lines().contains(QStringLiteral("[Auth] 后台地址: ") + expected));
    }

    void pathSegmentPrefixesEveryRequest()
    {
        // The address ends in a slash. If it were kept, the joined path would have a double slash
        // and miss the route set below.
        writeFile(dataDir() + QStringLiteral("/api_base.txt"), (m_http.baseUrl() + QStringLiteral("/prefix/")).toUtf8());
        AuthManager auth;
        route(QStringLiteral("/prefix/api/auth/login"), 200, kLoginOk);
        auth.login(QStringLiteral("a"), QStringLiteral("b"));
        QTRY_VERIFY(auth.loggedIn());
        // No reply is set for this path, so it is answered with 404; only the arrival of the
        // request under the prefix matters here.
        QTRY_COMPARE(requestsTo(QStringLiteral("/prefix/api/subscribe")).size(), 1);
    }

    void apiDomains()
    {
        auto auth = makeAuth();
        QSignalSpy changed(auth.get(), &AuthManager::apiBaseChanged);
        // An empty list is ignored and the current address stays the only entry.
        auth->setApiDomains({});
        QCOMPARE(auth->apiDomains(), QStringList{m_http.baseUrl()});
        // The first entry is the active address. It is unchanged here, so the longer list is
        // stored without a change signal.
        auth->setApiDomains({m_http.baseUrl(), QStringLiteral("http://other")});
        QCOMPARE(changed.size(), 0);
        QCOMPARE(auth->apiDomains().size(), 2);
        // A different first entry switches the address and signals once. Unlike the file and the
        // variable, this path keeps the trailing slash.
        auth->setApiDomains({QStringLiteral("http://other/")});
        QCOMPARE(changed.size(), 1);
        QCOMPARE(auth->apiBase(), QStringLiteral("http://other/")); // taken as given
    }

    // ---- sign-in ----

    void loginRequestAndSuccess()
    {
        auto auth = makeAuth();
        // The spies are created before signIn(), so they also record what happens during it.
        QSignalSpy messages(auth.get(), &AuthManager::message);
        QSignalSpy succeeded(auth.get(), &AuthManager::loginSucceeded);
        QSignalSpy nodes(auth.get(), &AuthManager::subscriptionReady);
        QVERIFY(signIn(*auth));

        const auto login = requestsTo(QStringLiteral("/api/auth/login"));
        QCOMPARE(login.size(), 1);
        QVERIFY(!login[0].headers.contains("authorization")); // signed out: no header at all
        QCOMPARE(login[0].headers.value("content-type"), QByteArray("application/json"));
        // Compares the exact bytes. QJsonObject keeps its keys sorted, so the order written here
        // does not matter.
        QCOMPARE(login[0].body, QJsonDocument(QJsonObject{{"account", "alice"}, {"password", "pw-1234567"},
                                                           {"device_id", auth->deviceId()}})
                                    .toJson(QJsonDocument::Compact));

        QCOMPARE(auth->userName(), QStringLiteral("Alice"));
        QCOMPARE(auth->userEmail(), QStringLiteral("alice@example.com"));
        QCOMPARE(auth->planName(), QStringLiteral("月付"));
        QCOMPARE(auth->expireTime(), qint64(4102444800));
        QVERIFY(!auth->guest());
        QCOMPARE(auth->token(), QString::fromLatin1(kToken));
        QCOMPARE(succeeded.size(), 1);

        const auto sub = requestsTo(QStringLiteral("/api/subscribe"));
        // Index 0 is valid because signIn() returned only after the subscription had been
        // answered.
        QCOMPARE(sub[0].headers.value("authorization"), "Bearer " + kToken);
        QCOMPARE(QJsonDocument::fromJson(sub[0].body).object().value("device_id").toString(), auth->deviceId());
        QTRY_COMPARE(nodes.size(), 1);
        QCOMPARE(nodes[0][0].toJsonArray().size(), 2);
        QCOMPARE(texts(messages), QStringList{QStringLiteral("登录成功")}); // the subscription was silent
        // The timer is looked up by its object name, so renaming it in the client would make
        // findChild() return null here.
        QVERIFY(auth->findChild<QTimer *>(QStringLiteral("validateTimer"))->isActive());
        // A positive answer must leave the caller's text alone; the marker value shows whether it
        // was written to.
        QString reason = QStringLiteral("unchanged");
        QVERIFY(auth->canConnect(&reason));
        QCOMPARE(reason, QStringLiteral("unchanged"));
    }

    void loginWithoutUserObject()
    {
        auto auth = makeAuth();
        // With no user object the top-level name and email are used. The plan has no expire_time,
        // which reads as 0 and is shown as having no expiry.
        route(QStringLiteral("/api/auth/login"), 200,
              R"({"success":true,"token":"tok-SECRET-2","name":"top","email":"top@example.com","plan":{"name":"P"}})");
        auth->login(QStringLiteral("a"), QStringLiteral("b"));
        QTRY_VERIFY(auth->loggedIn());
        QCOMPARE(auth->userName(), QStringLiteral("top"));
        QCOMPARE(auth->userEmail(), QStringLiteral("top@example.com"));
        QCOMPARE(auth->expireTime(), qint64(0));
        QCOMPARE(auth->expireText(), QStringLiteral("无有效期"));
    }

    // A text from the service wins, taken from message or detail if it is a string. Otherwise a
    // fixed text is shown, with the status appended for HTTP errors: a 500 page gives "登录失败 (HTTP
    // 500)", while a 200 without texts gives "登录失败".
    void loginFailureTexts_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        QTest::newRow("500 html") << 500 << QByteArray("<html><body>Internal error</body></html>") << "登录失败 (HTTP 500)";
        QTest::newRow("200 false, no texts") << 200 << QByteArray(R"({"success":false})") << "登录失败";
        QTest::newRow("200 false, message") << 200 << QByteArray(R"({"success":false,"message":"账号或密码错误"})") << "账号或密码错误";
        // A detail that is a list is not usable as text, so the fixed one appears.
        QTest::newRow("200 false, list detail") << 200 << QByteArray(R"({"success":false,"detail":[{"loc":"x"}]})") << "登录失败";
        // Only the JSON value true counts as success; the string "true" does not, even with a
        // token beside it.
        QTest::newRow("200 success as string") << 200 << QByteArray(R"({"success":"true","token":"x"})") << "登录失败";
        QTest::newRow("401 message") << 401 << QByteArray(R"({"success":false,"message":"账号或密码错误"})") << "账号或密码错误";
        QTest::newRow("422 detail") << 422 << QByteArray(R"({"detail":"字段缺失"})") << "字段缺失";
        QTest::newRow("404 empty") << 404 << QByteArray() << "登录失败 (HTTP 404)";
        // A success without a usable token is no session, whatever its message says.
        QTest::newRow("success, no token") << 200 << QByteArray(R"({"success":true,"message":"登录成功","name":"n"})") << "登录失败";
        QTest::newRow("success, empty token") << 200 << QByteArray(R"({"success":true,"token":""})") << "登录失败";
        // A number is not converted into a token.
        QTest::newRow("success, numeric token") << 200 << QByteArray(R"({"success":true,"token":12345})") << "登录失败";
    }
    void loginFailureTexts()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        auto auth = makeAuth();
        route(QStringLiteral("/api/auth/login"), status, body);
        QSignalSpy failed(auth.get(), &AuthManager::loginFailed);
        auth->login(QStringLiteral("a"), QStringLiteral("b"));
        QTRY_COMPARE(failed.size(), 1);
        QCOMPARE(failed[0][0].toString(), expected);
        QCOMPARE(auth->lastError(), expected);
        QVERIFY(!auth->loggedIn());
        QVERIFY(!auth->canConnect());
        QCOMPARE(requestsTo(QStringLiteral("/api/auth/login")).size(), 1); // an HTTP answer is never retried
    }

    void loginRetriesOnceThenReportsNetworkError()
    {
        // A closed loopback port refuses immediately, so both attempts fail quickly and without a
        // timeout.
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
        qputenv("TARN_API_BASE", base.toUtf8());
        AuthManager auth;
        QSignalSpy messages(&auth, &AuthManager::message);
        QSignalSpy failed(&auth, &AuthManager::loginFailed);
        auth.login(QStringLiteral("a"), QStringLiteral("b"));
        QTRY_COMPARE(messages.size(), 1);
        QCOMPARE(messages[0][0].toString(), QStringLiteral("连接中断，正在重试…"));
        QCOMPARE(auth.lastError(), QStringLiteral("连接中断，正在重试…"));
        // The first failure gives only a notice; loginFailed has to wait until the retry has
        // failed too.
        QCOMPARE(failed.size(), 0);
        // The retry follows after a delay, so this waits longer than the five seconds QTRY
        // normally allows.
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 10000);
        const QString text = failed[0][0].toString();
        // The text names the address tried, then the network error in full-width parentheses. Of
        // the error only the word "refused" is checked, as its exact wording comes from Qt.
        QVERIFY2(text.startsWith(QStringLiteral("无法连接授权服务器 ") + base + QStringLiteral("（")), qUtf8Printable(text));
        QVERIFY2(text.endsWith(QStringLiteral("）")) && text.contains(QStringLiteral("refused"), Qt::CaseInsensitive),
                 qUtf8Printable(text));
        QCOMPARE(auth.lastError(), text);
        // Only one retry: no further notice or failure follows.
        QTest::qWait(1500);
        // The wait is longer than the 800 ms before a retry, so a further attempt would have shown
        // up by now.
        QCOMPARE(messages.size(), 1);
        QCOMPARE(failed.size(), 1);
    }

    void guestRetryResendsTheSameBody()
    {
        DropFirstServer server(R"({"success":true,"token":"tok-SECRET-guest","name":"guest-4711","user":{"name":"g"}})");
        qputenv("TARN_API_BASE", server.base().toUtf8());
        AuthManager auth;
        QSignalSpy messages(&auth, &AuthManager::message);
        QSignalSpy changed(&auth, &AuthManager::authChanged);
        auth.guestLogin();
        QCOMPARE(changed.size(), 1); // at once, before any answer
        QTRY_VERIFY_WITH_TIMEOUT(auth.loggedIn(), 10000);
        // Makes sure the first attempt really died; without a drop the test would say nothing
        // about the retry.
        QVERIFY(server.dropped > 0);
        // The bytes must match exactly. value(0) gives an empty array for an empty list, where
        // indexing would assert.
        QCOMPARE(server.bodies.value(0), server.droppedBodies.value(0));
        QCOMPARE(server.targets.value(0), QByteArray("/api/auth/guest"));
        QCOMPARE(QJsonDocument::fromJson(server.bodies[0]).object(), (QJsonObject{{"device_id", auth.deviceId()}}));
        QVERIFY(auth.guest());
        QCOMPARE(auth.userName(), QStringLiteral("游客"));
        // The retry notice is also stored as the last error, so a later success has to clear it.
        QCOMPARE(auth.lastError(), QString());
        QCOMPARE(texts(messages), (QStringList{QStringLiteral("连接中断，正在重试…"), QStringLiteral("已进入游客体验")}));
    }

    void guestKeepsGuestName()
    {
        auto auth = makeAuth();
        // The reply carries a real name, yet a guest is shown under the fixed guest name; the
        // email and the plan are taken over.
        route(QStringLiteral("/api/auth/guest"), 200,
              R"({"success":true,"token":"tok-SECRET-g","name":"bob","user":{"name":"Bob","email":"b@x"},"plan":{"name":"试用","expire_time":"4102444800"}})");
        route(QStringLiteral("/api/auth/validate"), 200,
              R"({"success":true,"user":{"name":"Bob"},"plan":{"name":"试用"}})");
        QSignalSpy messages(auth.get(), &AuthManager::message);
        auth->guestLogin();
        QTRY_VERIFY(auth->loggedIn());
        QVERIFY(auth->guest());
        QCOMPARE(auth->userName(), QStringLiteral("游客"));
        QCOMPARE(auth->userEmail(), QStringLiteral("b@x"));
        // expire_time came as the string "4102444800", which is accepted like a number.
        QCOMPARE(auth->expireTime(), qint64(4102444800)); // numeric string
        QCOMPARE(texts(messages), QStringList{QStringLiteral("已进入游客体验")});
        auth->validate();
        // One request follows the sign-in and the second a successful validation, so the
        // validation reply, which names Bob again, has been applied before the name is checked.
        QTRY_COMPARE(requestsTo(QStringLiteral("/api/subscribe")).size(), 2);
        QCOMPARE(auth->userName(), QStringLiteral("游客"));
        // A guest gets neither the session websocket nor the invitation fetch.
        QTest::qWait(300);
        QVERIFY(requestsTo(QStringLiteral("/api/ws/session")).isEmpty());
        QVERIFY(requestsTo(QStringLiteral("/api/invite/me")).isEmpty());
    }

    void registerReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("failure"); // empty: success
        QTest::newRow("ok") << 200 << QByteArray(R"({"success":true,"message":"注册成功"})") << QString();
        // Unlike a failed sign-in, a failed registration without a text shows the status even when
        // it is 200.
        QTest::newRow("200 false, no texts") << 200 << QByteArray(R"({"success":false})") << "注册失败 (HTTP 200)";
        QTest::newRow("409 message") << 409 << QByteArray(R"({"success":false,"message":"该账号已被注册"})") << "该账号已被注册";
        QTest::newRow("500 html") << 500 << QByteArray("<html></html>") << "注册失败 (HTTP 500)";
    }
    void registerReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, failure);
        auto auth = makeAuth();
        route(QStringLiteral("/api/auth/register"), status, body);
        // A stale error makes it visible that success clears it and failure replaces it.
        auth->setLastError(QStringLiteral("old"));
        QSignalSpy messages(auth.get(), &AuthManager::message);
        QSignalSpy registered(auth.get(), &AuthManager::registerSucceeded);
        QSignalSpy failed(auth.get(), &AuthManager::loginFailed);
        auth->registerUser(QStringLiteral("alice"), QStringLiteral("pw"), QStringLiteral("a@x"));
        // Waits for either outcome, so a wrong one is reported by the checks below and not as a
        // timeout.
        QTRY_COMPARE(registered.size() + failed.size(), 1);
        const auto req = requestsTo(QStringLiteral("/api/auth/register"));
        QCOMPARE(QJsonDocument::fromJson(req[0].body).object(),
                 (QJsonObject{{"account", "alice"}, {"password", "pw"}, {"email", "a@x"}, {"device_id", auth->deviceId()}}));
        // Registering does not start a session, even on success; the notice asks the user to sign
        // in.
        QVERIFY(!auth->loggedIn());
        if (failure.isEmpty()) {
            QCOMPARE(registered.size(), 1);
            // The client's own notice is shown and not the service's message, which was just
            // "注册成功".
            QCOMPARE(texts(messages), QStringList{QStringLiteral("注册成功，请登录")});
            QCOMPARE(auth->lastError(), QString());
        } else {
            QCOMPARE(failed[0][0].toString(), failure);
            QCOMPARE(auth->lastError(), failure);
            QVERIFY(messages.isEmpty());
        }
    }

    // ---- validation, sign-out ----

    void validateReplies_data()
    {
        // Only a clear refusal, 401 or 403, ends the session. A server error or an unsuccessful
        // 200 keeps it, so a faulty service does not sign users out.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("staysIn");
        QTest::newRow("401") << 401 << QByteArray(R"({"detail":"x"})") << false;
        QTest::newRow("403") << 403 << QByteArray(R"({"success":false,"message":"套餐已到期"})") << false;
        QTest::newRow("500") << 500 << QByteArray("<html></html>") << true;
        QTest::newRow("200 false") << 200 << QByteArray(R"({"success":false})") << true;
    }
    void validateReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, staysIn);
        auto auth = makeAuth();
        QVERIFY(signIn(*auth));
        // Set after signIn(), so the refusal meets a session that is fully established.
        route(QStringLiteral("/api/auth/validate"), status, body);
        QSignalSpy messages(auth.get(), &AuthManager::message);
        QSignalSpy out(auth.get(), &AuthManager::loggedOut);
        QSignalSpy changed(auth.get(), &AuthManager::authChanged);
        auth->validate();
        // A lambda, because QTRY_COMPARE evaluates its expression repeatedly and needs a fresh
        // snapshot each time.
        const auto req = [&] { return requestsTo(QStringLiteral("/api/auth/validate")); };
        QTRY_COMPARE(req().size(), 1);
        QCOMPARE(req()[0].headers.value("authorization"), "Bearer " + kToken);
        if (staysIn) {
            // For the 500 row authChanged shows that the reply has been handled. The 200 row does
            // not wait for a signal and relies on the pause below.
            if (status != 200)
                QTRY_VERIFY(changed.size() > 0);
            QTest::qWait(200);
            QVERIFY(auth->loggedIn());
            QCOMPARE(out.size(), 0);
        } else {
            QTRY_COMPARE(out.size(), 1);
            QVERIFY(!auth->loggedIn());
            QCOMPARE(auth->token(), QString());
            QCOMPARE(auth->userName(), QString());
            QCOMPARE(auth->planName(), QString());
            QCOMPARE(auth->expireTime(), qint64(0));
            QVERIFY(!auth->findChild<QTimer *>(QStringLiteral("validateTimer"))->isActive());
            // A separate QSettings object checks what was written out: the stored account must be
            // cleared along with the one in memory.
            QSettings ini(AuthManager::authFilePath(), QSettings::IniFormat);
            QCOMPARE(ini.value("auth/token").toString(), QString());
            QCOMPARE(ini.value("auth/name").toString(), QString());
        }
        QVERIFY(messages.isEmpty()); // silent either way
    }

    void validateRefreshesAccountAndNodes()
    {
        auto auth = makeAuth();
        QSignalSpy nodes(auth.get(), &AuthManager::subscriptionReady);
        QVERIFY(signIn(*auth));
        // signIn() used its own spy, so this one already holds the emission of the sign-in.
        // Waiting for exactly one makes the second attributable to validate().
        QTRY_COMPARE(nodes.size(), 1);
        route(QStringLiteral("/api/auth/validate"), 200,
              R"({"success":true,"user":{"name":"Alice B","email":"ab@example.com"},"plan":{"name":"年付","expire_time":4102444900}})");
        auth->validate();
        QTRY_COMPARE(nodes.size(), 2);
        QCOMPARE(auth->userName(), QStringLiteral("Alice B"));
        QCOMPARE(auth->planName(), QStringLiteral("年付"));
        QCOMPARE(auth->expireTime(), qint64(4102444900));
        // The new plan must also reach the state file, or a restart would show the old one.
        QCOMPARE(QSettings(AuthManager::authFilePath(), QSettings::IniFormat).value("auth/plan").toString(),
                 QStringLiteral("年付"));
    }

    void logout()
    {
        auto auth = makeAuth();
        QVERIFY(signIn(*auth));
        QTest::qWait(200); // the invitation fetch is done too
        QSignalSpy messages(auth.get(), &AuthManager::message);
        QSignalSpy out(auth.get(), &AuthManager::loggedOut);
        QSignalSpy ending(auth.get(), &AuthManager::aboutToLogOut);
        bool stillSignedIn = false;
        // A spy only records that the signal was sent. This slot runs during the emission and
        // samples the session state at that moment.
        connect(auth.get(), &AuthManager::aboutToLogOut, this, [&] { stillSignedIn = auth->loggedIn(); });
        auth->logout();
        // Checked without waiting: signing out completes locally and does not depend on the
        // service's answer.
        QCOMPARE(out.size(), 1);
        QCOMPARE(ending.size(), 1);
        QVERIFY(stillSignedIn); // the connection is ended while the session still stands
        QCOMPARE(texts(messages), QStringList{QStringLiteral("已退出登录")});

        // The service is asked to revoke the token; it answers 404 here (no such
        // endpoint yet), which changes nothing.
        QTRY_COMPARE(requestsTo(QStringLiteral("/api/auth/logout")).size(), 1);
        const auto revoke = requestsTo(QStringLiteral("/api/auth/logout")).first();
        QCOMPARE(revoke.method, QByteArray("POST"));
        // The local session is already gone here, yet the revocation must still carry its token.
        QCOMPARE(revoke.headers.value("authorization"), QByteArray("Bearer ") + kToken);
        QCOMPARE(revoke.headers.value("content-type"), QByteArray("application/json"));
        QTest::qWait(100);
        QCOMPARE(texts(messages), QStringList{QStringLiteral("已退出登录")});
        // The 404 to the revocation must neither add a notice nor replace this text.
        QCOMPARE(auth->lastError(), QStringLiteral("已退出登录"));
        QVERIFY(!auth->loggedIn());
        QString reason;
        QVERIFY(!auth->canConnect(&reason));
        QCOMPARE(reason, QStringLiteral("请先登录"));

        // Signed out: a manual refresh only asks to sign in, a validation sends nothing.
        m_http.clearRequests();
        auth->refreshSubscription();
        auth->validate();
        // This text comes from the manual refresh; the validation stays silent.
        QCOMPARE(texts(messages).last(), QStringLiteral("请先登录"));
        QTest::qWait(200);
        QVERIFY(requestsTo(QStringLiteral("/api/subscribe")).isEmpty());
        QVERIFY(requestsTo(QStringLiteral("/api/auth/validate")).isEmpty());

        // The next request of a signed-out client carries no Authorization header.
        route(QStringLiteral("/api/auth/register"), 200, R"({"success":true})");
        auth->registerUser(QStringLiteral("x"), QStringLiteral("y"), QString());
        QTRY_COMPARE(requestsTo(QStringLiteral("/api/auth/register")).size(), 1);
        QVERIFY(!requestsTo(QStringLiteral("/api/auth/register"))[0].headers.contains("authorization"));
    }

    void expireText_data()
    {
        // Values starting with NOW are placeholders, not JSON; expireText() replaces them with a
        // real time before building the reply.
        QTest::addColumn<QByteArray>("expire"); // JSON value
        QTest::addColumn<QString>("expected");  // with %1 for the formatted local date
        QTest::addColumn<qint64>("offset");     // seconds from now used for %1
        QTest::newRow("one second ago") << QByteArray("NOW-1") << QStringLiteral("已过期 %1") << qint64(-1);
        QTest::newRow("one hour ahead") << QByteArray("NOW+3600") << QStringLiteral("%1") << qint64(3600);
        QTest::newRow("zero") << QByteArray("0") << QStringLiteral("无有效期") << qint64(0);
        QTest::newRow("not a number") << QByteArray("\"soon\"") << QStringLiteral("无有效期") << qint64(0);
        QTest::newRow("object") << QByteArray("{}") << QStringLiteral("无有效期") << qint64(0);
    }
    void expireText()
    {
        QFETCH(QByteArray, expire);
        QFETCH(QString, expected);
        QFETCH(qint64, offset);
        // The time is taken when the row runs, because the table is filled before that and its
        // times would be older.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const qint64 when = now + offset;
        // The digits after NOW are not parsed; the number comes from the offset column. For NOW-1
        // the offset is -1, which gives the current second minus one.
        if (expire.startsWith("NOW"))
            expire = QByteArray::number(when);
        auto auth = makeAuth();
        route(QStringLiteral("/api/auth/login"), 200,
              R"({"success":true,"token":"tok-SECRET-e","plan":{"name":"P","expire_time":)" + expire + "}}");
        auth->login(QStringLiteral("a"), QStringLiteral("b"));
        QTRY_VERIFY(auth->loggedIn());
        if (expected.contains(QStringLiteral("%1"))) {
            const QDateTime local = QDateTime::fromSecsSinceEpoch(when).toLocalTime();
            // An expired plan shows only the day, a valid one also hours and minutes. The date is
            // computed in local time, so the expectation holds in any time zone.
            expected = expected.arg(local.toString(offset < 0 ? QStringLiteral("yyyy-MM-dd") : QStringLiteral("yyyy-MM-dd HH:mm")));
        }
        QCOMPARE(auth->expireText(), expected);
    }

    // ---- subscription ----

    void subscriptionNotices_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("manual");
        QTest::addColumn<QString>("notice"); // empty: none
        QTest::addColumn<int>("nodes");      // -1: no subscriptionReady
        const QByteArray two = R"({"success":true,"nodes":[{"id":"a"},{"id":"b"}]})";
        QTest::newRow("manual ok") << 200 << two << true << "已更新 2 个节点" << 2;
        QTest::newRow("silent ok") << 200 << two << false << QString() << 2;
        QTest::newRow("manual empty") << 200 << QByteArray(R"({"success":true,"nodes":[]})") << true << "已更新 0 个节点" << 0;
        // A nodes value that is not an array counts as an empty list and is still delivered.
        QTest::newRow("manual nodes not array") << 200 << QByteArray(R"({"success":true,"nodes":{}})") << true << "已更新 0 个节点" << 0;
        // An unsuccessful 200 gives no notice, not even the service's message, and no node list.
        QTest::newRow("manual 200 false") << 200 << QByteArray(R"({"success":false,"message":"x"})") << true << QString() << -1;
        // A 403 is announced even when the fetch was silent; the 500 rows show that other errors
        // are announced only after a manual refresh.
        QTest::newRow("silent 403") << 403 << QByteArray(R"({"detail":"no"})") << false << "订阅已到期或无权限" << -1;
        QTest::newRow("manual 403") << 403 << QByteArray() << true << "订阅已到期或无权限" << -1;
        QTest::newRow("silent 500") << 500 << QByteArray("<html></html>") << false << QString() << -1;
        QTest::newRow("manual 500") << 500 << QByteArray("<html></html>") << true << "获取订阅失败 (HTTP 500)" << -1;
        // A 401 here leaves the session standing, in contrast to a 401 from validation.
        QTest::newRow("manual 401 stays in") << 401 << QByteArray() << true << "获取订阅失败 (HTTP 401)" << -1;
    }
    void subscriptionNotices()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, manual);
        QFETCH(QString, notice);
        QFETCH(int, nodes);
        auto auth = makeAuth();
        QVERIFY(signIn(*auth));
        route(QStringLiteral("/api/subscribe"), status, body);
        // The silent rows go through validate(), which has to succeed before it fetches the nodes.
        route(QStringLiteral("/api/auth/validate"), 200, R"({"success":true,"plan":{"name":"P"}})");
        QSignalSpy messages(auth.get(), &AuthManager::message);
        QSignalSpy ready(auth.get(), &AuthManager::subscriptionReady);
        // Created after signIn(), so the subscription fetched during the sign-in does not satisfy
        // the wait below.
        QSignalSpy served(&m_http, &LocalHttpServer::requestServed);
        if (manual)
            auth->refreshSubscription();
        else
            auth->validate(); // a successful validation fetches the nodes silently
        QTRY_VERIFY(served.contains(QVariantList{QByteArray("/api/subscribe")}));
        // The server has answered at this point, but the client may not have handled the reply
        // yet; several rows expect no signal that could be waited for.
        QTest::qWait(200);
        QCOMPARE(texts(messages), notice.isEmpty() ? QStringList() : QStringList{notice});
        QCOMPARE(ready.size(), nodes < 0 ? 0 : 1);
        if (nodes >= 0)
            QCOMPARE(ready[0][0].toJsonArray().size(), nodes);
        if (status == 403)
            QCOMPARE(auth->lastError(), notice);
        QVERIFY(auth->loggedIn());
    }

    // ---- cached state without a secret service ----

    void sessionNotKeptWithoutSecretService()
    {
        {
            // The inner scope destroys this client before the second one is built, which imitates
            // a restart on the same state file.
            auto auth = makeAuth();
            QVERIFY(signIn(*auth));
            QVERIFY(LogCapture::contains(QStringLiteral("[TokenStore]")));
            // Searches the whole file, so the token would be found under any key.
            const QByteArray file = readFile(AuthManager::authFilePath());
            QVERIFY(!file.contains(kToken));
            QSettings ini(AuthManager::authFilePath(), QSettings::IniFormat);
            QCOMPARE(ini.value("auth/token").toString(), QString());
            QCOMPARE(ini.value("auth/name").toString(), QStringLiteral("Alice"));
            // Readable and writable for the owner alone. Qt reports the User flags beside the
            // Owner flags when the current user owns the file.
            QCOMPARE(QFile::permissions(AuthManager::authFilePath()),
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
        }
        auto restarted = makeAuth();
        QVERIFY(!restarted->loggedIn());
        QCOMPARE(restarted->token(), QString());
    }

    void plainTokenFromOlderFileIsRemoved()
    {
        {
            QDir().mkpath(dataDir());
            // The scope matters: the destructor of QSettings writes the file, which must exist
            // before its permissions are changed and the client reads it.
            QSettings old(AuthManager::authFilePath(), QSettings::IniFormat);
            old.setValue("auth/token", "tok-SECRET-legacy");
            old.setValue("auth/name", "bob");
            old.setValue("auth/guest", false);
        }
        // Readable for group and others, so the check below can show that the client narrows the
        // permissions.
        QFile::setPermissions(AuthManager::authFilePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                  | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        auto auth = makeAuth();
        // Used for this run...
        QVERIFY(auth->loggedIn());
        QCOMPARE(auth->userName(), QStringLiteral("bob"));
        QTRY_COMPARE(requestsTo(QStringLiteral("/api/auth/validate")).size(), 1);
        QCOMPARE(requestsTo(QStringLiteral("/api/auth/validate"))[0].headers.value("authorization"),
                 QByteArray("Bearer tok-SECRET-legacy"));
        // ...and gone from the file at once, which is now the owner's alone.
        QVERIFY(!readFile(AuthManager::authFilePath()).contains("tok-SECRET-legacy"));
        // Masks out the two read bits that were set above; an empty result means both are gone.
        QCOMPARE(QFile::permissions(AuthManager::authFilePath()) & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());
        QVERIFY(LogCapture::contains(QStringLiteral("[TokenStore]")));
    }

    void stateFileRoundTrip()
    {
        // Commas, semicolons, quotes, backslashes, equals signs and brackets have a meaning in INI
        // files or need escaping there, and must survive a write and a read.
        const QString name = QStringLiteral(R"(a,b; "c" \ d=e 游客 [x])");
        // QSettings marks typed values with a leading @, so a text that starts with one needs
        // escaping.
        const QString email = QStringLiteral("@odd, ;x");
        {
            auto auth = makeAuth();
            // Built from objects and not as a raw string, so that quotes and backslashes are
            // escaped correctly in the JSON.
            const QJsonObject reply{{"success", true}, {"token", "tok-SECRET-rt"},
                                    {"user", QJsonObject{{"name", name}, {"email", email}}},
                                    {"plan", QJsonObject{{"name", " 月付, 试用 "}, {"expire_time", 1700000000}}}};
            route(QStringLiteral("/api/auth/login"), 200, QJsonDocument(reply).toJson(QJsonDocument::Compact));
            auth->login(QStringLiteral("a"), QStringLiteral("b"));
            QTRY_VERIFY(auth->loggedIn());
        }
        QSettings ini(AuthManager::authFilePath(), QSettings::IniFormat);
        QCOMPARE(ini.status(), QSettings::NoError);
        QCOMPARE(ini.value("auth/name").toString(), name);
        QCOMPARE(ini.value("auth/email").toString(), email);
        // The blanks at both ends must survive; an INI value written without quotes would lose
        // them.
        QCOMPARE(ini.value("auth/plan").toString(), QStringLiteral(" 月付, 试用 "));
        QCOMPARE(ini.value("auth/expire").toLongLong(), qint64(1700000000));
        QCOMPARE(ini.value("auth/guest").toBool(), false);
        // The token is not kept, but the account details are still restored from the file.
        auto restarted = makeAuth();
        QCOMPARE(restarted->userName(), name);
        QCOMPARE(restarted->userEmail(), email);
        QCOMPARE(restarted->expireTime(), qint64(1700000000));
    }

    void unreadableStateFileMeansSignedOut()
    {
        // The length is passed explicitly because the first byte is NUL; without it the text would
        // end there and the file would be empty. The 14 counts that byte too.
        writeFile(AuthManager::authFilePath(), QByteArray("\x00\xff garbage [[[", 14));
        auto auth = makeAuth();
        QVERIFY(!auth->loggedIn());
    }

    // ---- device id ----

    void deviceId_data()
    {
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("expected");
        // Pinned: the id must never change for a given machine.
        QTest::newRow("guid") << "4c4c4544-0042-3510-8052-b4c04f4b4e32" << "pc1" << "alice"
                              << "8fa82deac99b41df3e4d04863796263e";
        // With a machine id, host and user have no influence, so renaming the computer or changing
        // the account keeps the id.
        QTest::newRow("same guid, other host and user") << "4c4c4544-0042-3510-8052-b4c04f4b4e32" << "pc2" << "bob"
                                                        << "8fa82deac99b41df3e4d04863796263e";
        QTest::newRow("no guid") << "" << "pc1" << "alice" << "";
    }
    void deviceId()
    {
        QFETCH(QString, machine);
        QFETCH(QString, host);
        QFETCH(QString, user);
        QFETCH(QString, expected);
        QCOMPARE(DeviceIdentity::suffix().size(), 20);
        QVERIFY(DeviceIdentity::suffix().startsWith(QLatin1Char('|')));
        const QString id = DeviceIdentity::compute(machine, host, user);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(id).hasMatch());
        // The pinned ids hold only for this suffix; with another one, just the format is checked
        // for them.
        if (!expected.isEmpty() && DeviceIdentity::suffix() == QStringLiteral("|lantu-device-id-v01"))
            QCOMPARE(id, expected);
        // Without a machine id the host and the user decide, so a change of either must change the
        // id. The last check keeps this case apart from a machine whose id happens to read
        // "host|user".
        if (machine.isEmpty()) {
            QCOMPARE(id, DeviceIdentity::compute(QString(), host, user));
            QVERIFY(id != DeviceIdentity::compute(QString(), host + "x", user));
            QVERIFY(id != DeviceIdentity::compute(QString(), host, user + "x"));
            QVERIFY(id != DeviceIdentity::compute(host + "|" + user, host, user));
        }
    }

    void deviceIdOfThisMachine()
    {
        // Recomputes the id from the system's values, with the machine id trimmed, so a line end
        // in it does not change the result.
        const QString machine = QString::fromUtf8(QSysInfo::machineUniqueId()).trimmed();
        QString expected = DeviceIdentity::compute(machine, QSysInfo::machineHostName(), qEnvironmentVariable("USER"));
        QCOMPARE(DeviceIdentity::deviceId(), expected);
        auto auth = makeAuth();
        QCOMPARE(auth->deviceId(), expected);
    }

    // ---- session watcher ----

    void watcherUrl_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("path");
        // The scheme is matched without regard to case, https becoming wss and http becoming ws.
        // QUrl reports the host in lower case.
        QTest::newRow("capital secure") << "HTTPS://Svc.Example.com:8443" << "wss" << "svc.example.com" << 8443 << "/api/ws/session";
        QTest::newRow("plain") << "http://127.0.0.1:8899" << "ws" << "127.0.0.1" << 8899 << "/api/ws/session";
        // A base without a port keeps none, which QUrl reports as -1; its path goes in front of
        // the endpoint.
        QTest::newRow("mixed case, path") << "Http://h.example/prefix" << "ws" << "h.example" << -1 << "/prefix/api/ws/session";
    }
    void watcherUrl()
    {
        QFETCH(QString, base);
        QFETCH(QString, scheme);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, path);
        // Holds characters that would split or alter a query if left unencoded, such as &, =, +
        // and %. Decoding must give back exactly this text.
        const QString token = QStringLiteral("a+b&c=d/é %");
        const QUrl url = SessionWatcher::sessionUrl(base, token);
        QCOMPARE(url.scheme(), scheme);
        QCOMPARE(url.host(), host);
        QCOMPARE(url.port(), port);
        QCOMPARE(url.path(), path);
        QCOMPARE(QUrlQuery(url).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded), token);
    }

    void watcherBackoff()
    {
        const quint16 port = closedPort();
        SessionWatcher watcher;
        auto *timer = watcher.findChild<QTimer *>(QStringLiteral("retryTimer"));
        QVERIFY(timer);
        watcher.start(QStringLiteral("http://127.0.0.1:%1").arg(port), QString::fromLatin1(kToken));
        // Matches the whole line, so it also shows that the address is logged without its token.
        QVERIFY(LogCapture::lines().contains(QStringLiteral("[SessionWatcher] connecting ws://127.0.0.1:%1/api/ws/session").arg(port)));
        // Each failed attempt schedules the next one; fire it early instead of waiting.
        QList<int> delays;
        for (int i = 0; i < 7; ++i) {
            // The early start below sets the interval to 0, so a positive interval proves that the
            // watcher itself has scheduled a new attempt.
            QTRY_VERIFY(timer->isActive() && timer->interval() > 0);
            delays << timer->interval();
            timer->start(0);
        }
        // The delay doubles after each failure: 16000 would be followed by 32000, but is capped at
        // 30000 and stays there.
        QCOMPARE(delays, (QList<int>{1000, 2000, 4000, 8000, 16000, 30000, 30000}));
        QVERIFY(LogCapture::contains(QStringLiteral("[SessionWatcher] socket error:")));

        // The service comes back but closes each connection at once: that is no
        // recovery, and the delay stays where it was.
        QTRY_VERIFY(timer->isActive() && timer->interval() > 0);
        QWebSocketServer server(QStringLiteral("t"), QWebSocketServer::NonSecureMode);
        // Listens on the very port the watcher has been trying, so its next attempt succeeds.
        QVERIFY(server.listen(QHostAddress::LocalHost, port));
        // Becomes null when the socket is deleted, so later checks do not touch a dangling
        // pointer.
        QPointer<QWebSocket> peer;
        connect(&server, &QWebSocketServer::newConnection, this, [&] { peer = server.nextPendingConnection(); });
        for (int i = 0; i < 3; ++i) {
            peer = nullptr;
            timer->start(0);
            QTRY_VERIFY(peer);
            QTRY_VERIFY(LogCapture::lines().contains(QStringLiteral("[SessionWatcher] connected")));
            QCOMPARE(QUrlQuery(peer->requestUrl()).queryItemValue(QStringLiteral("token")), QString::fromLatin1(kToken));
            peer->close();
            QTRY_VERIFY(timer->isActive() && timer->interval() > 0);
            QCOMPARE(timer->interval(), 30000);
        }

        // A connection that stayed up long enough starts the delays over at 1 s.
        watcher.setStableAfter(300);
        peer = nullptr;
        timer->start(0);
        QTRY_VERIFY(peer);
        // Outlasts the 300 ms set above, so this connection counts as stable.
        QTest::qWait(400);
        peer->close();
        QTRY_VERIFY(timer->isActive() && timer->interval() > 0);
        QCOMPARE(timer->interval(), 1000);
        // The retry now pending uses 1000, and backoff() already holds the doubled delay for the
        // one after it.
        QCOMPARE(watcher.backoff(), 2000);

        // Stopped: a dropped connection schedules nothing.
        timer->start(0);
        QTRY_VERIFY(peer && peer->state() == QAbstractSocket::ConnectedState);
        watcher.stop();
        QVERIFY(!timer->isActive());
        // A deleted socket counts as closed too.
        QTRY_VERIFY(!peer || peer->state() != QAbstractSocket::ConnectedState);
        QTest::qWait(300);
        QVERIFY(!timer->isActive());
    }

    void watcherRestartsCleanly()
    {
        QWebSocketServer first(QStringLiteral("a"), QWebSocketServer::NonSecureMode);
        QWebSocketServer second(QStringLiteral("b"), QWebSocketServer::NonSecureMode);
        QVERIFY(first.listen(QHostAddress::LocalHost, 0));
        QVERIFY(second.listen(QHostAddress::LocalHost, 0));
        QList<QWebSocket *> firstPeers, secondPeers;
        connect(&first, &QWebSocketServer::newConnection, this, [&] { firstPeers << first.nextPendingConnection(); });
        connect(&second, &QWebSocketServer::newConnection, this, [&] { secondPeers << second.nextPendingConnection(); });
        SessionWatcher watcher;
        auto *timer = watcher.findChild<QTimer *>(QStringLiteral("retryTimer"));
        watcher.start(QStringLiteral("http://127.0.0.1:%1").arg(first.serverPort()), QStringLiteral("t1"));
        QTRY_COMPARE(firstPeers.size(), 1);
        // The first connection must be fully up, so that the restart really replaces a live one.
        QTRY_VERIFY(LogCapture::lines().contains(QStringLiteral("[SessionWatcher] connected")));
        // Started again without a stop() in between; the watcher has to drop the old connection
        // itself.
        watcher.start(QStringLiteral("http://127.0.0.1:%1").arg(second.serverPort()), QStringLiteral("t2"));
        QTRY_COMPARE(secondPeers.size(), 1);
        QCOMPARE(QUrlQuery(secondPeers[0]->requestUrl()).queryItemValue(QStringLiteral("token")), QStringLiteral("t2"));
        QTRY_VERIFY(firstPeers[0]->state() != QAbstractSocket::ConnectedState);
        // The old connection's end must not schedule a reconnect.
        QTest::qWait(1500);
        // The wait exceeds the first delay of 1000 ms, so a retry scheduled by mistake would have
        // run and shown up in the connection counts below.
        QVERIFY(!timer->isActive());
        QCOMPARE(firstPeers.size(), 1);
        QCOMPARE(secondPeers.size(), 1);
        QCOMPARE(secondPeers[0]->state(), QAbstractSocket::ConnectedState);
        // Still the initial value: closing the old connection was not counted as a failure.
        QCOMPARE(watcher.backoff(), 1000);
    }

    void watcherKick_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("reason"); // empty: ignored
        // Shown when the reason is missing or empty, so the user always gets an explanation.
        const QString fallback = QStringLiteral("登录状态已失效，请重新登录");
        QTest::newRow("with reason") << R"({"type":"kicked","reason":"您的账号已在其他设备登录"})" << "您的账号已在其他设备登录";
        QTest::newRow("no reason") << R"({"type":"kicked"})" << fallback;
        QTest::newRow("empty reason") << R"({"type":"kicked","reason":""})" << fallback;
        // The type is compared with regard to case, so this frame is ignored.
        QTest::newRow("capitalised type") << R"({"type":"Kicked","reason":"x"})" << QString();
        QTest::newRow("other type") << R"({"type":"ping"})" << QString();
        QTest::newRow("not json") << "kicked" << QString();
    }
    void watcherKick()
    {
        QFETCH(QString, frame);
        QFETCH(QString, reason);
        QWebSocketServer server(QStringLiteral("t"), QWebSocketServer::NonSecureMode);
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        int connections = 0;
        QPointer<QWebSocket> peer;
        connect(&server, &QWebSocketServer::newConnection, this, [&] {
            ++connections;
            peer = server.nextPendingConnection();
        });
        SessionWatcher watcher;
        QSignalSpy kicked(&watcher, &SessionWatcher::kicked);
        watcher.start(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()), QString::fromLatin1(kToken));
        QTRY_VERIFY(peer);
        QCOMPARE(peer->requestUrl().path(), QStringLiteral("/api/ws/session"));
        peer->sendTextMessage(frame);
        auto *timer = watcher.findChild<QTimer *>(QStringLiteral("retryTimer"));
        if (reason.isEmpty()) {
            // An ignored frame causes no signal to wait for, so a fixed pause has to do.
            QTest::qWait(300);
            QCOMPARE(kicked.size(), 0);
            QCOMPARE(peer->state(), QAbstractSocket::ConnectedState);
        } else {
            QTRY_COMPARE(kicked.size(), 1);
            QCOMPARE(kicked[0][0].toString(), reason);
            QTRY_VERIFY(!peer || peer->state() != QAbstractSocket::ConnectedState);
            QTest::qWait(300);
            QVERIFY(!timer->isActive()); // stays stopped after a kick
            // A kick is final for this watcher: reconnecting with the same token would count as a
            // second connection here.
            QCOMPARE(connections, 1);
        }
    }
};

// The bus address is replaced before any client exists, which leads to the [TokenStore] log lines
// the tests look for. The result of qExec becomes the exit code, so a failing test makes the
// process report failure.
int main(int argc, char **argv)
{
    // No secret service for this suite: the session must not be kept.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lantu-test-bus");
    // Needed before the tests run: sockets and timers depend on its event handling, and dataDir()
    // on its application path.
    QCoreApplication app(argc, argv);
    TstAccount test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_account.moc"
