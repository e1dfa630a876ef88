// The whole update road against the real lantu-service: the service announces a
// newer release with a small installer, the account client finds it, downloads
// and verifies it, starts it with its arguments and quits.

#include "account/authmanager.h"
#include "referenceservice.h"
#include "update/releasesignature.h"
#include "update/updatemanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QNetworkAccessManager>

class TestUpdateService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void announcedReleaseIsInstalled();
    void unsignedReleaseIsRefused();

private:
    QTemporaryDir m_dir;
    ReferenceService m_service;
    QByteArray m_publicKey; // set on the client when the build has none of its own
};

void TestUpdateService::initTestCase()
{
    if (!ReferenceService::isBuilt())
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

    // The build tree's key, whose public half the client was built with; else
    // a pair of the test's own.
    QString keyFile = QStringLiteral(LANTU_RELEASE_KEY_FILE);
    if (keyFile.isEmpty() || !QFileInfo::exists(keyFile) || ReleaseSignature::builtInKey().isEmpty()) {
        keyFile = m_dir.path() + QStringLiteral("/release.key");
        QProcess keygen;
        keygen.start(ReferenceService::binary(), {QStringLiteral("keygen"), keyFile});
        QVERIFY(keygen.waitForFinished(30000));
        QCOMPARE(keygen.exitCode(), 0);
        QFile pub(keyFile + QStringLiteral(".pub"));
        QVERIFY(pub.open(QIODevice::ReadOnly));
        m_publicKey = QByteArray::fromBase64(pub.readAll().trimmed());
        QCOMPARE(m_publicKey.size(), 32);
    }
    QVERIFY2(m_service.start(m_dir.path() + QStringLiteral("/service"),
                             {"--releases", m_dir.path() + QStringLiteral("/releases"), "--release-key", keyFile}),
             m_service.log().constData());
    qputenv("TARN_API_BASE", m_service.baseUrl().toUtf8());
}

void TestUpdateService::announcedReleaseIsInstalled()
{
    AuthManager auth;
    QCOMPARE(auth.apiBase(), m_service.baseUrl());
    if (!m_publicKey.isEmpty())
        auth.updater()->setReleaseKey(m_publicKey);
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

// The same release announced by a service without the key: the client
// refuses it and fetches nothing.
void TestUpdateService::unsignedReleaseIsRefused()
{
    ReferenceService unsignedService;
    QVERIFY2(unsignedService.start(m_dir.path() + QStringLiteral("/service-unsigned"),
                                   {"--releases", m_dir.path() + QStringLiteral("/releases")}),
             unsignedService.log().constData());
    UpdateManager updater(new QNetworkAccessManager(this), this);
    updater.setApiBase(unsignedService.baseUrl());
    if (!m_publicKey.isEmpty())
        updater.setReleaseKey(m_publicKey);
    QSignalSpy messages(&updater, &UpdateManager::message);
    updater.checkUpdatesInteractive();
    QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 1, 10000);
    QCOMPARE(messages.first().first().toString(), QStringLiteral("更新信息签名无效，已拒绝此次更新"));
    QCOMPARE(updater.updateAvailable(), false);
    QVERIFY(!unsignedService.log().contains("/api/app/download/"));
}

QTEST_GUILESS_MAIN(TestUpdateService)
#include "tst_update_service.moc"
