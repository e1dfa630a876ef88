// Runs the real client in screenshot mode against the reference service and
// checks the pictures it writes.
#include "referenceservice.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Each name is the first part of a picture's file name, as in home-en-dark.png. With three
// languages and two looks, these 21 names stand for 126 pictures, so a new entry here adds six
// expected files.
const QStringList kScreens = {QStringLiteral("login"), QStringLiteral("home"), QStringLiteral("home-connected"),
                              QStringLiteral("servers"), QStringLiteral("settings"), QStringLiteral("settings-end"),
                              QStringLiteral("settings-proxy"), QStringLiteral("settings-ports"), QStringLiteral("account"), QStringLiteral("plans"),
                              QStringLiteral("share"), QStringLiteral("download"), QStringLiteral("faq"),
                              QStringLiteral("about"), QStringLiteral("messages"), QStringLiteral("support"),
                              QStringLiteral("drawer"), QStringLiteral("home-silent"), QStringLiteral("home-refused"),
                              QStringLiteral("update"), QStringLiteral("import")};
const QStringList kLanguages = {QStringLiteral("zh_CN"), QStringLiteral("en"), QStringLiteral("zh_TW")};
const QStringList kLooks = {QStringLiteral("dark"), QStringLiteral("light")};

} // namespace

// The client runs once, in initTestCase(), and the later slots only read what that run left in
// m_tmp: its pictures, its settings file, its exit code and its output. Qt Test calls
// initTestCase() first, so the slots depend on it but not on one another.
class TestScreenshots : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    ReferenceService m_service;
    QString m_shots;
    // Holds -100 until the client has run. After that it is the client's own exit code, or -1 when
    // the process crashed or had to be killed.
    int m_clientExit = -100;
    QByteArray m_clientOutput;

    // With LANTU_BUILD_DIR unset this gives "/bin", where the check in initTestCase() normally
    // finds no client and skips.
    QString binDir() const { return qEnvironmentVariable("LANTU_BUILD_DIR") + QStringLiteral("/bin"); }

private slots:
    void initTestCase()
    {
        // A skip inside initTestCase() skips the whole class, so a tree without both programs
        // reports a skip and not a row of failures.
        if (!QFile::exists(binDir() + QStringLiteral("/lantu")) || !QFile::exists(binDir() + QStringLiteral("/lantu-service")))
            QSKIP("build/bin/lantu or build/bin/lantu-service is not built");
        QVERIFY(m_tmp.isValid());
        const QString app = m_tmp.filePath(QStringLiteral("app"));
        QVERIFY(QDir().mkpath(app));
        // The client is run from a copy because its settings.ini lies beside the executable.
        // Started from the build folder, it would read and change the settings kept there.
        QVERIFY(QFile::copy(binDir() + QStringLiteral("/lantu"), app + QStringLiteral("/lantu")));
        QFile::setPermissions(app + QStringLiteral("/lantu"), QFile::permissions(binDir() + QStringLiteral("/lantu")));
        // The library is optional: it is copied when the build has it, and the run goes on without
        // it otherwise.
        if (QFile::exists(binDir() + QStringLiteral("/libsingbox.so")))
            QVERIFY(QFile::copy(binDir() + QStringLiteral("/libsingbox.so"), app + QStringLiteral("/libsingbox.so")));

        // A release newer than the client, so the update dialog shows a real download.
        const QString releases = m_tmp.filePath(QStringLiteral("releases"));
        QVERIFY(QDir().mkpath(releases + QStringLiteral("/release")));
        QFile manifest(releases + QStringLiteral("/release/release.json"));
        QVERIFY(manifest.open(QIODevice::WriteOnly));
        // The "file" value must match the name of the installer written below, and the version
        // must stay above the client's own for the update screen to have something to offer.
        manifest.write(R"({"version": "9.0.0", "notes": "Test release", "file": "lantu-setup-9.0.0.exe"})");
        manifest.close();
        QFile installer(releases + QStringLiteral("/release/lantu-setup-9.0.0.exe"));
        QVERIFY(installer.open(QIODevice::WriteOnly));
        // The 4096 bytes are filler that gives the download a size; they are not a program.
        installer.write(QByteArray(4096, 'x'));
        installer.close();

        // The demo servers give nodes that really connect.
        QVERIFY2(m_service.start(m_tmp.filePath(QStringLiteral("service")), {QStringLiteral("--releases"), releases, QStringLiteral("--demo")}),
                 m_service.log().constData());

        // The user's own choices, which the run must leave as it found them.
        {
            // The inner scope matters: QSettings writes its pending changes when it is destroyed,
            // so the file is complete before the client starts.
            QSettings user(app + QStringLiteral("/settings.ini"), QSettings::IniFormat);
            user.setValue(QStringLiteral("ui/language"), QStringLiteral("en"));
            user.setValue(QStringLiteral("ui/theme"), QStringLiteral("light"));
        }

        m_shots = m_tmp.filePath(QStringLiteral("shots"));
        for (const char *d : {"home", "tmp", "runtime"})
            QVERIFY(QDir().mkpath(m_tmp.filePath(QString::fromLatin1(d))));
        // The XDG rules ask for a runtime folder that only its owner can enter, and Qt warns about
        // wider permissions.
        QFile::setPermissions(m_tmp.filePath(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        QProcess client;
        // Starts from the caller's environment, so library paths and the like still apply, then
        // replaces or removes what could tie the run to the user's real session.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TARN_SHOT_DIR"), m_shots);
        env.insert(QStringLiteral("TARN_API_BASE"), m_service.baseUrl());
        // The offscreen platform draws without a display, so the test also runs on a machine with
        // no desktop.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), m_tmp.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_tmp.filePath(QStringLiteral("home")));
        // The keyfile backend stores GSettings in a file under the config folder, which is
        // redirected above, so the desktop's own settings are neither read nor changed.
        env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
        env.insert(QStringLiteral("TMPDIR"), m_tmp.filePath(QStringLiteral("tmp")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_tmp.filePath(QStringLiteral("runtime")));
        // These two could be set in the developer's shell, so they are dropped to start each run
        // from the same state.
        env.remove(QStringLiteral("TARN_GUEST_AUTOLOGIN"));
        env.remove(QStringLiteral("TARN_AUTOCONNECT"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        client.setProcessEnvironment(env);
        // Standard output and errors come back in one stream, in the order received, for the
        // failure message of clientExitsWithZero().
        client.setProcessChannelMode(QProcess::MergedChannels);
        client.start(app + QStringLiteral("/lantu"), {});
        QVERIFY(client.waitForStarted(5000));
        // A client that hangs is killed after 200 seconds. The second wait collects the ended
        // process, so exitStatus() reports a crash and the code below becomes -1.
        if (!client.waitForFinished(200000)) {
            client.kill();
            client.waitForFinished(5000);
        }
        m_clientOutput = client.readAll();
        m_clientExit = client.exitStatus() == QProcess::NormalExit ? client.exitCode() : -1;
    }

    void cleanupTestCase()
    {
        m_service.stop();
    }

    void clientExitsWithZero()
    {
        QVERIFY2(m_clientExit == 0, m_clientOutput.constData());
    }

    void userSettingsComeBack()
    {
        QSettings user(m_tmp.filePath(QStringLiteral("app/settings.ini")), QSettings::IniFormat);
        QCOMPARE(user.value(QStringLiteral("ui/language")).toString(), QStringLiteral("en"));
        QCOMPARE(user.value(QStringLiteral("ui/theme")).toString(), QStringLiteral("light"));
        // The setup writes no tunnelMode, so a missing key passes through the "vpn" default. A
        // "proxy" left behind by the run would fail.
        QCOMPARE(user.value(QStringLiteral("network/tunnelMode"), QStringLiteral("vpn")).toString(), QStringLiteral("vpn"));
    }

    void everyScreenIsWritten()
    {
        for (const QString &screen : kScreens) {
            for (const QString &lang : kLanguages) {
                for (const QString &look : kLooks) {
                    const QString name = QStringLiteral("%1-%2-%3.png").arg(screen, lang, look);
                    // QImage is null both for a missing file and for one that cannot be decoded,
                    // so one check covers both.
                    QImage image(QDir(m_shots).filePath(name));
                    QVERIFY2(!image.isNull(), qUtf8Printable(name));
                    QCOMPARE(image.size(), QSize(340, 585));
                }
            }
        }
    }

    void backgroundFollowsTheLook_data()
    {
        // Each row names a screen and a pixel where only the page's ground shows. Points must lie
        // inside 340 by 585, so (3, 580) is five rows from the bottom. Moving page content over a
        // point breaks its row.
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QPoint>("where");
        // The sign-in page's ground at its lower left; the settings page's margin.
        QTest::newRow("login") << QStringLiteral("login") << QPoint(3, 580);
        QTest::newRow("settings") << QStringLiteral("settings") << QPoint(4, 300);
        QTest::newRow("settings-end") << QStringLiteral("settings-end") << QPoint(4, 300);
        QTest::newRow("servers") << QStringLiteral("servers") << QPoint(4, 570);
    }

    void backgroundFollowsTheLook()
    {
        QFETCH(QString, screen);
        QFETCH(QPoint, where);
        const QHash<QString, QColor> bg = {{QStringLiteral("dark"), QColor(0x0E, 0x11, 0x17)},
                                           {QStringLiteral("light"), QColor(0xE6, 0xE8, 0xEB)}};
        for (const QString &lang : kLanguages) {
            for (const QString &look : kLooks) {
                const QString name = QStringLiteral("%1-%2-%3.png").arg(screen, lang, look);
                const QImage image(QDir(m_shots).filePath(name));
                QVERIFY2(!image.isNull(), qUtf8Printable(name));
                // The match is exact, with no tolerance. rgb() drops the alpha value, so only red,
                // green and blue count; a dark picture must give 0E 11 17 at this point.
                QCOMPARE(image.pixelColor(where).rgb(), bg.value(look).rgb());
            }
        }
    }

    // Each language and look really changed the picture, and connecting changed the home page.
    void screensDiffer()
    {
        auto shot = [this](const QString &screen, const QString &lang, const QString &look) {
            return QImage(QDir(m_shots).filePath(QStringLiteral("%1-%2-%3.png").arg(screen, lang, look)));
        };
        for (const QString &screen : kScreens) {
            // The Simplified Chinese dark picture is the base, and each comparison changes one
            // thing, either language or look, so a failure shows which switch had no effect.
            const QImage base = shot(screen, QStringLiteral("zh_CN"), QStringLiteral("dark"));
            QVERIFY(!base.isNull());
            QVERIFY2(base != shot(screen, QStringLiteral("en"), QStringLiteral("dark")), qUtf8Printable(screen));
            QVERIFY2(base != shot(screen, QStringLiteral("zh_TW"), QStringLiteral("dark")), qUtf8Printable(screen));
            QVERIFY2(base != shot(screen, QStringLiteral("zh_CN"), QStringLiteral("light")), qUtf8Printable(screen));
        }
        QVERIFY(shot(QStringLiteral("home"), QStringLiteral("en"), QStringLiteral("dark"))
                != shot(QStringLiteral("home-connected"), QStringLiteral("en"), QStringLiteral("dark")));
        QVERIFY(shot(QStringLiteral("servers"), QStringLiteral("en"), QStringLiteral("dark"))
                != shot(QStringLiteral("home"), QStringLiteral("en"), QStringLiteral("dark")));
    }
};

// No GUI application is needed here: the client draws in its own process, and QImage can load and
// compare pictures without one.
QTEST_GUILESS_MAIN(TestScreenshots)
#include "tst_screenshots.moc"
