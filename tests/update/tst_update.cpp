// The self-updater against a local HTTP server: version comparison, relative
// addresses, download states and texts, digest checks, installer start.

#include "localhttpserver.h"
#include "update/updatemanager.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <openssl/evp.h>

namespace {

// The result is 64 lower-case hex digits; the upper-case test converts it itself.
QByteArray sha256Hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

// An Ed25519 key pair made for this run (OpenSSL), standing in for the
// operator's release key.
class SigningKey
{
public:
    // If key generation fails the pointer is null and publicKey() returns an empty array.
    SigningKey() { m_key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"); }
    ~SigningKey() { EVP_PKEY_free(m_key); }
    // The object owns the OpenSSL key. A copy would free the same key a second time, so copying is
    // ruled out.
    SigningKey(const SigningKey &) = delete;
    SigningKey &operator=(const SigningKey &) = delete;

    // Returns the raw 32 bytes of an Ed25519 public key, the form handed to setReleaseKey(), with
    // no PEM or DER wrapping.
    QByteArray publicKey() const
    {
        QByteArray raw(32, '\0');
        size_t len = size_t(raw.size());
        if (!m_key || EVP_PKEY_get_raw_public_key(m_key, reinterpret_cast<unsigned char *>(raw.data()), &len) != 1)
            return {};
        return raw;
    }

    // Ed25519 hashes the message itself, so no digest is named, and OpenSSL signs it in one call
    // rather than piece by piece. The signature is 64 bytes; a failure gives an empty array. The
    // context is freed on both outcomes, and freeing a null one does nothing.
    QByteArray sign(const QByteArray &message) const
    {
        QByteArray sig(64, '\0');
        size_t len = size_t(sig.size());
        EVP_MD_CTX *ctx = EVP_MD_CTX_new();
        const bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, m_key) == 1
            && EVP_DigestSign(ctx, reinterpret_cast<unsigned char *>(sig.data()), &len,
                              reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size()))
                == 1;
        EVP_MD_CTX_free(ctx);
        return ok ? sig : QByteArray();
    }

private:
    EVP_PKEY *m_key = nullptr;
};

// The key is made at the first call and shared from then on. init() gives its public half to the
// updater and the default Signing signs with it; a new key for each call would make every
// announcement fail verification.
const SigningKey &releaseKey()
{
    static const SigningKey key;
    return key;
}

// How an announcement is signed; the default is what the service sends.
struct Signing
{
    // Not owned, so the key must outlive the struct. The keys used in this suite are
    // function-local statics for that reason.
    const SigningKey *key = &releaseKey(); // nullptr: unsigned
    QString channel = QStringLiteral("release");
    // Added to the clock when the reply is built, so -1 gives a release that ran out a second ago.
    qint64 expiresIn = 3600;                // seconds from now
    // Null and empty differ here: only a null string falls back to the announced version.
    QString signedVersion;                  // when not null, signed in place of the announced one
    bool tamper = false;                    // change the text after signing
    qint64 size = 0;                        // the installer's size as signed; 0: not given
};

// Builds the service's reply in two layers. The plain members can be read directly; "release"
// holds a second JSON document as text, and "signature" is the base64 signature over exactly those
// bytes. Sending the signed part as a string keeps its bytes intact, whereas a nested object could
// be written out differently and no longer verify. A null sha256 leaves the digest out of both
// layers, and a null key leaves out "release" and "signature".
QByteArray versionReply(const QString &version, const QString &url, const QString &sha256,
                        const QString &notes = QStringLiteral("修复若干问题"), const Signing &signing = {})
{
    QJsonObject o;
    o.insert(QStringLiteral("version"), version);
    o.insert(QStringLiteral("url"), url);
    o.insert(QStringLiteral("notes"), notes);
    if (!sha256.isNull())
        o.insert(QStringLiteral("sha256"), sha256);
    if (signing.key) {
        // The signed file name is the last part of the address alone: "/files/setup.run" is signed
        // as "setup.run".
        QJsonObject meta{{"version", signing.signedVersion.isNull() ? version : signing.signedVersion},
                         {"channel", signing.channel},
                         {"file", QUrl(url).fileName()},
                         {"size", signing.size},
                         {"expires", QDateTime::currentSecsSinceEpoch() + signing.expiresIn}};
        if (!sha256.isNull())
            meta.insert(QStringLiteral("sha256"), sha256);
        QByteArray text = QJsonDocument(meta).toJson(QJsonDocument::Compact);
        // The order matters: the signature is taken over the untouched text, and tampering comes
        // afterwards. The replacement keeps the JSON well formed, so nothing but the signature
        // gives the change away at this point.
        const QByteArray sig = signing.key->sign(text);
        if (signing.tamper)
            text.replace("\"release\"", "\"relea5e\"");
        o.insert(QStringLiteral("release"), QString::fromUtf8(text));
        o.insert(QStringLiteral("signature"), QString::fromLatin1(sig.toBase64()));
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Compares the path without its query, so version checks are counted whichever channel they ask
// for.
int countRequests(const LocalHttpServer &server, const QString &path)
{
    int n = 0;
    for (const auto &r : server.requests())
        n += r.path() == path ? 1 : 0;
    return n;
}

} // namespace

// QFETCH and addColumn carry values in a QVariant, which needs the type registered. The macro has
// to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Signing)

class TestUpdate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void versionComparison_data();
    void versionComparison();
    void plainVersionText_data();
    void plainVersionText();
    void channelComparesWithCase();

    void sameVersionInteractiveNotice();
    void interactiveCheckAlwaysAnswers_data();
    void interactiveCheckAlwaysAnswers();
    void interactiveCheckDuringAutomaticOneAnswersOnce();
    void checkFailureTexts();
    void relativeAddressDownloadsAndVerifies();
    void downloadWithoutTotalSize();
    void downloadStopsAtAnnouncedSize_data();
    void downloadStopsAtAnnouncedSize();
    void downloadErrorTexts_data();
    void downloadErrorTexts();
    void wrongDigestDiscardsFile();
    void upperCaseDigestMatchesExistingFile();
    void hostileVersionRefused();
    void missingDigestRefused();
    void nonHttpAddressIgnored();
    void interactiveCheckWhileDownloading();
    void retryAfterFailedDownloadWithoutNewCheck();
    void installStartsVerifiedInstaller();
    void installRefusesWhenNotReady();
    void installRefusesTamperedFile();
    void signedReleaseRefusals_data();
    void signedReleaseRefusals();
    void signedDigestIsTheOneChecked();

private:
    // The bytes served as the installer: a small shell script, so that an install can really be
    // run.
    QByteArray m_payload;
    QTemporaryDir m_home;
    // These three are made afresh by init() and deleted by cleanup(), so no request or state is
    // carried from one test to the next.
    LocalHttpServer *m_server = nullptr;
    QNetworkAccessManager *m_network = nullptr;
    UpdateManager *m_updater = nullptr;

    // Announces `version` with its installer at /setup.run, answered by `download`.
    void announce(const QString &version, const QString &sha256,
                  std::function<LocalHttpServer::Response()> download)
    {
        // The handler runs long after announce() has returned, so it holds copies of the
        // arguments. Any path other than the version check is answered as the download, which
        // means a wrong download address would not be noticed here; the relative address test
        // checks that path itself.
        m_server->setHandler([=](const LocalHttpServer::Request &req) {
            if (req.path() == QLatin1String("/api/app/version"))
                return LocalHttpServer::json(200, versionReply(version, QStringLiteral("/setup.run"), sha256));
            return download();
        });
    }

    // The returned function owns a copy of the body and can be called more than once, as a retry
    // needs.
    static std::function<LocalHttpServer::Response()> fileReply(const QByteArray &body)
    {
        return [body] {
            LocalHttpServer::Response r;
            r.contentType = "application/octet-stream";
            r.body = body;
            return r;
        };
    }

    // Runs the event loop while it polls, which is what lets the server and the updater make
    // progress. A state that lasts only an instant can slip between two polls, so wait for end
    // states or for ones held open by a delayed reply.
    bool waitForState(const QString &state, int timeoutMs = 5000)
    {
        return QTest::qWaitFor([&] { return m_updater->updateState() == state; }, timeoutMs);
    }
};

void TestUpdate::initTestCase()
{
    QVERIFY(m_home.isValid());
    // The installer lands under the per-user data location; keep it in the test's own place.
    qputenv("XDG_DATA_HOME", m_home.path().toUtf8());
    // Both names are part of the per-user data path, so they must be set before that path is first
    // asked for.
    QCoreApplication::setOrganizationName(QStringLiteral("LantuTest"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_update"));
    // When run, the script writes its arguments, one per line, to installer-args.txt next to
    // itself. The file's presence proves the installer was started, and its content shows with
    // what.
    m_payload = "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/installer-args.txt\"\n";
}

void TestUpdate::init()
{
    // Several tests announce 1.0.7 with the same payload. A file left by one of them would be
    // accepted by the next without a download and upset its request counts. The second directory
    // holds the channel file, which would otherwise change the channel for later tests.
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
    QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/data")).removeRecursively();
    m_server = new LocalHttpServer(this);
    QVERIFY(m_server->listen());
    m_network = new QNetworkAccessManager(this);
    m_updater = new UpdateManager(m_network, this);
    m_updater->setApiBase(m_server->baseUrl());
    m_updater->setReleaseKey(releaseKey().publicKey());
    // Replaces the quit step with nothing, so that a finished install does not end the test
    // process.
    m_updater->setQuitHandler([] {});
}

// The updater goes first because it uses the network object, and the server last so that it
// outlives its client. Deleting them explicitly also detaches them from the test object, which is
// their parent.
void TestUpdate::cleanup()
{
    delete m_updater;
    delete m_network;
    delete m_server;
    m_updater = nullptr;
    m_network = nullptr;
    m_server = nullptr;
}

void TestUpdate::versionComparison_data()
{
    QTest::addColumn<QString>("announced");
    QTest::addColumn<bool>("newer");
    // Compared with 1.0.6. As text "1.0.10" would sort before it; as numbers 10 is above 6.
    QTest::newRow("numbers not text") << "1.0.10" << true;
    QTest::newRow("same") << "1.0.6" << false;
    QTest::newRow("older") << "1.0.5" << false;
    QTest::newRow("two pieces") << "1.1" << true;
    // The last piece is "0-beta", which is not a number and counts as 0, so this compares as
    // 2.0.0.
    QTest::newRow("suffix counts zero") << "2.0.0-beta" << true;
    QTest::newRow("fourth piece ignored") << "1.0.6.9" << false;
    // The last piece does not fit an int. It must not wrap round or win by its size, so the
    // version is not newer.
    QTest::newRow("too large for 32 bits") << "1.0.99999999999" << false;
    QTest::newRow("empty piece counts zero") << "1..7" << true;
    // Read as 0.0.9, which is older. This row catches an implementation that drops empty pieces:
    // it would see 9 and call it newer, while "1..7" would pass either way.
    QTest::newRow("leading empty piece") << "..9" << false;
}

void TestUpdate::versionComparison()
{
    QFETCH(QString, announced);
    QFETCH(bool, newer);
    QCOMPARE(UpdateManager::isNewerVersion(announced, QStringLiteral("1.0.6")), newer);
}

// The version becomes part of the installer's file name, so anything that could lead to another
// directory or drive is refused. "1..2" is turned down here although the comparison above can read
// such a text.
void TestUpdate::plainVersionText_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("plain");
    QTest::newRow("release") << "1.2.3" << true;
    QTest::newRow("pre-release") << "2.0.0-beta+7" << true;
    QTest::newRow("parent dir") << "../../evil" << false;
    QTest::newRow("dots only") << "1..2" << false;
    QTest::newRow("slash") << "1.0/x" << false;
    QTest::newRow("backslash") << "1.0\\x" << false;
    QTest::newRow("space") << "1.0 x" << false;
    QTest::newRow("colon") << "C:1" << false;
}

void TestUpdate::plainVersionText()
{
    QFETCH(QString, version);
    QFETCH(bool, plain);
    QCOMPARE(UpdateManager::isPlainVersion(version), plain);
}

void TestUpdate::channelComparesWithCase()
{
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/data");
    // init() has removed the directory, so it must be made again before the file can be opened.
    QDir().mkpath(dir);
    QFile f(dir + QStringLiteral("/build_channel.txt"));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The match is case-sensitive: "Test" is no known channel and falls back to release.
    f.write("Test\n");
    f.close();
    QCOMPARE(UpdateManager::updateChannel(), QStringLiteral("release"));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Just the first line counts, with the blanks around it trimmed. The second answer differs
    // from the first in the same process, so the file is read at each call and not cached.
    f.write("  test \nrelease\n");
    f.close();
    QCOMPARE(UpdateManager::updateChannel(), QStringLiteral("test"));

    m_server->setHandler([](const LocalHttpServer::Request &) {
        return LocalHttpServer::json(200, "{}");
    });
    m_updater->checkForUpdates();
    QTRY_COMPARE(m_server->requests().size(), 1);
    QCOMPARE(m_server->requests().first().query(), QStringLiteral("channel=test"));
    // The check carries no login. Header names are looked up in lower case.
    QVERIFY(!m_server->requests().first().headers.contains("authorization"));
}

void TestUpdate::sameVersionInteractiveNotice()
{
    m_server->setHandler([](const LocalHttpServer::Request &) {
        // The digest "ab" is no real SHA-256, but it is never looked at, because a version equal
        // to the running 1.0.6 ends the check first.
        return LocalHttpServer::json(200, versionReply(QStringLiteral("1.0.6"), QStringLiteral("/f.run"), QStringLiteral("ab")));
    });
    QSignalSpy messages(m_updater, &UpdateManager::message);
    m_updater->checkForUpdates();
    QTRY_COMPARE(m_server->requests().size(), 1);
    // The request having arrived does not mean the reply was handled. The wait gives an unwanted
    // message time to show up before its absence is asserted; the other short waits in this suite
    // serve the same purpose.
    QTest::qWait(100);
    QCOMPARE(messages.size(), 0); // automatic: silent

    m_updater->checkUpdatesInteractive();
    QTRY_COMPARE(messages.size(), 1);
    QCOMPARE(messages.first().first().toString(), QStringLiteral("当前已是最新版本 v1.0.6"));
    QCOMPARE(m_updater->updateAvailable(), false);
    QCOMPARE(m_updater->updateState(), QStringLiteral("idle"));
}

// A reply that names no version, or is not JSON at all, counts as "nothing new". An error is
// reported only when a newer version is announced with an address that cannot be used.
void TestUpdate::interactiveCheckAlwaysAnswers_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("answer");
    const QString current = QStringLiteral("当前已是最新版本 v1.0.6");
    const QString invalid = QStringLiteral("检查更新失败：服务器返回的版本信息无效");
    // what the reference service sends when nothing is announced
    QTest::newRow("nothing announced")
        << QByteArray(R"({"success":true,"message":"暂无可用更新","version":"","notes":"","url":"","sha256":""})") << current;
    QTest::newRow("no version field") << QByteArray("{}") << current;
    QTest::newRow("not json") << QByteArray("<html></html>") << current;
    QTest::newRow("older version") << versionReply(QStringLiteral("1.0.5"), QStringLiteral("/f.run"), QStringLiteral("ab")) << current;
    QTest::newRow("newer, no address") << versionReply(QStringLiteral("1.0.7"), QString(), QStringLiteral("ab")) << invalid;
    QTest::newRow("newer, other scheme")
        << versionReply(QStringLiteral("1.0.7"), QStringLiteral("ftp://127.0.0.1/x"), QStringLiteral("ab")) << invalid;
}

// The user's check gets exactly one message for every kind of reply. Repeating it as an automatic
// check must bring a second request but no second message.
void TestUpdate::interactiveCheckAlwaysAnswers()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, answer);
    m_server->setHandler([reply](const LocalHttpServer::Request &) { return LocalHttpServer::json(200, reply); });
    QSignalSpy messages(m_updater, &UpdateManager::message);
    m_updater->checkUpdatesInteractive();
    QTRY_COMPARE(messages.size(), 1);
    QCOMPARE(messages.first().first().toString(), answer);
    QCOMPARE(m_updater->updateAvailable(), false);

    // the same reply to an automatic check stays silent
    m_updater->checkForUpdates();
    QTRY_COMPARE(m_server->requests().size(), 2);
    QTest::qWait(100);
    QCOMPARE(messages.size(), 1);
}

void TestUpdate::interactiveCheckDuringAutomaticOneAnswersOnce()
{
    m_server->setHandler([](const LocalHttpServer::Request &) { return LocalHttpServer::json(200, "{}"); });
    QSignalSpy messages(m_updater, &UpdateManager::message);
    // Both calls are made without returning to the event loop, so the first reply cannot have
    // arrived when the user asks. The running request is then made to answer the user: one
    // request, one message.
    m_updater->checkForUpdates();
    // asked while the automatic request is still out: that one answers
    m_updater->checkUpdatesInteractive();
    QTRY_COMPARE(messages.size(), 1);
    QCOMPARE(messages.first().first().toString(), QStringLiteral("当前已是最新版本 v1.0.6"));
    QTest::qWait(100);
    QCOMPARE(m_server->requests().size(), 1);
    QCOMPARE(messages.size(), 1);
}

// With an HTTP status the text names the status; the body is not shown, even when it is an HTML
// page.
void TestUpdate::checkFailureTexts()
{
    m_server->setHandler([](const LocalHttpServer::Request &) {
        LocalHttpServer::Response r;
        r.status = 500;
        r.contentType = "text/html";
        r.body = "<html>oops</html>";
        return r;
    });
    QSignalSpy messages(m_updater, &UpdateManager::message);
    m_updater->checkUpdatesInteractive();
    QTRY_COMPARE(messages.size(), 1);
    QCOMPARE(messages.first().first().toString(), QStringLiteral("检查更新失败（HTTP 500），请稍后重试"));

    // No HTTP answer at all: the network layer's text.
    m_updater->setApiBase(QStringLiteral("http://127.0.0.1:1"));
    // Port 1 is expected to refuse the connection. The reason comes from the network layer and
    // differs between systems, so the test checks the prefix and that some text follows it.
    m_updater->checkUpdatesInteractive();
    QTRY_COMPARE(messages.size(), 2);
    QVERIFY(messages.at(1).first().toString().startsWith(QStringLiteral("检查更新失败：")));
    QVERIFY(messages.at(1).first().toString().size() > QStringLiteral("检查更新失败：").size());
    QCOMPARE(m_updater->updateState(), QStringLiteral("idle"));
}

void TestUpdate::relativeAddressDownloadsAndVerifies()
{
    const QByteArray payload = m_payload;
    // The version is sent with blanks around it and the address without a host. The updater has to
    // trim the first, in the signed text as well, and resolve the second against the API base.
    m_server->setHandler([payload](const LocalHttpServer::Request &req) {
        if (req.path() == QLatin1String("/api/app/version"))
            return LocalHttpServer::json(200, versionReply(QStringLiteral(" 1.0.10 "), QStringLiteral("/files/setup.run"),
                                                           QString::fromLatin1(sha256Hex(payload))));
        if (req.path() == QLatin1String("/files/setup.run"))
            return fileReply(payload)();
        return LocalHttpServer::json(404, "{}");
    });
    m_updater->checkForUpdates();
    QVERIFY(waitForState(QStringLiteral("ready")));
    QCOMPARE(m_updater->updateVersion(), QStringLiteral("1.0.10"));
    QCOMPARE(m_updater->updateNotes(), QStringLiteral("修复若干问题"));
    QCOMPARE(m_updater->updateProgress(), 100);
    QVERIFY(m_updater->updateError().isEmpty());
    QCOMPARE(countRequests(*m_server, QStringLiteral("/files/setup.run")), 1);
    const auto &download = m_server->requests().last();
    QCOMPARE(download.headers.value("user-agent"), QByteArray("LantuUpdater/1.0"));

    // The trimmed version appears in the file name, and the ".part" name used during the download
    // is gone once the file is complete and verified.
    const QString path = m_updater->updateInstallerPath();
    QVERIFY(path.endsWith(QStringLiteral("/updates/澜途-Setup-v1.0.10.run")));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), payload);
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".part")));
}

void TestUpdate::downloadWithoutTotalSize()
{
    const QByteArray payload = m_payload;
    announce(QStringLiteral("1.1"), QString::fromLatin1(sha256Hex(payload)), [payload] {
        // Without a length header the client cannot work out a percentage, and the delay keeps the
        // download state apart from the check before it.
        LocalHttpServer::Response r;
        r.body = payload;
        r.sendLength = false;
        r.delayMs = 100;
        return r;
    });
    QStringList seen;
    // Records the state and progress at each signal, for example "downloading:0", so the whole
    // sequence can be checked and not just its end.
    connect(m_updater, &UpdateManager::updateChanged, this, [&] {
        seen << m_updater->updateState() + QLatin1Char(':') + QString::number(m_updater->updateProgress());
    });
    m_updater->checkForUpdates();
    QVERIFY(waitForState(QStringLiteral("ready")));
    // Without a total nothing moves while data arrives (the network layer may
    // report the size once the body is complete); 100 only after verification.
    QCOMPARE(seen.mid(0, 2), (QStringList{"idle:0", "downloading:0"}));
    // Progress stops at 99 until the digest has been confirmed, so 100 always goes with "ready".
    // The loop below covers what lies between the first two and last two entries and has nothing
    // to do when there are just four.
    QCOMPARE(seen.mid(seen.size() - 2), (QStringList{"verifying:99", "ready:100"}));
    for (const QString &s : seen.mid(2, seen.size() - 4))
        QVERIFY2(s == QLatin1String("downloading:99"), qUtf8Printable(s));

}

void TestUpdate::downloadStopsAtAnnouncedSize_data()
{
    QTest::addColumn<bool>("sendLength");
    QTest::addColumn<int>("extra"); // bytes beyond the announced size
    // The rows cover a body that outgrows the limit with no length given, a declared length one
    // byte too large, and a body of exactly the announced size, which must still be accepted.
    QTest::newRow("no length, longer body") << false << 4096;
    QTest::newRow("longer length") << true << 1;
    QTest::newRow("exact size") << false << 0;
}

void TestUpdate::downloadStopsAtAnnouncedSize()
{
    QFETCH(bool, sendLength);
    QFETCH(int, extra);
    // The digest is of the announced file; a server that sends more is cut off
    // when it passes the size, not after it has filled the disk.
    const QByteArray payload = m_payload;
    const QByteArray sent = payload + QByteArray(extra, 'x');
    m_server->setHandler([=](const LocalHttpServer::Request &req) {
        if (req.path() == QLatin1String("/api/app/version")) {
            // Naming just the size leaves the other Signing members at their defaults, so the
            // reply is still signed with the release key.
            return LocalHttpServer::json(200, versionReply(QStringLiteral("1.1"), QStringLiteral("/setup.run"),
                                                           QString::fromLatin1(sha256Hex(payload)),
                                                           QStringLiteral("修复若干问题"),
                                                           Signing{.size = payload.size()}));
        }
        LocalHttpServer::Response r;
        r.contentType = "application/octet-stream";
        r.body = sent;
        r.sendLength = sendLength;
        return r;
    });
    m_updater->checkForUpdates();
    if (extra == 0) {
        QVERIFY(waitForState(QStringLiteral("ready")));
        return;
    }
    QVERIFY(waitForState(QStringLiteral("error")));
    QCOMPARE(m_updater->updateError(), QStringLiteral("安装包大小超出公布的大小，已停止下载"));
    // The path is still reported after an error, which lets the test look for leftovers: neither
    // the final file nor the partial one may remain.
    const QString path = m_updater->updateInstallerPath();
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".part")));
}

// 404 has a complete text of its own. For other statuses the text ends with the network layer's
// reason, so the row gives just the prefix.
void TestUpdate::downloadErrorTexts_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("404") << 404 << QStringLiteral("服务器尚未放置该版本安装包（404），请稍后重试或到官网下载");
    QTest::newRow("500") << 500 << QStringLiteral("下载失败：");
}

void TestUpdate::downloadErrorTexts()
{
    QFETCH(int, status);
    QFETCH(QString, prefix);
    // "00" would never match a file, but these downloads fail before any digest is compared.
    announce(QStringLiteral("1.0.7"), QStringLiteral("00"), [status] { return LocalHttpServer::json(status, "not here"); });
    m_updater->checkForUpdates();
    QVERIFY(waitForState(QStringLiteral("error")));
    QVERIFY2(m_updater->updateError().startsWith(prefix), qUtf8Printable(m_updater->updateError()));
    if (status == 500)
        QVERIFY(m_updater->updateError().size() > prefix.size()); // carries the network layer's text
    // A failed download puts the progress back to 0 rather than leaving it where it stopped.
    QCOMPARE(m_updater->updateProgress(), 0);
    const QString path = m_updater->updateInstallerPath();
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".part")));
}

void TestUpdate::wrongDigestDiscardsFile()
{
    const QByteArray payload = m_payload;
    // The announcement is properly signed, but its digest belongs to other data, so the file
    // arrives whole and fails at the verifying step. After that an install attempt must be refused
    // with a message.
    announce(QStringLiteral("1.0.7"), QString::fromLatin1(sha256Hex("something else")), fileReply(payload));
    m_updater->checkForUpdates();
    QVERIFY(waitForState(QStringLiteral("error")));
    QCOMPARE(m_updater->updateError(), QStringLiteral("安装包校验失败（SHA256 不一致），已自动丢弃，请重试或前往官网下载"));
    QVERIFY(!QFileInfo::exists(m_updater->updateInstallerPath()));
    QVERIFY(!QFileInfo::exists(m_updater->updateInstallerPath() + QStringLiteral(".part")));
    QSignalSpy messages(m_updater, &UpdateManager::message);
    QVERIFY(!m_updater->installUpdate());
    QCOMPARE(messages.size(), 1);
}

void TestUpdate::upperCaseDigestMatchesExistingFile()
{
    const QByteArray payload = m_payload;
    // Hex digits must compare without regard to case, as toHex() gives lower case and the service
    // may send upper case.
    announce(QStringLiteral("1.0.8"), QString::fromLatin1(sha256Hex(payload).toUpper()), fileReply(payload));
    // The file of an earlier run is already in place.
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
        + QStringLiteral("/updates/澜途-Setup-v1.0.8.run");
    // The path must be exactly the one the updater builds for 1.0.8. The file there is checked
    // against the announced digest and reused, which is why no request for /setup.run is expected.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(payload);
    f.close();

    m_updater->checkForUpdates();
    QVERIFY(waitForState(QStringLiteral("ready")));
    QCOMPARE(m_updater->updateProgress(), 100);
    QCOMPARE(countRequests(*m_server, QStringLiteral("/setup.run")), 0);
}

void TestUpdate::hostileVersionRefused()
{
    m_server->setHandler([](const LocalHttpServer::Request &) {
        // As a number this would be newer than 1.0.6, and as a file name it would climb out of the
        // updates directory. It is correctly signed, so it is the version text check that has to
        // stop it, before any state changes.
        return LocalHttpServer::json(200, versionReply(QStringLiteral("9.9.9/../../../../tmp/x"), QStringLiteral("/setup.run"), QStringLiteral("00")));
    });
    QSignalSpy changed(m_updater, &UpdateManager::updateChanged);
    QSignalSpy messages(m_updater, &UpdateManager::message);
    m_updater->checkUpdatesInteractive();
    QTRY_COMPARE(m_server->requests().size(), 1);
    QTest::qWait(200);
    QCOMPARE(m_updater->updateAvailable(), false);
    QCOMPARE(changed.size(), 0);
    // Nothing is taken from it, but the user who asked gets an answer.
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.first().first().toString(), QStringLiteral("检查更新失败：服务器返回的版本信息无效"));
    QCOMPARE(m_server->requests().size(), 1);
}

void TestUpdate::missingDigestRefused()
{
    // A null digest is left out of the signed text as well as the plain members. The updater
    // reports the error without asking for the file, since it would have nothing to check it
    // against.
    announce(QStringLiteral("1.0.7"), QString(), fileReply("#!/bin/sh\nexit 0\n"));
    m_updater->checkForUpdates();
    QVERIFY(waitForState(QStringLiteral("error")));
    QCOMPARE(m_updater->updateError(), QStringLiteral("服务器未提供安装包校验值（SHA256），已停止更新，请到官网下载"));
    QCOMPARE(countRequests(*m_server, QStringLiteral("/setup.run")), 0);
    QVERIFY(!m_updater->installUpdate());
}

void TestUpdate::nonHttpAddressIgnored()
{
    m_server->setHandler([](const LocalHttpServer::Request &) {
        // A file: address would make the updater read from the local disk. The version is newer
        // and the reply signed, so the scheme is the reason it is ignored; an automatic check says
        // nothing about it.
        return LocalHttpServer::json(200, versionReply(QStringLiteral("1.0.7"), QStringLiteral("file:///etc/passwd"), QStringLiteral("00")));
    });
    m_updater->checkForUpdates();
    QTRY_COMPARE(m_server->requests().size(), 1);
    QTest::qWait(200);
    QCOMPARE(m_updater->updateAvailable(), false);
    QCOMPARE(m_updater->updateState(), QStringLiteral("idle"));
}

void TestUpdate::interactiveCheckWhileDownloading()
{
    const QByteArray payload = m_payload;
    announce(QStringLiteral("1.0.7"), QString::fromLatin1(sha256Hex(payload)), [payload] {
        LocalHttpServer::Response r;
        r.body = payload;
        // Holds the download open long enough for both calls below to be made while it is running.
        r.delayMs = 1500;
        return r;
    });
    m_updater->checkForUpdates();
    QVERIFY(waitForState(QStringLiteral("downloading")));
    QSignalSpy changed(m_updater, &UpdateManager::updateChanged);
    m_updater->checkUpdatesInteractive();
    // Checked without waiting, so the signal has to be emitted within the call itself. No new
    // version request is sent either, as the count at the end shows.
    QCOMPARE(changed.size(), 1); // the dialog is shown again
    m_updater->checkForUpdates(); // automatic: nothing
    QCOMPARE(changed.size(), 1);
    QVERIFY(waitForState(QStringLiteral("ready")));
    QCOMPARE(countRequests(*m_server, QStringLiteral("/api/app/version")), 1);
}

void TestUpdate::retryAfterFailedDownloadWithoutNewCheck()
{
    const QByteArray payload = m_payload;
    int downloads = 0;
    // The counter is taken by reference because the test reads it afterwards; the first download
    // fails and later ones succeed.
    announce(QStringLiteral("1.0.7"), QString::fromLatin1(sha256Hex(payload)), [payload, &downloads] {
        if (++downloads == 1)
            return LocalHttpServer::json(500, "busy");
        return fileReply(payload)();
    });
    m_updater->checkForUpdates();
    QVERIFY(waitForState(QStringLiteral("error")));
    // In the error state a user's check restarts the download of the release already known. Two
    // downloads but one version request prove that it did not ask the service again.
    m_updater->checkUpdatesInteractive();
    QVERIFY(waitForState(QStringLiteral("ready")));
    QCOMPARE(downloads, 2);
    QCOMPARE(countRequests(*m_server, QStringLiteral("/api/app/version")), 1);
}

void TestUpdate::installStartsVerifiedInstaller()
{
    const QByteArray payload = m_payload;
    announce(QStringLiteral("1.0.7"), QString::fromLatin1(sha256Hex(payload)), fileReply(payload));
    bool quitCalled = false;
    // Replaces the empty handler from init() so the test can see when the updater asks to quit.
    m_updater->setQuitHandler([&quitCalled] { quitCalled = true; });
    m_updater->checkForUpdates();
    QVERIFY(waitForState(QStringLiteral("ready")));

    QSignalSpy messages(m_updater, &UpdateManager::message);
    QVERIFY(m_updater->installUpdate());
    QCOMPARE(m_updater->updateState(), QStringLiteral("installing"));
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.first().first().toString(), QStringLiteral("正在安装新版本，客户端即将自动重启…"));

    const QString argsFile = QFileInfo(m_updater->updateInstallerPath()).absolutePath() + QStringLiteral("/installer-args.txt");
    // The installer is a separate process, so its output appears some time after installUpdate()
    // has returned.
    QTRY_VERIFY(QFileInfo(argsFile).size() > 0);
    QFile f(argsFile);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QStringList args = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The application directory of the suite has no space in it, so it is passed.
    QCOMPARE(args, (QStringList{QStringLiteral("/S"), QStringLiteral("/D=") + QCoreApplication::applicationDirPath()}));
    // A downloaded file is not executable by default, so the updater has to set the owner's
    // execute bit before starting it.
    QVERIFY(QFileInfo(m_updater->updateInstallerPath()).permissions() & QFileDevice::ExeOwner);
    // Quitting is delayed: it has not been asked for yet when the installer's output is there, but
    // has to follow within three seconds.
    QVERIFY(!quitCalled);
    QTRY_VERIFY_WITH_TIMEOUT(quitCalled, 3000);
}

// No check has been made, so there is no file to start. The call returns false with a notice and
// leaves the state at idle.
void TestUpdate::installRefusesWhenNotReady()
{
    QSignalSpy messages(m_updater, &UpdateManager::message);
    QVERIFY(!m_updater->installUpdate());
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.first().first().toString(), QStringLiteral("更新包尚未就绪，请稍后重试"));
    QCOMPARE(m_updater->updateState(), QStringLiteral("idle"));
}

void TestUpdate::installRefusesTamperedFile()
{
    const QByteArray payload = m_payload;
    announce(QStringLiteral("1.0.7"), QString::fromLatin1(sha256Hex(payload)), fileReply(payload));
    m_updater->checkForUpdates();
    QVERIFY(waitForState(QStringLiteral("ready")));
    // Swapped on disk after verification.
    QFile f(m_updater->updateInstallerPath());
    // Changes the content under the same name after "ready" was reported. installUpdate() must
    // therefore hash the file again just before starting it, and not rely on the earlier result.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("#!/bin/sh\necho swapped > \"$(dirname \"$0\")/installer-args.txt\"\n");
    f.close();
    QVERIFY(!m_updater->installUpdate());
    QCOMPARE(m_updater->updateState(), QStringLiteral("error"));
    QTest::qWait(300);
    // The swapped script would write this same file, so its absence after the wait shows that it
    // was not run.
    QVERIFY(!QFileInfo::exists(QFileInfo(m_updater->updateInstallerPath()).absolutePath() + QStringLiteral("/installer-args.txt")));
}

void TestUpdate::signedReleaseRefusals_data()
{
    QTest::addColumn<Signing>("signing");
    QTest::addColumn<bool>("keyBuiltIn");
    QTest::addColumn<QString>("notice");
    // Static because the rows store its address and are used after this function has returned.
    static const SigningKey otherKey;
    const QString badSignature = QStringLiteral("更新信息签名无效，已拒绝此次更新");
    QTest::newRow("unsigned") << Signing{nullptr} << true << badSignature;
    QTest::newRow("wrong key") << Signing{&otherKey} << true << badSignature;
    // The changed text also names a wrong channel. Expecting the signature notice shows that the
    // signature is checked before the content is believed.
    QTest::newRow("text changed after signing") << Signing{.tamper = true} << true << badSignature;
    QTest::newRow("expired") << Signing{.expiresIn = -1} << true << QStringLiteral("更新信息已过期，已拒绝此次更新");
    // init() removed the channel file, so the client is on the release channel and must turn down
    // a validly signed test release.
    QTest::newRow("other channel") << Signing{.channel = QStringLiteral("test")} << true
                                   << QStringLiteral("更新信息不属于本渠道，已拒绝此次更新");
    // The plain members say newer; what was signed is older.
    QTest::newRow("older version signed") << Signing{.signedVersion = QStringLiteral("1.0.5")} << true
                                          << QStringLiteral("当前已是最新版本 v1.0.6");
    // The reply is signed correctly; what is missing is the client's key. Without one it must
    // refuse rather than skip the check.
    QTest::newRow("no key built in") << Signing{} << false
                                     << QStringLiteral("此版本未内置更新签名公钥，无法自动更新，请到官网下载新版本");
}

// A release that does not hold up is refused before anything is downloaded.
void TestUpdate::signedReleaseRefusals()
{
    QFETCH(Signing, signing);
    QFETCH(bool, keyBuiltIn);
    QFETCH(QString, notice);
    // Takes back the key that init() set; an empty array means no key is built in.
    if (!keyBuiltIn)
        m_updater->setReleaseKey({});
    const QByteArray payload = m_payload;
    m_server->setHandler([=](const LocalHttpServer::Request &req) {
        if (req.path() == QLatin1String("/api/app/version"))
            return LocalHttpServer::json(200, versionReply(QStringLiteral("1.0.9"), QStringLiteral("/setup.run"),
                                                           QString::fromLatin1(sha256Hex(payload)),
                                                           QStringLiteral("修复若干问题"), signing));
        return fileReply(payload)();
    });
    QSignalSpy messages(m_updater, &UpdateManager::message);
    m_updater->checkUpdatesInteractive();
    QTRY_COMPARE(messages.size(), 1);
    QCOMPARE(messages.first().first().toString(), notice);
    QTest::qWait(100);
    // A refused release leaves no trace: nothing is offered, the state stays idle and the
    // installer is never requested.
    QCOMPARE(m_updater->updateAvailable(), false);
    QCOMPARE(m_updater->updateState(), QStringLiteral("idle"));
    QCOMPARE(countRequests(*m_server, QStringLiteral("/setup.run")), 0);
    QVERIFY(!QFileInfo::exists(m_updater->updateInstallerPath() + QStringLiteral(".part")));

    // An automatic check refuses the same way, without a notice.
    m_updater->checkForUpdates();
    // The count includes the user's check above, so 2 means the automatic one has reached the
    // server.
    QTRY_COMPARE(countRequests(*m_server, QStringLiteral("/api/app/version")), 2);
    QTest::qWait(100);
    QCOMPARE(messages.size(), 1);
    QCOMPARE(countRequests(*m_server, QStringLiteral("/setup.run")), 0);
}

// The plain "sha256" member is only for reading; the download is checked
// against the signed digest.
void TestUpdate::signedDigestIsTheOneChecked()
{
    const QByteArray payload = m_payload;
    const QByteArray evil = "#!/bin/sh\necho owned\n";
    m_server->setHandler([=](const LocalHttpServer::Request &req) {
        if (req.path() == QLatin1String("/api/app/version")) {
            // Starts from a properly signed reply for the good payload and replaces just the plain
            // digest. The "release" text passes through the JSON round trip unchanged, so its
            // signature still holds.
            QJsonObject o = QJsonDocument::fromJson(versionReply(QStringLiteral("1.0.7"), QStringLiteral("/setup.run"),
                                                                 QString::fromLatin1(sha256Hex(payload))))
                                .object();
            o.insert(QStringLiteral("sha256"), QString::fromLatin1(sha256Hex(evil)));
            return LocalHttpServer::json(200, QJsonDocument(o).toJson());
        }
        // The file served matches the plain digest and not the signed one. Had the updater used
        // the plain member it would end in "ready", so the digest error proves which one was
        // compared.
        return fileReply(evil)();
    });
    m_updater->checkForUpdates();
    QVERIFY(waitForState(QStringLiteral("error")));
    QCOMPARE(m_updater->updateError(), QStringLiteral("安装包校验失败（SHA256 不一致），已自动丢弃，请重试或前往官网下载"));
    QVERIFY(!QFileInfo::exists(m_updater->updateInstallerPath()));
}

// Nothing here needs a display; a core application supplies the event loop for the network and the
// timers.
QTEST_GUILESS_MAIN(TestUpdate)
#include "tst_update.moc"
