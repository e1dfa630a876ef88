// The cached session under a real Secret Service: the suite re-runs itself
// under a private session bus with a gnome-keyring of its own, so the session
// survives a restart while the token stays out of auth.ini and out of the logs.

#include "account/authmanager.h"
#include "localhttpserver.h"
#include "logcapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

namespace {

// The login reply in initTestCase repeats this value as a literal, so the two must change together
// or the token comparisons and the leak checks no longer look for what the client received.
const QByteArray kToken = "tok-KEYRING-7c1d9e";
// Marks the re-executed process. Without it, main tries to start a child and initTestCase skips
// the suite.
const char kChildEnv[] = "LANTU_KEYRING_CHILD";

QString dataDir()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/data");
}

// A file that can't be opened gives the same empty array as an empty file, so a "does not contain"
// check on the result also needs proof that there was content.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Returns what auth.ini holds under the token key: a keyring reference, a plain token, or an empty
// string when the key is absent.
QString storedValue()
{
    return QSettings(AuthManager::authFilePath(), QSettings::IniFormat).value("auth/token").toString();
}

// Reads an entry the way the client stores it; returns the QtKeychain error.
QKeychain::Error readSecret(const QString &key, QString *value)
{
    QKeychain::ReadPasswordJob job(QStringLiteral("Lantu"));
    // The job lives on the stack, so it must not schedule its own deletion when it finishes.
    job.setAutoDelete(false);
    job.setKey(key);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    // Bounds the wait to eight seconds, so a silent secret service can't hang the suite.
    QTimer::singleShot(8000, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
    if (value)
        *value = job.textData();
    return job.error();
}

QString stderrLogPath()
{
    return qEnvironmentVariable("LANTU_KEYRING_STDERR");
}

} // namespace

class TstAccountKeyring : public QObject
{
    Q_OBJECT

private:
    LocalHttpServer m_http;

    // Each call stands for a fresh client start. The server address goes into the environment
    // before construction, so m_http must already be listening.
    std::unique_ptr<AuthManager> makeAuth()
    {
        qputenv("TARN_API_BASE", m_http.baseUrl().toUtf8());
        return std::make_unique<AuthManager>();
    }
    QList<LocalHttpServer::Request> requestsTo(const QString &path) const
    {
        QList<LocalHttpServer::Request> out;
        for (const auto &r : m_http.requests()) {
            if (r.path() == path)
                out << r;
        }
        return out;
    }

private slots:
    void initTestCase()
    {
        // A skip in initTestCase makes Qt Test skip the test functions too, which is how a machine
        // without the tools gets through this suite.
        if (!qEnvironmentVariableIsSet(kChildEnv))
            QSKIP("dbus-run-session or gnome-keyring-daemon is not installed; no secret service to test against");
        // Installed before the first AuthManager exists, so that messages from its constructor are
        // captured as well.
        LogCapture::install();
        QVERIFY(m_http.listen());
        m_http.setHandler([](const LocalHttpServer::Request &req) {
            if (req.path() == QLatin1String("/api/auth/login"))
                return LocalHttpServer::json(200, R"({"success":true,"token":"tok-KEYRING-7c1d9e","user":{"name":"Kim"},"plan":{"name":"P"}})");
            if (req.path() == QLatin1String("/api/auth/validate"))
                return LocalHttpServer::json(200, R"({"success":true,"user":{"name":"Kim"},"plan":{"name":"P"}})");
            if (req.path() == QLatin1String("/api/subscribe"))
                return LocalHttpServer::json(200, R"({"success":true,"nodes":[]})");
            return LocalHttpServer::json(404, "{}");
        });
    }

    // Removing auth.ini and the recorded requests gives each test a signed-out start and request
    // counts from zero. Keyring entries are not touched here.
    void init()
    {
        QFile::remove(AuthManager::authFilePath());
        m_http.clearRequests();
    }

    // Runs after each test function, so every scenario is also a leak check. The second check uses
    // only the prefix shared by the plain tokens.
    void cleanup()
    {
        QVERIFY(!LogCapture::contains(QString::fromLatin1(kToken)));
        QVERIFY(!LogCapture::contains(QStringLiteral("tok-OLD-")));
    }

    void sessionSurvivesRestart()
    {
        QString ref;
        {
            // The inner scope destroys this manager before the restart, so only auth.ini and the
            // keyring can carry the session over.
            auto auth = makeAuth();
            auth->login(QStringLiteral("kim"), QStringLiteral("pw-123456"));
            QTRY_VERIFY_WITH_TIMEOUT(auth->loggedIn(), 10000);
            const QByteArray file = readFile(AuthManager::authFilePath());
            QVERIFY(!file.isEmpty());
            QVERIFY(!file.contains(kToken));
            ref = storedValue();
            QVERIFY2(ref.startsWith(QStringLiteral("keyring:")), qUtf8Printable(ref));
            // Exact equality means mode 0600: any group or other bit would add a flag and fail. Qt
            // reports the User flags beside the Owner ones because the current user owns the file.
            QCOMPARE(QFile::permissions(AuthManager::authFilePath()),
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
            // Later saves (every validation) keep the same entry.
            auth->validate();
            // Counting starts at zero in init: login accounts for the first subscribe request and
            // this validation for the second, so reaching two shows that the second round got
            // through.
            QTRY_COMPARE(requestsTo(QStringLiteral("/api/subscribe")).size(), 2);
            QCOMPARE(storedValue(), ref);
        }
        QString secret;
        // The entry's key is the reference without its eight-character "keyring:" prefix, so
        // "keyring:ab12" is looked up as "ab12".
        QCOMPARE(readSecret(ref.mid(8), &secret), QKeychain::NoError);
        QCOMPARE(secret, QString::fromLatin1(kToken));

        m_http.clearRequests();
        auto restarted = makeAuth();
        // Checked without waiting, so the constructor itself must restore the session; the
        // validation request is awaited only afterwards.
        QVERIFY(restarted->loggedIn());
        QCOMPARE(restarted->token(), QString::fromLatin1(kToken));
        QCOMPARE(restarted->userName(), QStringLiteral("Kim"));
        QTRY_COMPARE(requestsTo(QStringLiteral("/api/auth/validate")).size(), 1);
        QCOMPARE(requestsTo(QStringLiteral("/api/auth/validate"))[0].headers.value("authorization"), "Bearer " + kToken);

        // Signing out removes the entry as well as the reference.
        restarted->logout();
        QCOMPARE(storedValue(), QString());
        // No value is wanted here, only the error: EntryNotFound tells a deleted entry from an
        // unreachable service.
        QCOMPARE(readSecret(ref.mid(8), nullptr), QKeychain::EntryNotFound);
        auto again = makeAuth();
        QVERIFY(!again->loggedIn());
    }

    void plainTokenMovesIntoKeyring()
    {
        {
            QDir().mkpath(dataDir());
            // The block matters: the QSettings destructor writes pending changes to disk, and that
            // must happen before the client reads the file.
            QSettings old(AuthManager::authFilePath(), QSettings::IniFormat);
            old.setValue("auth/token", "tok-OLD-plain-42");
            old.setValue("auth/name", "lee");
            old.setValue("auth/guest", true);
        }
        {
            auto auth = makeAuth();
            QVERIFY(auth->loggedIn());
            QVERIFY(auth->guest());
            QCOMPARE(auth->token(), QStringLiteral("tok-OLD-plain-42"));
            // The move has to be complete when the constructor returns, since nothing waits
            // between makeAuth and these checks.
            QVERIFY(!readFile(AuthManager::authFilePath()).contains("tok-OLD-plain-42"));
            QVERIFY(storedValue().startsWith(QStringLiteral("keyring:")));
        }
        // The first manager could still have held the token in memory; this one has only the
        // reference to start from.
        auto restarted = makeAuth();
        QVERIFY(restarted->loggedIn());
        QCOMPARE(restarted->token(), QStringLiteral("tok-OLD-plain-42"));
        restarted->logout();
    }

    void lostEntryMeansSignedOut()
    {
        {
            QDir().mkpath(dataDir());
            QSettings ini(AuthManager::authFilePath(), QSettings::IniFormat);
            // A well-formed reference for which this test stores no entry, so the lookup has to
            // miss.
            ini.setValue("auth/token", "keyring:0123456789abcdef0123456789abcdef");
            ini.setValue("auth/name", "gone");
        }
        auto auth = makeAuth();
        QVERIFY(!auth->loggedIn());
        QCOMPARE(auth->token(), QString());
        QVERIFY(LogCapture::contains(QStringLiteral("[TokenStore]")));
    }

    // Runs last: everything the process wrote to its standard error.
    void tokenNotInStandardError()
    {
        fflush(stderr);
        const QByteArray log = readFile(stderrLogPath());
        QVERIFY(!log.contains(kToken));
        QVERIFY(!log.contains("tok-OLD-plain-42"));
    }
};

// Runs in two roles. The parent prepares a private environment and re-executes this binary under
// dbus-run-session; the child, recognised by kChildEnv, starts the keyring and runs the tests. If
// either tool is missing, control falls through to qExec without the marker and the suite skips.
int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet(kChildEnv)) {
        const QString bus = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
        const QString keyring = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        if (!bus.isEmpty() && !keyring.isEmpty()) {
            // A private session bus and home, so parallel runs never share a keyring.
            QCoreApplication app(argc, argv);
            QTemporaryDir home;
            QDir(home.path()).mkpath(QStringLiteral("run"));
            // The XDG specification requires the runtime directory to be accessible to its owner
            // alone, mode 0700.
            QFile::setPermissions(home.filePath(QStringLiteral("run")),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
            env.insert(QStringLiteral("HOME"), home.path());
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
            env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("share")));
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
            env.insert(QStringLiteral("LANTU_KEYRING_STDERR"), home.filePath(QStringLiteral("stderr.log")));
            env.insert(QString::fromLatin1(kChildEnv), QStringLiteral("1"));
            // The "--" ends the options of dbus-run-session, so forwarded test arguments such as
            // "-v2" reach this binary instead.
            QStringList args{QStringLiteral("--"), QCoreApplication::applicationFilePath()};
            args += QCoreApplication::arguments().mid(1);
            QProcess child;
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            child.start(bus, args);
            // Also false when the child could not be started, so that case ends in exit code 1
            // too.
            if (!child.waitForFinished(240000)) {
                child.kill();
                child.waitForFinished(5000);
                return 1;
            }
            return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : 1;
        }
    } else {
        // Our own keyring daemon on the private bus, unlocked with a throw-away password.
        QProcess daemon;
        daemon.start(QStringLiteral("gnome-keyring-daemon"),
                     {QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        if (daemon.waitForStarted(10000)) {
            daemon.write("test-password");
            // The daemon reads the unlock password from standard input up to end of file, so the
            // channel must be closed for it to proceed.
            daemon.closeWriteChannel();
            daemon.waitForFinished(10000);
        }
        // Capture standard error like the client's core log does.
        const QByteArray path = qgetenv("LANTU_KEYRING_STDERR");
        // From here descriptor 2 points at the log file, which also catches output that bypasses
        // Qt's message handler. If the open fails, standard error stays as it was.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0) {
            ::dup2(fd, 2);
            ::close(fd);
        }
    }
    QCoreApplication app(argc, argv);
    TstAccountKeyring test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_account_keyring.moc"
