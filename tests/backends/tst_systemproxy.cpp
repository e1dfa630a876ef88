// Saving and restoring the desktop proxy setting, against the real gsettings
// with the keyfile backend under a private home.
#include "backends/singboxbackend.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Checks that SingBoxBackend::applySystemProxy saves the user's desktop proxy settings, replaces
// them, and later puts back exactly what was there. Settings are written and read with the real
// gsettings program, so the backend's work is judged from outside through a separate process.
// Tests take a State before and after and compare the two; where a key must be unset and not
// merely equal to its default, they also read the stored keyfile. All of it happens under a
// temporary home set up in main, and init resets the keys before each test because that store is
// shared by the whole run.
QString gsettings(const QStringList &args)
{
    QProcess p;
    p.start("gsettings", args);
    // A failure only warns and the output, mostly empty then, is still returned, so the mistake
    // surfaces in the caller's comparison with this line as the explanation.
    if (!p.waitForFinished(5000) || p.exitCode() != 0)
        qWarning() << "gsettings failed:" << args << p.readAllStandardError();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

const QString kProxy = "org.gnome.system.proxy";
const QString kHttp = "org.gnome.system.proxy.http";
const QString kHttps = "org.gnome.system.proxy.https";

// Holds the values as gsettings prints them, in GVariant text: strings keep their single quotes,
// as in 'manual', and the port is a bare number.
struct State
{
    QString mode, host, port, ignore, httpsHost, httpsPort;
    bool operator==(const State &o) const
    {
        return mode == o.mode && host == o.host && port == o.port && ignore == o.ignore && httpsHost == o.httpsHost
            && httpsPort == o.httpsPort;
    }
};

State current()
{
    return {gsettings({"get", kProxy, "mode"}), gsettings({"get", kHttp, "host"}), gsettings({"get", kHttp, "port"}),
            gsettings({"get", kProxy, "ignore-hosts"}), gsettings({"get", kHttps, "host"}),
            gsettings({"get", kHttps, "port"})};
}

QString keyfile()
{
    // The place where GLib's keyfile backend stores its data, below the configuration directory
    // that main points at the temporary home.
    QFile f(qEnvironmentVariable("XDG_CONFIG_HOME") + "/glib-2.0/settings/keyfile");
    // The file need not exist before the first write, so failing to open it counts as nothing
    // stored.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Reset removes the stored value instead of writing the default, which the tests reading the
// keyfile depend on.
void resetAll()
{
    gsettings({"reset", kProxy, "mode"});
    gsettings({"reset", kProxy, "ignore-hosts"});
    gsettings({"reset", kHttp, "host"});
    gsettings({"reset", kHttp, "port"});
    gsettings({"reset", kHttps, "host"});
    gsettings({"reset", kHttps, "port"});
}

} // namespace

namespace QTest {
// Lets QCOMPARE print both states when they differ. QtTest frees the returned text with delete[],
// which is why it is copied with qstrdup.
template<>
char *toString(const State &s)
{
    const QStringList parts{s.mode, s.host, s.port, s.ignore, s.httpsHost, s.httpsPort};
    return qstrdup(parts.join(" | ").toUtf8().constData());
}
} // namespace QTest

class TestSystemProxy : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init() { resetAll(); }
    void enableTwiceThenDisableRestoresFirstState();
    void userWithoutProxyGetsNothingBack();
    void disableWithoutEnableTouchesNothing();
    void destructionRestores();
    void separateHttpsServerRestored_data();
    void separateHttpsServerRestored();
};

// A skip in initTestCase skips all tests of the class, so a machine without the program or the
// schema reports a skip and not a row of failures.
void TestSystemProxy::initTestCase()
{
    if (QStandardPaths::findExecutable("gsettings").isEmpty())
        QSKIP("gsettings is not installed");
    if (!gsettings({"list-schemas"}).split('\n').contains(kProxy))
        QSKIP("the org.gnome.system.proxy schema is not installed");
}

void TestSystemProxy::enableTwiceThenDisableRestoresFirstState()
{
    // The inner quotes belong to the value: gsettings parses its argument as GVariant text.
    gsettings({"set", kProxy, "mode", "'auto'"});
    gsettings({"set", kHttp, "host", "'corp.proxy.test'"});
    gsettings({"set", kHttp, "port", "3128"});
    gsettings({"set", kProxy, "ignore-hosts", "['intranet.test', '*.corp.test']"});
    const State user = current();

    SingBoxBackend backend;
    backend.setProxyPorts(22307, 22308, false);
    backend.applySystemProxy(true);
    // HTTPS goes through the same inbound, as a bare Windows ProxyServer value means.
    const State applied{"'manual'", "'127.0.0.1'", "22307", "['127.0.0.1', 'localhost']", "'127.0.0.1'", "22307"};
    // Covers all six values at once: the mode, the first port of the pair for both HTTP and HTTPS,
    // and an ignore list that replaces the user's own.
    QCOMPARE(current(), applied);

    // The second enable neither saves the applied state nor rewrites the port.
    backend.setProxyPorts(23000, 23001, false);
    backend.applySystemProxy(true);
    QCOMPARE(current(), applied);

    backend.applySystemProxy(false);
    QCOMPARE(current(), user);

    // Restoring once only: a second disable leaves a later user change alone.
    gsettings({"set", kProxy, "mode", "'manual'"});
    // The saved state was used up by the first disable. Restoring it again would turn the 'manual'
    // just set back into 'auto'.
    backend.applySystemProxy(false);
    QCOMPARE(gsettings({"get", kProxy, "mode"}), QStringLiteral("'manual'"));
}

void TestSystemProxy::userWithoutProxyGetsNothingBack()
{
    // init has just reset the keys, so these are the schema's defaults with nothing stored.
    const State defaults = current();
    SingBoxBackend backend;
    backend.applySystemProxy(true);
    QCOMPARE(gsettings({"get", kHttp, "host"}), QStringLiteral("'127.0.0.1'"));
    backend.applySystemProxy(false);
    QCOMPARE(current(), defaults);
    // Reset, not written back as explicit defaults: the keyfile holds none of the keys.
    const QString stored = keyfile();
    QVERIFY2(!stored.contains("host=") && !stored.contains("port=") && !stored.contains("mode=")
                 && !stored.contains("ignore-hosts="),
             qUtf8Printable(stored));
}

void TestSystemProxy::disableWithoutEnableTouchesNothing()
{
    gsettings({"set", kProxy, "mode", "'manual'"});
    gsettings({"set", kHttp, "host", "'user.proxy.test'"});
    const State user = current();
    // The raw file is compared as well, because writing a value equal to the present one would not
    // show in the State.
    const QString before = keyfile();
    {
        SingBoxBackend backend;
        // The inner scope ends right after this call, so the comparisons below cover the
        // destructor too.
        backend.applySystemProxy(false);
    }
    QCOMPARE(current(), user);
    QCOMPARE(keyfile(), before);
}

void TestSystemProxy::destructionRestores()
{
    // Only the host is set and the mode stays at its default, so the saved state is one in which
    // no proxy is active, and it must come back all the same.
    gsettings({"set", kHttp, "host", "'only.host.test'"});
    const State user = current();
    {
        SingBoxBackend backend;
        // No disable follows; leaving the scope destroys the backend, which has to do the
        // restoring.
        backend.applySystemProxy(true);
        QCOMPARE(gsettings({"get", kProxy, "mode"}), QStringLiteral("'manual'"));
    }
    QCOMPARE(current(), user);
}

void TestSystemProxy::separateHttpsServerRestored_data()
{
    // An empty cell means the key is left unset, not set to an empty string.
    QTest::addColumn<QString>("httpHost");
    QTest::addColumn<QString>("httpsHost");
    QTest::addColumn<QString>("httpsPort");

    QTest::newRow("different servers") << "corp.proxy.test" << "tls.proxy.test" << "3129";
    // Without an HTTP host but with an HTTPS one, the HTTPS server must be saved on its own and
    // not derived from the HTTP setting.
    QTest::newRow("https only") << "" << "tls.proxy.test" << "3129";
    QTest::newRow("http only") << "corp.proxy.test" << "" << "";
}

void TestSystemProxy::separateHttpsServerRestored()
{
    QFETCH(QString, httpHost);
    QFETCH(QString, httpsHost);
    QFETCH(QString, httpsPort);
    gsettings({"set", kProxy, "mode", "'manual'"});
    if (!httpHost.isEmpty()) {
        gsettings({"set", kHttp, "host", "'" + httpHost + "'"});
        gsettings({"set", kHttp, "port", "3128"});
    }
    if (!httpsHost.isEmpty())
        gsettings({"set", kHttps, "host", "'" + httpsHost + "'"});
    if (!httpsPort.isEmpty())
        gsettings({"set", kHttps, "port", httpsPort});
    const State user = current();

    SingBoxBackend backend;
    backend.applySystemProxy(true);
    QCOMPARE(gsettings({"get", kHttps, "host"}), QStringLiteral("'127.0.0.1'"));
    // No ports were given to this backend, so 22307 is its default.
    QCOMPARE(gsettings({"get", kHttps, "port"}), QStringLiteral("22307"));
    backend.applySystemProxy(false);
    QCOMPARE(current(), user);
    // What the user never set stays unset rather than written as a default.
    const QString stored = keyfile();
    const qsizetype group = stored.indexOf("[system/proxy/https]");
    // Cuts the text down to the HTTPS group: it starts at the group's header and ends before the
    // next line opening with a bracket. Without the cut, a host= line of a group further down
    // would pass for an HTTPS key. A missing group gives an empty string, which contains neither
    // key.
    const QString httpsKeys = group < 0 ? QString() : stored.mid(group).section("\n[", 0, 0);
    // The key must be stored exactly when the test stored it. For "http only" both checks expect
    // false, although the backend had written both HTTPS values in between.
    QCOMPARE(httpsKeys.contains("host="), !httpsHost.isEmpty());
    QCOMPARE(httpsKeys.contains("port="), !httpsPort.isEmpty());
}

// The environment has to be set before the first gsettings process is started, since each one
// inherits it; otherwise the tests would change the real desktop settings of whoever runs them.
int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("GSETTINGS_BACKEND", "keyfile");
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    QCoreApplication app(argc, argv);
    TestSystemProxy test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_systemproxy.moc"
