// The account client against the real lantu-service on a loopback port:
// register, sign in, validate, subscribe; a second sign-in elsewhere kicks the
// first client; guests per device.

#include "account/authmanager.h"
#include "catalogue/servermodel.h"
#include "logcapture.h"
#include "referenceservice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>

namespace {

// The service gets this list through --nodes, and the client must hand back the same list. It has
// two entries, and the checks for two more servers in the model, for "已更新 2 个节点" and for a guest
// list of size 2 all rest on that number, so they change together.
const QByteArray kNodes = R"([
  {"id":"svc-hk-1","name":"香港 01","protocol":"vmess","host":"127.0.0.1","port":20001,
   "uuid":"0b6f4f0e-5c1a-4c39-9f55-7b5d1f7d8a01","security":"auto","network":"tcp"},
  {"id":"svc-jp-1","name":"日本 01","protocol":"trojan","host":"127.0.0.1","port":20002,
   "password":"pw-node","tls":true,"serverName":"localhost","insecure":true}
])";

// Builds "u" plus the first 12 hex digits of a fresh UUID, 13 characters in all. Id128 leaves out
// braces and dashes, so the 12 characters are all digits of the id. Accounts from earlier tests
// stay registered while the service runs, so a fixed name would be refused the second time.
QString uniqueAccount()
{
    return QStringLiteral("u") + QUuid::createUuid().toString(QUuid::Id128).left(12);
}

// One raw JSON POST, the way another machine would sign in.
QJsonObject post(const QString &url, const QJsonObject &body, int *status = nullptr)
{
    // A separate access manager shares no cookies or connections with the AuthManager under test.
    // It must outlive the reply, which is deleted before the function returns.
    QNetworkAccessManager nam;
    QNetworkRequest req{QUrl(url)};
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply *reply = nam.post(req, QJsonDocument(body).toJson(QJsonDocument::Compact));
    QSignalSpy done(reply, &QNetworkReply::finished);
    done.wait(10000);
    // Without an HTTP answer the attribute is an invalid QVariant, so status becomes 0. A body
    // that is not a JSON object gives an empty object, and a check on its "success" then fails in
    // the calling test.
    if (status)
        *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QJsonObject obj = QJsonDocument::fromJson(reply->readAll()).object();
    delete reply;
    return obj;
}

} // namespace

class TstAccountService : public QObject
{
    Q_OBJECT

private:
    // Declared before the service, so it is destroyed after it and the data directory outlasts the
    // process using it.
    QTemporaryDir m_dir;
    ReferenceService m_service;
    // Filled in by initTestCase() once the service has started; makeAuth() and the raw post()
    // calls build their addresses from it.
    QString m_base;

    std::unique_ptr<AuthManager> makeAuth()
    {
        // Set before the constructor runs, so the test service's address is in place from the
        // client's first moment.
        qputenv("TARN_API_BASE", m_base.toUtf8());
        return std::make_unique<AuthManager>();
    }
    // Registers a fresh account and signs in with it; returns the account name.
    QString registerAndSignIn(AuthManager &auth)
    {
        const QString account = uniqueAccount();
        // The spy exists before the request goes out, so the signal cannot slip past it. Sign-in
        // waits for this signal because the account has to exist first.
        QSignalSpy registered(&auth, &AuthManager::registerSucceeded);
        auth.registerUser(account, QStringLiteral("passw0rd-42"), account + QStringLiteral("@example.com"));
        if (!registered.wait(10000))
            return {};
        auth.login(account, QStringLiteral("passw0rd-42"));
        // Returns as soon as loggedIn() turns true. The node list may still be on its way then, so
        // tests that need it wait for subscriptionReady themselves. An empty return value means
        // that either step timed out.
        if (!QTest::qWaitFor([&] { return auth.loggedIn(); }, 10000))
            return {};
        return account;
    }

private slots:
    void initTestCase()
    {
        // A skip in initTestCase() skips all the tests of the class, so a build without the
        // service does not count as a failure.
        if (!ReferenceService::isBuilt())
            QSKIP(qUtf8Printable(QStringLiteral("lantu-service not built (%1 is missing)").arg(ReferenceService::binary())));
        QVERIFY(m_dir.isValid());
        LogCapture::install();
        QDir().mkpath(QCoreApplication::applicationDirPath() + QStringLiteral("/data"));
        // A session file left by an earlier run would otherwise be there when the first client is
        // built.
        QFile::remove(AuthManager::authFilePath());

        // The operator's plans, read from the data directory by default.
        QDir().mkpath(m_dir.filePath(QStringLiteral("data")));
        QFile plans(m_dir.filePath(QStringLiteral("data/plans.json")));
        QVERIFY(plans.open(QIODevice::WriteOnly));
        plans.write(R"([{"name":"月卡","days":30,"price":"¥25"},{"name":"年卡","days":365,"price":"¥240"}])");
        // Closing flushes the plans to disk before the service starts on this directory;
        // plansAreListed() expects these two entries in this order.
        plans.close();

        QFile nodes(m_dir.filePath(QStringLiteral("nodes.json")));
        QVERIFY(nodes.open(QIODevice::WriteOnly));
        nodes.write(kNodes);
        nodes.close();

        // The node file lies outside the data directory and is named on the command line. If the
        // start fails, the service's own log becomes the failure text.
        QVERIFY2(m_service.start(m_dir.filePath(QStringLiteral("data")), {QStringLiteral("--nodes"), nodes.fileName()}),
                 m_service.log().constData());
        m_base = m_service.baseUrl();
    }

    void cleanupTestCase()
    {
        m_service.stop();
    }

    // Runs after each test function, so a leak fails the test that has just logged it. The
    // sign-ins that should succeed share one password, which lets a single search cover them.
    void cleanup()
    {
        QVERIFY(!LogCapture::contains(QStringLiteral("passw0rd-42")));
        // Service tokens are long random strings; none may show up in a log line.
        for (const QString &line : LogCapture::lines())
            QVERIFY2(!line.contains(QStringLiteral("token=")), qUtf8Printable(line));
    }

    void registerSignInValidateSubscribe()
    {
        auto auth = makeAuth();
        // Both spies are set up before registration, so they record the notices and the first node
        // list, which may arrive while registerAndSignIn() is still waiting.
        QSignalSpy messages(auth.get(), &AuthManager::message);
        QSignalSpy nodes(auth.get(), &AuthManager::subscriptionReady);
        const QString account = registerAndSignIn(*auth);
        QVERIFY(!account.isEmpty());
        // A spy stores each emission as a list of its arguments, so a one-argument message is
        // matched by a one-element list.
        QVERIFY(messages.contains(QVariantList{QStringLiteral("注册成功，请登录")}));
        QVERIFY(messages.contains(QVariantList{QStringLiteral("登录成功")}));
        QVERIFY(!auth->guest());
        // The address was given only at registration, so the client must have kept it or got it
        // back from the service.
        QCOMPARE(auth->userEmail(), account + QStringLiteral("@example.com"));
        QVERIFY(!auth->planName().isEmpty());
        // Both sides are seconds since the epoch; a value in milliseconds would pass here as well,
        // but an unset 0 would not.
        QVERIFY(auth->expireTime() > QDateTime::currentSecsSinceEpoch());
        QVERIFY(!auth->token().isEmpty());

        QTRY_VERIFY_WITH_TIMEOUT(nodes.size() >= 1, 10000);
        QJsonArray got = nodes.last().at(0).toJsonArray();
        // Comparing parsed arrays ignores white space and key order, while the order of the nodes
        // still counts.
        QCOMPARE(got, QJsonDocument::fromJson(kNodes).array());

        // The list itself does not change between fetches, so a higher signal count is the
        // evidence of a new one.
        const int fetched = nodes.size();
        auth->validate();
        QTRY_VERIFY_WITH_TIMEOUT(nodes.size() > fetched, 10000); // a good validation fetches the nodes again
        QVERIFY(auth->loggedIn());

        auth->refreshSubscription();
        QTRY_VERIFY_WITH_TIMEOUT(messages.contains(QVariantList{QStringLiteral("已更新 2 个节点")}), 10000);

        // The same account again is refused with the service's own text.
        QSignalSpy failed(auth.get(), &AuthManager::loginFailed);
        // A refused registration is reported through loginFailed too; the client has no separate
        // signal for it in this test.
        auth->registerUser(account, QStringLiteral("passw0rd-42"), QString());
        QVERIFY(failed.wait(10000));
        QVERIFY(!failed[0][0].toString().isEmpty());
        // A text with "HTTP" in it would point to a bare transport status instead of the service's
        // own words.
        QVERIFY(!failed[0][0].toString().contains(QStringLiteral("HTTP")));
        auth->logout();
    }

    void wrongPassword()
    {
        auto auth = makeAuth();
        const QString account = registerAndSignIn(*auth);
        QVERIFY(!account.isEmpty());
        // Signing out first makes the last check meaningful: loggedIn() can be true at the end
        // only if the wrong password was accepted.
        auth->logout();
        QSignalSpy failed(auth.get(), &AuthManager::loginFailed);
        auth->login(account, QStringLiteral("wrong-pass-1"));
        QVERIFY(failed.wait(10000));
        QCOMPARE(failed[0][0].toString(), QStringLiteral("账号或密码错误"));
        QVERIFY(!auth->loggedIn());
    }

    void signInElsewhereKicksThisClient()
    {
        auto auth = makeAuth();
        // The model is declared after the client and is the context of both connections, so it
        // goes first and takes them with it; no later signal can reach a dead model.
        ServerModel model;
        // As start-up wires them.
        connect(auth.get(), &AuthManager::subscriptionReady, &model, [&](const QJsonArray &nodes) {
            // The model imports text, so the array is turned back into compact JSON.
            model.importSubscription(QString::fromUtf8(QJsonDocument(nodes).toJson(QJsonDocument::Compact)));
        });
        connect(auth.get(), &AuthManager::loggedOut, &model, &ServerModel::clearSubscriptionServers);
        const int before = model.count();

        // Earlier tests sign in as well, and their "[SessionWatcher] connected" lines would
        // satisfy the wait below before this client is connected.
        LogCapture::clear();
        const QString account = registerAndSignIn(*auth);
        QVERIFY(!account.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(model.count(), before + 2, 10000);
        // The watcher has to be connected before the other sign-in happens, since that is the
        // event it should hear about.
        QTRY_VERIFY_WITH_TIMEOUT(LogCapture::lines().contains(QStringLiteral("[SessionWatcher] connected")), 10000);

        // Created after the sign-in has settled, so its own notices are not counted and messages
        // can be expected to stay empty.
        QSignalSpy out(auth.get(), &AuthManager::loggedOut);
        QSignalSpy messages(auth.get(), &AuthManager::message);
        int status = 0;
        const QJsonObject other = post(m_base + QStringLiteral("/api/auth/login"),
                                       {{"account", account}, {"password", "passw0rd-42"},
                                        {"device_id", QStringLiteral("0123456789abcdef0123456789abcdef")}},
                                       &status);
        QCOMPARE(status, 200);
        QVERIFY(other.value("success").toBool());

        QTRY_COMPARE_WITH_TIMEOUT(out.size(), 1, 10000);
        QVERIFY(!auth->loggedIn());
        QCOMPARE(auth->token(), QString());
        QVERIFY(messages.isEmpty()); // the sign-in screen just comes back
        // The two nodes are gone again: the count went from before to before + 2 and back, through
        // clearSubscriptionServers().
        QCOMPARE(model.count(), before);
    }

    void guestPerDevice()
    {
        auto auth = makeAuth();
        QSignalSpy messages(auth.get(), &AuthManager::message);
        QSignalSpy nodes(auth.get(), &AuthManager::subscriptionReady);
        auth->guestLogin();
        QTRY_VERIFY_WITH_TIMEOUT(auth->loggedIn(), 10000);
        QVERIFY(auth->guest());
        QCOMPARE(auth->userName(), QStringLiteral("游客"));
        QVERIFY(messages.contains(QVariantList{QStringLiteral("已进入游客体验")}));
        QTRY_VERIFY_WITH_TIMEOUT(nodes.size() >= 1, 10000);
        QCOMPARE(nodes.last().at(0).toJsonArray().size(), 2);

        // The same device signs in as a guest once more (another window, a
        // reinstall): the service answers, and this session is not ended by it.
        const QJsonObject again = post(m_base + QStringLiteral("/api/auth/guest"), {{"device_id", auth->deviceId()}});
        QVERIFY(again.value("success").toBool());
        QVERIFY(again.value("guest").toBool());

        // Validating after the second guest sign-in shows that the first session still holds; an
        // ended one would bring no new node list and would clear loggedIn().
        const int fetched = nodes.size();
        auth->validate();
        QTRY_VERIFY_WITH_TIMEOUT(nodes.size() > fetched, 10000);
        QVERIFY(auth->loggedIn());
        auth->logout();
    }

    // A message goes to the service, the operator answers it from the terminal, and
    // the next fetch shows the answer; signing out forgets the list.
    void supportMessagesRoundTrip()
    {
        auto auth = makeAuth();
        QVERIFY(!registerAndSignIn(*auth).isEmpty());
        QSignalSpy notices(auth.get(), &AuthManager::message);
        QSignalSpy listChanged(auth.get(), &AuthManager::messagesChanged);

        // Blank text is dropped on the spot: msgSending() stays false without the event loop
        // having run.
        auth->sendMessage(QStringLiteral("   "));
        QVERIFY(!auth->msgSending());
        auth->sendMessage(QStringLiteral("  节点连不上  "));
        // The flag is raised inside sendMessage() itself, so the next call already meets it and is
        // ignored. That is why the list holds one message afterwards and not two.
        QVERIFY(auth->msgSending());
        auth->sendMessage(QStringLiteral("second while the first is out"));
        QTRY_VERIFY_WITH_TIMEOUT(!auth->msgSending(), 10000);
        QCOMPARE(auth->messages().size(), 1);
        const QVariantMap sent = auth->messages().first().toMap();
        QCOMPARE(sent.value("content").toString(), QStringLiteral("节点连不上"));
        QCOMPARE(sent.value("reply").toString(), QString());
        QVERIFY(notices.contains(QVariantList{QStringLiteral("留言已提交，客服会尽快回复")}));

        // too long for the service: refused before it is sent
        auth->sendMessage(QString(501, QLatin1Char('x')));
        // 501 characters is one over the limit of 500, the smallest length that must be refused.
        QVERIFY(!auth->msgSending());
        QVERIFY(notices.contains(QVariantList{QStringLiteral("留言最多 500 字")}));

        QProcess op;
        // The service's own executable is run a second time as a command on the same data
        // directory, while the server is still up. The id comes from the client's copy of the
        // message, so it must match what the service stored.
        op.start(ReferenceService::binary(), {QStringLiteral("messages"), QStringLiteral("--data"),
                                              m_dir.filePath(QStringLiteral("data")), QStringLiteral("--reply"),
                                              sent.value("id").toString(), QStringLiteral("请刷新节点后重试")});
        QVERIFY(op.waitForFinished(15000));
        QVERIFY2(op.exitCode() == 0, op.readAllStandardError().constData());

        // The wait needs an emission that comes after the fetch, so the answer checked next cannot
        // be an older state of the list.
        listChanged.clear();
        auth->fetchMessages();
        QVERIFY(listChanged.wait(10000));
        QCOMPARE(auth->messages().first().toMap().value("reply").toString(), QStringLiteral("请刷新节点后重试"));

        auth->logout();
        QTRY_VERIFY_WITH_TIMEOUT(!auth->loggedIn(), 10000);
        QVERIFY(auth->messages().isEmpty());
    }

    // This suite runs without a secret service: the window is told once per run.
    void sessionNotKeptIsSaidOnce()
    {
        const QString notice = QStringLiteral("没有系统密钥服务，下次启动需重新登录");
        auto auth = makeAuth();
        QSignalSpy notices(auth.get(), &AuthManager::message);
        const QString account = registerAndSignIn(*auth);
        QVERIFY(!account.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(notices.contains(QVariantList{notice}), 8000);
        // after the sign-in notice, not in its place
        qsizetype signedIn = -1, told = -1;
        // Finds the position of both notices; -1 means not seen. With "登录成功" at 1 and the key
        // service notice at 2 the check holds, while the reverse order or a missing entry fails
        // it.
        for (qsizetype i = 0; i < notices.size(); ++i) {
            const QString text = notices.at(i).first().toString();
            if (text == QStringLiteral("登录成功"))
                signedIn = i;
            if (text == notice)
                told = i;
        }
        QVERIFY(signedIn >= 0 && told > signedIn);

        auth->logout();
        QTRY_VERIFY_WITH_TIMEOUT(!auth->loggedIn(), 10000);
        // Drops the first notice, so the last check sees only what the second sign-in brings.
        notices.clear();
        auth->login(account, QStringLiteral("passw0rd-42"));
        QTRY_VERIFY_WITH_TIMEOUT(auth->loggedIn(), 10000);
        // Absence can only be shown by waiting, so the notice is given 3.5 seconds in which it
        // might still appear.
        QTest::qWait(3500);
        QVERIFY(!notices.contains(QVariantList{notice}));
    }

    void plansAreListed()
    {
        auto auth = makeAuth();
        QSignalSpy changed(auth.get(), &AuthManager::plansChanged);
        // No sign-in comes before this, so the plans must be available to a client without a
        // session.
        auth->fetchPlans();
        QVERIFY(changed.wait(10000));
        const QVariantList plans = auth->plans();
        QCOMPARE(plans.size(), 2);
        const QVariantMap first = plans.first().toMap();
        QCOMPARE(first.value("name").toString(), QStringLiteral("月卡"));
        QCOMPARE(first.value("days").toInt(), 30);
        QCOMPARE(first.value("price").toString(), QStringLiteral("¥25"));
        QCOMPARE(plans.at(1).toMap().value("name").toString(), QStringLiteral("年卡"));
    }
};

int main(int argc, char **argv)
{
    // No secret service here: the session lives in memory only.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lantu-test-bus");
    // Created after the bus address is set, so nothing started by the application can pick up the
    // real session bus. The test object comes later and is destroyed while the application still
    // exists.
    QCoreApplication app(argc, argv);
    TstAccountService test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_account_service.moc"
