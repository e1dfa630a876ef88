/*
 * Drives the tray icon, its menu and its tooltip through a real controller whose backend is a test
 * double, so no tunnel is opened. Before a test row runs, a one-server file is written and the
 * settings, model, controller and backend are built on top of it; the test then makes its own tray
 * object from the controller and the settings. State changes come from toggling the controller or
 * triggering menu entries, and the results are read back from the icon's pixels, the entries'
 * texts and enabled flags, and the calls the backend counted. The objects hold plain pointers to
 * one another, so they are torn down in the reverse order of their creation.
 */
#include "catalogue/servermodel.h"
#include "controller/vpncontroller.h"
#include "settings/settingsmanager.h"
#include "tests/controller/testbackend.h"
#include "tray/traymanager.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QSignalSpy>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <memory>

namespace {

// A main window that refuses every close request, as close-to-tray does.
class TrayOnlyWindow : public QWidget
{
public:
    int closeRequests = 0;

protected:
    // Ignoring the event keeps the widget open. The counter lets a test prove that a close request
    // really reached the window, rather than that none was sent.
    void closeEvent(QCloseEvent *event) override
    {
        ++closeRequests;
        event->ignore();
    }
};

// Separators become "-", so one list comparison covers the texts, their order and the grouping of
// the menu.
QStringList menuTexts(QMenu *menu)
{
    QStringList texts;
    for (QAction *a : menu->actions())
        texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return texts;
}

// Gives the first entry with exactly this text, or nullptr. The tests trigger the result directly,
// so the text must be in the language the menu shows at that moment.
QAction *actionNamed(QMenu *menu, const QString &text)
{
    for (QAction *a : menu->actions()) {
        if (a->text() == text)
            return a;
    }
    return nullptr;
}

} // namespace

class TrayManagerTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SettingsManager> settings;
    std::unique_ptr<ServerModel> model;
    std::unique_ptr<VpnController> controller;
    TestBackend *backend = nullptr;

    // The order is fixed by the constructors: the model takes the settings, and the controller
    // takes both. The backend goes in last; the raw pointer is kept so that tests can steer it and
    // read its call counts.
    void makeController()
    {
        model = std::make_unique<ServerModel>(settings.get());
        controller = std::make_unique<VpnController>(settings.get(), model.get());
        backend = new TestBackend;
        controller->setBackend(backend);
    }

private slots:
    void init()
    {
        // one WireGuard server, so toggle has something to connect to
        QDir(QCoreApplication::applicationDirPath() + "/data").removeRecursively();
        QDir().mkpath(QCoreApplication::applicationDirPath() + "/data");
        // Written and closed before the settings and the model exist, so that whatever they read
        // while being built is the complete file.
        QFile f(QCoreApplication::applicationDirPath() + "/data/servers.json");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(R"([{"id":"s1","name":"香港 01","protocol":"wireguard","endpoint":"127.0.0.1:51820",
                     "privateKey":"k","publicKey":"p","address":"10.0.0.2/32"}])");
        f.close();
        settings = std::make_unique<SettingsManager>();
        settings->setLanguage("zh_CN");
        settings->setMinimizeToTray(true);
        makeController();
    }

    // The controller goes first because it was given pointers to the other two, then the model,
    // which was given the settings.
    void cleanup()
    {
        controller.reset();
        model.reset();
        settings.reset();
    }

    void iconColourFollowsState_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("colour");
        QTest::newRow("disconnected") << false << "#8a93a5";
        QTest::newRow("connected") << true << "#00c2a8";
    }
    // The tray is built while disconnected, so the "connected" row passes only if the icon is
    // redrawn on the state change.
    void iconColourFollowsState()
    {
        QFETCH(bool, connected);
        QFETCH(QString, colour);
        TrayManager tray(controller.get(), settings.get());
        if (connected)
            controller->toggle();
        QCOMPARE(controller->connected(), connected);

        // The points below assume a 64 by 64 image centred on (32, 32). Points 20 pixels from the
        // centre must be filled and points 28 away must be clear. (10, 10) is 22 away on both axes
        // but about 31 on the diagonal, which tells a round dot from a square.
        const QImage image = tray.trayIcon()->icon().pixmap(64, 64).toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image.size(), QSize(64, 64));
        // inside the dot: the state colour, fully opaque
        for (QPoint p : {QPoint(32, 32), QPoint(12, 32), QPoint(32, 52)}) {
            QCOMPARE(image.pixelColor(p).name(), colour);
            QCOMPARE(image.pixelColor(p).alpha(), 255);
        }
        // outside the dot's box: transparent
        for (QPoint p : {QPoint(0, 0), QPoint(63, 63), QPoint(4, 32), QPoint(32, 60), QPoint(10, 10)})
            QCOMPARE(image.pixelColor(p).alpha(), 0);
    }

    void iconTurnsBackGreyOnDisconnect()
    {
        TrayManager tray(controller.get(), settings.get());
        controller->toggle();
        controller->toggle();
        QCOMPARE(controller->state(), int(VpnBackend::Disconnected));
        const QImage image = tray.trayIcon()->icon().pixmap(64, 64).toImage();
        QCOMPARE(image.pixelColor(32, 32).name(), QStringLiteral("#8a93a5"));
    }

    void textsPerLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("menu");
        QTest::addColumn<QString>("tipOff");
        QTest::addColumn<QString>("tipOn");
        QTest::newRow("zh_CN") << "zh_CN" << QStringList{"连接", "断开", "-", "显示主界面", "-", "退出"}
                               << "澜途 — 未连接" << "澜途 — 已连接";
        QTest::newRow("zh_TW") << "zh_TW" << QStringList{"連接", "斷開", "-", "顯示主介面", "-", "結束"}
                               << "瀾途 — 未連線" << "瀾途 — 已連線";
        QTest::newRow("en") << "en" << QStringList{"Connect", "Disconnect", "-", "Show window", "-", "Quit"}
                            << "Lantu — Disconnected" << "Lantu — Connected";
        // the store maps anything else to zh_CN
        QTest::newRow("other") << "fr" << QStringList{"连接", "断开", "-", "显示主界面", "-", "退出"}
                               << "澜途 — 未连接" << "澜途 — 已连接";
    }
    // The language is set before the tray is built, so this covers the texts chosen at
    // construction. The toggle then checks that the tooltip follows the connection.
    void textsPerLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, menu);
        QFETCH(QString, tipOff);
        QFETCH(QString, tipOn);
        settings->setLanguage(language);
        TrayManager tray(controller.get(), settings.get());
        QCOMPARE(tray.trayIcon()->contextMenu(), tray.menu());
        QCOMPARE(menuTexts(tray.menu()), menu);
        QCOMPARE(tray.trayIcon()->toolTip(), tipOff);
        controller->toggle();
        QCOMPARE(tray.trayIcon()->toolTip(), tipOn);
    }

    // The settings pointer may be null; the tray then uses the simplified Chinese texts.
    void textsWithoutSettingsAreSimplifiedChinese()
    {
        TrayManager tray(controller.get(), nullptr);
        QCOMPARE(menuTexts(tray.menu()), (QStringList{"连接", "断开", "-", "显示主界面", "-", "退出"}));
        QCOMPARE(tray.trayIcon()->toolTip(), QStringLiteral("澜途 — 未连接"));
    }

    void languageChangeRebuildsMenuAtOnceTooltipLater()
    {
        TrayManager tray(controller.get(), settings.get());
        // Changing the language replaces the menu texts at once, but the tooltip is rewritten only
        // at the next state change, hence the toggle further down. The entries are fetched again
        // through the accessors, since a pointer taken before the rebuild may no longer belong to
        // the menu.
        settings->setLanguage("en");
        QCOMPARE(menuTexts(tray.menu()), (QStringList{"Connect", "Disconnect", "-", "Show window", "-", "Quit"}));
        QCOMPARE(tray.connectAction()->text(), QStringLiteral("Connect"));
        QCOMPARE(tray.trayIcon()->toolTip(), QStringLiteral("澜途 — 未连接"));
        controller->toggle();
        QCOMPARE(tray.trayIcon()->toolTip(), QStringLiteral("Lantu — Connected"));
        // the rebuilt actions still follow the state
        QVERIFY(!tray.connectAction()->isEnabled());
        QVERIFY(tray.disconnectAction()->isEnabled());
    }

    void enabledStatesFollowConnection()
    {
        // With this off, the backend stays in Connecting until finishStart() is called, which
        // gives the test time to look at the state in between.
        backend->startsAtOnce = false;
        TrayManager tray(controller.get(), settings.get());
        QVERIFY(tray.connectAction()->isEnabled());
        QVERIFY(!tray.disconnectAction()->isEnabled());

        tray.connectAction()->trigger();
        QCOMPARE(controller->state(), int(VpnBackend::Connecting));
        // not connected yet: connect stays available, disconnect does not
        QVERIFY(tray.connectAction()->isEnabled());
        QVERIFY(!tray.disconnectAction()->isEnabled());
        QCOMPARE(tray.trayIcon()->toolTip(), QStringLiteral("澜途 — 未连接"));

        backend->finishStart();
        QCOMPARE(controller->state(), int(VpnBackend::Connected));
        QVERIFY(!tray.connectAction()->isEnabled());
        QVERIFY(tray.disconnectAction()->isEnabled());

        tray.disconnectAction()->trigger();
        QCOMPARE(controller->state(), int(VpnBackend::Disconnected));
        QVERIFY(tray.connectAction()->isEnabled());
        QVERIFY(!tray.disconnectAction()->isEnabled());
        QCOMPARE(backend->count("stop"), 1);
    }

    // The connect entry acts as a toggle, so a second trigger while connecting stops the attempt.
    // The counts show one start and one stop, not a second start.
    void connectWhileConnectingCancels()
    {
        backend->startsAtOnce = false;
        TrayManager tray(controller.get(), settings.get());
        tray.connectAction()->trigger();
        QCOMPARE(controller->state(), int(VpnBackend::Connecting));
        tray.connectAction()->trigger();
        QCOMPARE(controller->state(), int(VpnBackend::Disconnected));
        QCOMPARE(backend->count("start"), 1);
        QCOMPARE(backend->count("stop"), 1);
    }

    void disconnectEntryOnlyActsWhenConnected()
    {
        backend->startsAtOnce = false;
        TrayManager tray(controller.get(), settings.get());
        controller->toggle();
        QCOMPARE(controller->state(), int(VpnBackend::Connecting));
        // Called directly rather than through the disabled entry, so it is the slot's own check of
        // the state that is tested.
        tray.onTrayDisconnect();
        QCOMPARE(controller->state(), int(VpnBackend::Connecting));
        QCOMPARE(backend->count("stop"), 0);
    }

    void activationAndShowEntry_data()
    {
        QTest::addColumn<int>("reason");
        QTest::addColumn<int>("shows");
        QTest::newRow("trigger") << int(QSystemTrayIcon::Trigger) << 1;
        QTest::newRow("double click") << int(QSystemTrayIcon::DoubleClick) << 1;
        QTest::newRow("context") << int(QSystemTrayIcon::Context) << 0;
        QTest::newRow("middle click") << int(QSystemTrayIcon::MiddleClick) << 0;
        QTest::newRow("unknown") << int(QSystemTrayIcon::Unknown) << 0;
    }
    // Emitting the icon's own signal stands in for a click, so no desktop tray is needed. The menu
    // entry then adds one request whatever the reason was: a context click goes from 0 to 1, a
    // double click from 1 to 2.
    void activationAndShowEntry()
    {
        QFETCH(int, reason);
        QFETCH(int, shows);
        TrayManager tray(controller.get(), settings.get());
        QSignalSpy spy(&tray, &TrayManager::showWindowRequested);
        emit tray.trayIcon()->activated(QSystemTrayIcon::ActivationReason(reason));
        QCOMPARE(spy.count(), shows);
        actionNamed(tray.menu(), "显示主界面")->trigger();
        QCOMPARE(spy.count(), shows + 1);
    }

    void quitEndsLoopEvenWithCloseToTray()
    {
        TrayManager tray(controller.get(), settings.get());
        TrayOnlyWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // the fixture does what close-to-tray does: a plain quit request is refused
        QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
        // exit() ends the loop without asking the windows. Getting 7 back therefore means the
        // plain quit was refused and the loop was still running after 1.5 seconds.
        QTimer::singleShot(1500, qApp, [] { QCoreApplication::exit(7); });
        QCOMPARE(qApp->exec(), 7);
        QVERIFY(window.closeRequests > 0);
        QVERIFY(window.isVisible());

        // Posted through a timer because the loop has to be running before the entry can end it.
        QTimer::singleShot(0, &tray, [&tray] { actionNamed(tray.menu(), "退出")->trigger(); });
        // A local timer rather than a singleShot call: it dies with the test, so a pending exit(7)
        // cannot hit a later event loop. It turns a quit that does nothing into a failure instead
        // of a hang.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(7); });
        guard.start(5000);
        QCOMPARE(qApp->exec(), 0);
    }
};

// Menus, icons and the window need a full widgets application, not just a core one.
QTEST_MAIN(TrayManagerTest)
#include "tst_traymanager.moc"
