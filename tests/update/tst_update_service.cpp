// The whole update road against the real lantu-service: the service announces a
// newer release with a small installer, the account client finds it, downloads
// and verifies it, starts it with its arguments and quits.

#include "account/authmanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

class TestUpdateService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void announcedReleaseIsInstalled();

private:
    QTemporaryDir m_dir;
    QProcess m_service;
    QString m_base;
};

void TestUpdateService::initTestCase()
{
    const QString binary = qEnvironmentVariable("LANTU_BUILD_DIR") + QStringLiteral("/bin/lantu-service");
    if (!QFileInfo(binary).isExecutable())
        QSKIP("lantu-service is not built");
    QVERIFY(m_dir.isValid());
    qputenv("XDG_DATA_HOME", (m_dir.path() + QStringLiteral("/userdata")).toUtf8());
    QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/data")).removeRecursively();

    // A release directory as an operator fills it.
    const QString channel = m_dir.path() + QStringLiteral("/releases/release");
    QVERIFY(QDir().mkpath(channel));
    QFile installer(channel + QStringLiteral("/lantu-setup-1.0.7.run"));
    QVERIFY(installer.open(QIODevice::WriteOnly));
    installer.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/installer-args.txt\"\n");
    installer.close();
    QFile manifest(channel + QStringLiteral("/release.json"));
    QVERIFY(manifest.open(QIODevice::WriteOnly));
    manifest.write(QJsonDocument(QJsonObject{{"version", "1.0.7"}, {"notes", "修复若干问题"},
                                             {"file", "lantu-setup-1.0.7.run"}})
                       .toJson());
    manifest.close();

    m_service.setProgram(binary);
    m_service.setArguments({"--listen", "127.0.0.1:0", "--data", m_dir.path() + QStringLiteral("/service"),
                            "--releases", m_dir.path() + QStringLiteral("/releases")});
    m_service.setProcessChannelMode(QProcess::SeparateChannels);
    m_service.start();
    QVERIFY(m_service.waitForStarted(5000));
    static const QRegularExpression started(QStringLiteral("(http://127\\.0\\.0\\.1:\\d+)"));
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT((err += m_service.readAllStandardError(), started.match(QString::fromUtf8(err)).hasMatch()), 10000);
    m_base = started.match(QString::fromUtf8(err)).captured(1);
    qputenv("TARN_API_BASE", m_base.toUtf8());
}

void TestUpdateService::cleanupTestCase()
{
    if (m_service.state() != QProcess::NotRunning) {
        m_service.terminate();
        if (!m_service.waitForFinished(5000))
            m_service.kill();
    }
}

void TestUpdateService::announcedReleaseIsInstalled()
{
    AuthManager auth;
    QCOMPARE(auth.apiBase(), m_base);
    bool installStarted = false;
    connect(&auth, &AuthManager::updateChanged, this, [&] {
        if (auth.updateState() == QLatin1String("ready") && !installStarted)
            installStarted = auth.installUpdate();
    });
    // The client quits on its own once the installer runs; give up after a while.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    watchdog.start(20000);
    QTimer::singleShot(0, &auth, &AuthManager::checkForUpdates);
    const int rc = QCoreApplication::exec();

    QCOMPARE(rc, 0);
    QVERIFY(installStarted);
    QCOMPARE(auth.updateVersion(), QStringLiteral("1.0.7"));
    QCOMPARE(auth.updateNotes(), QStringLiteral("修复若干问题"));
    QCOMPARE(auth.updateState(), QStringLiteral("installing"));

    const QString argsFile = QFileInfo(auth.updateInstallerPath()).absolutePath() + QStringLiteral("/installer-args.txt");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(argsFile).size() > 0, 5000);
    QFile f(argsFile);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             (QStringList{QStringLiteral("/S"), QStringLiteral("/D=") + QCoreApplication::applicationDirPath()}));
}

QTEST_GUILESS_MAIN(TestUpdateService)
#include "tst_update_service.moc"
