#include "app/startup.h"

#include "app/apppalette.h"
#include "app/buildchannel.h"
#include "app/diagnosticlog.h"
#include "app/popupsweep.h"
#include "app/screenshotmode.h"
#include "platform/appdirs.h"
#include "platform/autostart.h"
#include "platform/quitsignals.h"
#include "platform/singleinstance.h"
#include "platform/stderrcapture.h"
#include "settings/settingsmanager.h"
#include "account/authmanager.h"
#include "catalogue/servermodel.h"
#include "controller/vpncontroller.h"
#include "tray/traymanager.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QJsonDocument>
#include <QLockFile>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTimer>
#include <QtQml>

#include <memory>
#include <utility>

namespace {

const char *const kModule = "Norvane.Core";
const QString kVersion = QStringLiteral("1.0.6");

QQuickWindow *mainWindow(QQmlApplicationEngine *engine)
{
    const auto roots = engine->rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
}

// A kill while a file was being rewritten leaves QSaveFile's temporary beside
// it (where the file system has no unnamed temporaries): "<name>.XXXXXX".
// Only the files this program rewrites whole are considered, and only while
// the lock is held, so no running writer loses its file.
void removeStaleTemporaries(const QString &settingsDir, const QString &dataDir)
{
    static const QRegularExpression temporary(
        QStringLiteral("^(settings\\.ini|servers\\.json|auth\\.ini|nrvn_[A-Za-z0-9_-]+\\.json)\\.[A-Za-z0-9]{6}$"));
    for (const QString &dir : {settingsDir, dataDir, dataDir + QStringLiteral("/tunnels")}) {
        const QFileInfoList entries = QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
        for (const QFileInfo &entry : entries) {
            if (!temporary.match(entry.fileName()).hasMatch())
                continue;
            if (QFile::remove(entry.filePath()))
                qInfo("removed %s, left by an interrupted write", qUtf8Printable(entry.fileName()));
        }
    }
}

} // namespace

namespace Startup {

CoreObjects createCoreObjects(QObject *owner)
{
    CoreObjects core;
    core.settings = new SettingsManager(owner);
    AppPalette::apply(core.settings);
    core.servers = new ServerModel(core.settings, owner);
    core.auth = new AuthManager(owner);
    core.vpn = new VpnController(core.settings, core.servers, owner);
    core.vpn->setAuthManager(core.auth);
    core.tray = new TrayManager(core.vpn, core.settings, owner);
    core.tray->setVisible(true);
    return core;
}

void destroyCoreObjects(CoreObjects &core)
{
    delete std::exchange(core.tray, nullptr);
    delete std::exchange(core.vpn, nullptr);
    delete std::exchange(core.auth, nullptr);
    delete std::exchange(core.servers, nullptr);
    delete std::exchange(core.settings, nullptr);
}

void connectCoreObjects(const CoreObjects &core, QApplication *app)
{
    SettingsManager *settings = core.settings;
    QObject::connect(settings, &SettingsManager::themeChanged, app, [settings] { AppPalette::apply(settings); });
    QObject::connect(settings, &SettingsManager::systemThemeChanged, app,
                     [settings] { AppPalette::apply(settings); });
    if (ServerModel *servers = core.servers) {
        QObject::connect(core.auth, &AuthManager::subscriptionReady, servers, [servers](const QJsonArray &nodes) {
            servers->importSubscription(QString::fromUtf8(QJsonDocument(nodes).toJson(QJsonDocument::Compact)));
        });
        QObject::connect(core.auth, &AuthManager::loggedOut, servers, &ServerModel::clearSubscriptionServers);
    }
}

void registerCoreObjects(const CoreObjects &core)
{
    // Order: "VPN", "Settings", "ServerList", "Auth", "Tray".
    qmlRegisterSingletonInstance(kModule, 1, 0, "VPN", core.vpn);
    qmlRegisterSingletonInstance(kModule, 1, 0, "Settings", core.settings);
    qmlRegisterSingletonInstance(kModule, 1, 0, "ServerList", core.servers);
    qmlRegisterSingletonInstance(kModule, 1, 0, "Auth", core.auth);
    qmlRegisterSingletonInstance(kModule, 1, 0, "Tray", core.tray);
}

int loadMainWindow(QQmlApplicationEngine &engine, const CoreObjects &core, const QUrl &url,
                   const QString &displayName, bool screenshotMode)
{
    engine.load(url);
    if (engine.rootObjects().isEmpty())
        return -1;

    QObject *root = engine.rootObjects().first();
    if (auto *window = qobject_cast<QWindow *>(root)) {
        // Written as a QML property so the document's own title binding is dropped: a
        // language change must not rename the window a second start looks for.
        QQmlProperty::write(window, QStringLiteral("title"), displayName);
        if (core.settings && core.settings->startMinimized() && !screenshotMode)
            window->hide();
    }
    if (core.auth)
        QObject::connect(core.auth, &AuthManager::loggedOut, root, [root] { PopupSweep::closeOpen(root); });
    return 0;
}

void startAutomation(const CoreObjects &core)
{
    if (qEnvironmentVariableIsSet("TARN_GUEST_AUTOLOGIN") && core.auth)
        QTimer::singleShot(300, core.auth, &AuthManager::guestLogin);
    if (qEnvironmentVariableIsSet("TARN_AUTOCONNECT") && core.vpn)
        QTimer::singleShot(1200, core.vpn, &VpnController::toggle);
}

void connectAfterLogin(const CoreObjects &core)
{
    if (!core.settings || !core.settings->autoConnect() || !core.auth || !core.servers || !core.vpn)
        return;
    // One attempt per login; a session that never comes (no network, signed out) gives up.
    auto *guard = new QObject(core.vpn);
    QTimer::singleShot(120000, guard, [guard] { guard->deleteLater(); });
    const auto attempt = [core, guard] {
        if (guard->property("done").toBool() || !core.auth->loggedIn() || core.servers->count() == 0)
            return;
        guard->setProperty("done", true);
        if (core.vpn->state() == VpnBackend::Disconnected || core.vpn->state() == VpnBackend::Error)
            core.vpn->toggle();
        guard->deleteLater();
    };
    QObject::connect(core.auth, &AuthManager::authChanged, guard, attempt, Qt::QueuedConnection);
    QObject::connect(core.servers, &ServerModel::countChanged, guard, attempt, Qt::QueuedConnection);
    QTimer::singleShot(1200, guard, attempt);
}

void activateMainWindow(QQmlApplicationEngine *engine)
{
    QQuickWindow *window = mainWindow(engine);
    if (!window) {
        qInfo("activation received, no window yet");
        return;
    }
    if (window->windowStates() & Qt::WindowMinimized)
        window->showNormal();
    else
        window->show();
    window->raise();
    window->requestActivate();
    window->alert(0);
    qInfo("activation received, window \"%s\" %s", qUtf8Printable(window->title()),
          window->isVisible() ? "shown" : "hidden");
}

int run(int &argc, char **argv)
{
    qInstallMessageHandler(tarnMessageHandler);
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    // Declared before the application object so it outlives it: the lock goes
    // only after the core objects have stopped the core and put settings back.
    std::unique_ptr<QLockFile> lock;
    QApplication app(argc, argv);

    const QString dataDir = AppDirs::dataDir();
    QDir().mkpath(dataDir);
    StderrCapture::redirectTo(QDir::toNativeSeparators(dataDir + QStringLiteral("/singbox.log")));

    const QString channel = BuildChannel::read(dataDir);
    const QString displayName = BuildChannel::displayName(channel);

    QCoreApplication::setOrganizationName(displayName);
    QCoreApplication::setApplicationName(displayName);
    QCoreApplication::setOrganizationDomain(QStringLiteral("lantu.local"));
    QCoreApplication::setApplicationVersion(kVersion);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/assets/icon.png")));
    // Desktops match the window to lantu.desktop (its icon, its name) by this.
    QGuiApplication::setDesktopFileName(QStringLiteral("lantu"));
    QApplication::setQuitOnLastWindowClosed(false);

    const QString shotDir = qEnvironmentVariable("TARN_SHOT_DIR");
    const bool screenshotMode = qEnvironmentVariableIsSet("TARN_SHOT_DIR");

    if (!screenshotMode) {
        QDir().mkpath(dataDir);
        // Held until the end of run(), and removed then.
        const QString lockPath = dataDir + QStringLiteral("/.lantu.lock");
        lock = std::make_unique<QLockFile>(lockPath);
        // Only a dead owner makes the lock stale, however long the owner has been running.
        lock->setStaleLockTime(0);
        if (!lock->tryLock(0) && lock->error() == QLockFile::LockFailedError) {
            const bool reached = SingleInstance::activateRunning(displayName);
            qInfo("already running; activation %s", reached ? "sent" : "not delivered");
            return 0;
        }
        // Any other failure (an unwritable data directory) must not keep the client from running.
        if (!lock->isLocked())
            qWarning("single instance: cannot take %s, going on without it", qUtf8Printable(lockPath));
        else
            removeStaleTemporaries(QFileInfo(AppDirs::settingsFile()).absolutePath(), dataDir);
    }

    // Nothing may outlive the application object: widgets and native windows (the tray
    // icon's above all) cannot be torn down once its destructor has started. Locals end in
    // reverse order: the engine, then the core objects, then the signal watcher.
    QObject lifetime;
    QuitSignals::install(&lifetime);

    struct CoreGuard
    {
        CoreObjects core;
        ~CoreGuard() { destroyCoreObjects(core); }
    } guard{createCoreObjects(&lifetime)};
    const CoreObjects &core = guard.core;
    connectCoreObjects(core, &app);
    registerCoreObjects(core);

    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("appVersion"), kVersion);
    engine.rootContext()->setContextProperty(QStringLiteral("buildChannel"), channel);
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                     [] { QCoreApplication::exit(-1); }, Qt::QueuedConnection);

    if (loadMainWindow(engine, core, QUrl(QStringLiteral("qrc:/src/qml/main.qml")), displayName,
                       screenshotMode)
        != 0)
        return -1;

    if (!screenshotMode) {
        SingleInstance::listenForActivation(displayName, &engine, [&engine] { activateMainWindow(&engine); });
        // A Windows session end sends aboutToQuit and then kills the process:
        // destructors never run, so the system state is put back here.
        QObject::connect(&app, &QCoreApplication::aboutToQuit, core.vpn, &VpnController::releaseSystemState);
        core.vpn->recoverEarlierRun(qEnvironmentVariableIsSet("TARN_AUTOCONNECT"));
    }

    startAutomation(core);
    if (QCoreApplication::arguments().contains(Autostart::argument()))
        connectAfterLogin(core);
    if (screenshotMode)
        ScreenshotMode::start(&engine, shotDir);

    qInfo("started %s %s (%s)", qUtf8Printable(displayName), qUtf8Printable(kVersion), qUtf8Printable(channel));
    const int code = app.exec();
    qInfo("event loop ended (%d)", code);
    return code;
}

} // namespace Startup
