/*
 * Runs the application's start-up path with live core objects and small QML documents written to a
 * temporary folder. One set of settings, server list, sign-in, tunnel and tray objects is created
 * before the first test and shared by the rest, so a setting changed in one test is still in force
 * in the next. The window tests load a document through Startup::loadMainWindow() and read
 * properties of its root object to see what reached the QML side. Qt Test runs the slots in
 * declaration order and the last one destroys the shared objects, so a new test that needs m_core
 * has to stand above it.
 */
#include "app/startup.h"

#include "account/authmanager.h"
#include "app/popupsweep.h"
#include "catalogue/servermodel.h"
#include "controller/vpncontroller.h"
#include "settings/settingsmanager.h"
#include "tray/traymanager.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QPalette>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Gives the text a file URL that an engine can load. WriteOnly truncates, so several tests can
// reuse a name such as window.qml. If the file can't be opened the URL is empty and nothing is
// reported here.
QUrl writeDocument(const QTemporaryDir &dir, const QString &name, const QByteArray &qml)
{
    QFile f(dir.filePath(name));
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write(qml);
    // f is still open at this point; its destructor flushes and closes it before the caller can
    // hand the URL to an engine.
    return QUrl::fromLocalFile(f.fileName());
}

// The real window binds its title to the chosen language, as this one does.
const QByteArray kWindow = R"(
import QtQuick
Window {
    width: 340; height: 585; visible: true
    property string language: "zh_CN"
    title: language === "en" ? "Lantu" : "placeholder"
}
)";

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Handles to the shared objects, whose parent is m_owner. The last test expects each of them
    // to be null after destruction.
    CoreObjects m_core;
    // A parent apart from qApp, so that an empty child list can be demanded at the end without
    // counting other children of the application.
    QObject *m_owner = nullptr;

private slots:
    // Runs once before the other slots. If a check fails here, Qt Test runs none of the test
    // functions, so they may rely on m_core being filled.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Settings and data of an earlier run go before the core objects exist, so nothing they
        // read at creation is left over.
        QFile::remove(QCoreApplication::applicationDirPath() + "/settings.ini");
        QDir(QCoreApplication::applicationDirPath() + "/data").removeRecursively();
        m_owner = new QObject(qApp);
        // The order counts: connecting needs the objects, and registration has to come before the
        // first document that imports Norvane.Core.
        m_core = Startup::createCoreObjects(m_owner);
        Startup::connectCoreObjects(m_core, qApp);
        Startup::registerCoreObjects(m_core);
    }

    // Qt appends each new child to its parent's list, so children() shows the order of creation.
    // Other children may lie in between; only the relative order is checked.
    void coreObjectsAreChildrenOfTheOwnerInOrder()
    {
        const QList<QObject *> created{m_core.settings, m_core.servers, m_core.auth, m_core.vpn, m_core.tray};
        const QObjectList kids = m_owner->children();
        // Starting at -1 lets one comparison cover two cases: an object out of order, and one that
        // is no child at all, for which indexOf() gives -1 and -1 > -1 is false.
        qsizetype previous = -1;
        for (QObject *obj : created) {
            QVERIFY(obj);
            const qsizetype at = kids.indexOf(obj);
            QVERIFY2(at > previous, obj->metaObject()->className());
            previous = at;
        }
    }

    // Emits the sign-in object's signals directly, so the wiring made at start-up is tested with
    // no account or network. Sign-out has to undo the subscription in the list and also close what
    // is open in the window.
    void subscriptionAndSignOutReachCatalogueAndWindow()
    {
        QQmlApplicationEngine engine;
        // The popup lies inside an Item and opens itself, so the sweep has to search below the
        // window to find it.
        const QUrl url = writeDocument(m_dir, QStringLiteral("signout.qml"), R"(
import QtQuick
import QtQuick.Controls
ApplicationWindow {
    width: 340; height: 585; visible: true
    property alias popupOpen: popup.opened
    Item { Popup { id: popup; width: 50; height: 50; Component.onCompleted: open() } }
}
)");
        // The last argument is the screenshot flag. 0 means the window was loaded, -1 that it was
        // not.
        QCOMPARE(Startup::loadMainWindow(engine, m_core, url, "澜途", false), 0);
        QObject *root = engine.rootObjects().value(0);
        // opened turns true only when the enter transition is over, hence the polling.
        QTRY_VERIFY(root->property("popupOpen").toBool());

        // The checks are relative to this number, as the list need not be empty at the start.
        const int before = m_core.servers->count();
        QJsonArray nodes;
        // Distinct ids, names and ports (node-1 on 40001, node-2 on 40002) make two separate
        // entries, so the count has to rise by exactly 2.
        for (int i = 1; i <= 2; ++i)
            nodes.append(QJsonObject{{"id", QStringLiteral("node-%1").arg(i)}, {"name", QStringLiteral("节点 %1").arg(i)},
                                     {"protocol", "vmess"}, {"host", "127.0.0.1"}, {"port", 40000 + i},
                                     {"uuid", "b831381d-6324-4d53-ad4f-8cda48b30811"}});
        // The count is read right after the emit, so the receiver has to run inside it; a queued
        // connection would fail the next line.
        emit m_core.auth->subscriptionReady(nodes);
        QCOMPARE(m_core.servers->count(), before + 2);
        QVERIFY(root->property("popupOpen").toBool()); // only sign-out sweeps

        emit m_core.auth->loggedOut();
        QCOMPARE(m_core.servers->count(), before);
        // Closing may take an exit transition, so this is polled, while the list must be back to
        // its old size at once.
        QTRY_VERIFY(!root->property("popupOpen").toBool());
    }

    // Uses a plain QQmlEngine that loadMainWindow() never touched, so registration alone has to
    // make the singletons reachable.
    void singletonsReachTheDocuments()
    {
        m_core.settings->setLanguage("en");
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData(R"(
import QtQml
import Norvane.Core
QtObject {
    property string language: Settings.language
    property int servers: ServerList.count
    property bool sameCount: ServerList.count === servers
}
)", QUrl("inline.qml"));
        // A document that fails to compile or create gives null, and errorString() then tells why.
        // The caller owns the created object.
        std::unique_ptr<QObject> obj(component.create());
        QVERIFY2(obj, qUtf8Printable(component.errorString()));
        QCOMPARE(obj->property("language").toString(), QStringLiteral("en"));
        QCOMPARE(obj->property("servers").toInt(), m_core.servers->count());

        // Bindings follow the live object, not a copy.
        m_core.settings->setLanguage("zh_TW");
        QCOMPARE(obj->property("language").toString(), QStringLiteral("zh_TW"));
    }

    // Nothing here waits, so setTheme() must have updated the application palette before it
    // returns. Colour groups are read separately because disabled text differs: #64748B against
    // #0F172A for active text in the light theme.
    void paletteFollowsTheme()
    {
        m_core.settings->setTheme("light");
        QPalette p = QGuiApplication::palette();
        QCOMPARE(p.color(QPalette::Active, QPalette::Window), QColor("#FFFFFF"));
        QCOMPARE(p.color(QPalette::Active, QPalette::Base), QColor("#FFFFFF"));
        QCOMPARE(p.color(QPalette::Active, QPalette::Text), QColor("#0F172A"));
        QCOMPARE(p.color(QPalette::Disabled, QPalette::Text), QColor("#64748B"));
        QCOMPARE(p.color(QPalette::Inactive, QPalette::Highlight), QColor("#4F8CFF"));

        m_core.settings->setTheme("dark");
        // palette() returns a copy, so it has to be fetched again after the switch.
        p = QGuiApplication::palette();
        QCOMPARE(p.color(QPalette::Active, QPalette::Window), QColor("#161B22"));
        QCOMPARE(p.color(QPalette::Active, QPalette::Base), QColor("#0E1117"));
        QCOMPARE(p.color(QPalette::Active, QPalette::Text), QColor("#E6EDF3"));
        QCOMPARE(p.color(QPalette::Disabled, QPalette::WindowText), QColor("#8B949E"));
        QCOMPARE(p.color(QPalette::Active, QPalette::WindowText), QColor("#E6EDF3"));

        // An OS scheme switch re-applies the palette too.
        QGuiApplication::setPalette(QPalette(Qt::red));
        // This window was never handed to the start-up code, so the listener has to catch theme
        // events for any window. The red palette set before makes sure the last check passes only
        // if the dark colours are put back.
        QWindow window;
        QEvent change(QEvent::ThemeChange);
        QCoreApplication::sendEvent(&window, &change);
        QCOMPARE(QGuiApplication::palette().color(QPalette::Window), QColor("#161B22"));
    }

    void brokenDocumentGivesMinusOne_data()
    {
        QTest::addColumn<QByteArray>("qml");
        QTest::newRow("syntax error") << QByteArray("import QtQuick\nWindow { width: ");
        QTest::newRow("unknown type") << QByteArray("import QtQuick\nNoSuchPage {}");
        // The empty value picks a path that is never written.
        QTest::newRow("missing file") << QByteArray();
    }

    void brokenDocumentGivesMinusOne()
    {
        QFETCH(QByteArray, qml);
        const QUrl url = qml.isEmpty() ? QUrl::fromLocalFile(m_dir.filePath("absent.qml"))
                                       : writeDocument(m_dir, QStringLiteral("broken.qml"), qml);
        // Two rows write different text to broken.qml. A new engine for each row starts with an
        // empty component cache, so the earlier text can't be served for the same URL.
        QQmlApplicationEngine engine;
        QCOMPARE(Startup::loadMainWindow(engine, m_core, url, "澜途", false), -1);
    }

    // The screenshot flag wins: with both flags true the window is visible.
    void windowIsTitledAndStartsMinimisedUnlessScreenshot_data()
    {
        QTest::addColumn<bool>("startMinimized");
        QTest::addColumn<bool>("screenshot");
        QTest::addColumn<bool>("visible");
        QTest::newRow("normal") << false << false << true;
        QTest::newRow("start minimised") << true << false << false;
        QTest::newRow("screenshot ignores it") << true << true << true;
    }

    void windowIsTitledAndStartsMinimisedUnlessScreenshot()
    {
        QFETCH(bool, startMinimized);
        QFETCH(bool, screenshot);
        QFETCH(bool, visible);
        // Has to be set before loading, because loadMainWindow() settles whether the window starts
        // visible.
        m_core.settings->setStartMinimized(startMinimized);

        QQmlApplicationEngine engine;
        const QUrl url = writeDocument(m_dir, QStringLiteral("window.qml"), kWindow);
        QCOMPARE(Startup::loadMainWindow(engine, m_core, url, "澜途 测试版", screenshot), 0);
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
        QVERIFY(window);
        QCOMPARE(window->title(), QStringLiteral("澜途 测试版"));
        // A second start finds the window by this title, whatever language is picked later.
        window->setProperty("language", "en");
        // Had the document's own binding survived, the switch to "en" would have turned the title
        // into "Lantu".
        QCOMPARE(window->title(), QStringLiteral("澜途 测试版"));
        QCOMPARE(window->isVisible(), visible);

        // Only the "start minimised" row gets here: activation has to bring up a hidden window.
        if (!visible) {
            Startup::activateMainWindow(&engine);
            QVERIFY(window->isVisible());
        }
        // The settings object is shared; left at true, it would hide the windows of later tests.
        m_core.settings->setStartMinimized(false);
    }

    // Covers a window that is minimised instead of hidden. The state flag is checked as well as
    // visibility, since a minimised QWindow still counts as visible.
    void activationRestoresAMinimisedWindow()
    {
        QQmlApplicationEngine engine;
        QCOMPARE(Startup::loadMainWindow(engine, m_core,
                                         writeDocument(m_dir, QStringLiteral("window.qml"), kWindow),
                                         "澜途", false),
                 0);
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
        QVERIFY(window);
        window->showMinimized();
        if (!(window->windowStates() & Qt::WindowMinimized))
            QSKIP("this platform plugin keeps no minimised state");
        Startup::activateMainWindow(&engine);
        QVERIFY(!(window->windowStates() & Qt::WindowMinimized));
        QVERIFY(window->isVisible());
    }

    // Mixes true popups with plain QtObjects that have only some of a popup's members. The sweep
    // has to act on objects with both an opened property that is true and a close() function, at
    // any depth.
    void popupSweepClosesOnlyOpenPopups()
    {
        QQmlApplicationEngine engine;
        const QUrl url = writeDocument(m_dir, QStringLiteral("popups.qml"), R"(
import QtQuick
import QtQuick.Controls
ApplicationWindow {
    width: 340; height: 585; visible: true
    property alias popupOpen: popup.opened
    property alias dialogOpen: dialog.opened
    property alias drawerVisible: drawer.visible
    property alias drawerOpen: drawer.opened
    property alias nestedOpen: nested.opened
    property alias probeCloses: probe.closes
    property alias closedProbeCloses: closedProbe.closes
    property alias noOpenedCloses: noOpened.closes
    property alias noCloseOpened: noClose.opened
    Popup { id: popup; width: 50; height: 50; Component.onCompleted: open() }
    Dialog { id: dialog; title: "d"; Component.onCompleted: open() }
    Drawer { id: drawer; width: 100; height: 585; Component.onCompleted: open() }
    Item {
        Item {
            Popup { id: nested; Component.onCompleted: open() }
            QtObject { id: probe; property bool opened: true; property int closes: 0
                       function close() { closes++; opened = false } }
            QtObject { id: closedProbe; property bool opened: false; property int closes: 0
                       function close() { closes++ } }
            QtObject { id: noOpened; property int closes: 0; function close() { closes++ } }
            QtObject { id: noClose; property bool opened: true }
        }
    }
}
)");
        QCOMPARE(Startup::loadMainWindow(engine, m_core, url, "澜途", false), 0);
        QObject *root = engine.rootObjects().value(0);
        QVERIFY(root);
        // The sweep goes by opened, so each popup has to finish opening first.
        QTRY_VERIFY(root->property("popupOpen").toBool());
        QTRY_VERIFY(root->property("dialogOpen").toBool());
        QTRY_VERIFY(root->property("nestedOpen").toBool());
        QTRY_VERIFY(root->property("drawerOpen").toBool()); // after its enter transition

        PopupSweep::closeOpen(root);

        // The plain objects change inside the call and can be compared at once; the popups below
        // are polled because they may still be closing.
        QCOMPARE(root->property("probeCloses").toInt(), 1);
        QCOMPARE(root->property("closedProbeCloses").toInt(), 0);
        QCOMPARE(root->property("noOpenedCloses").toInt(), 0);
        // There is no close() to call here, so the sweep has to pass this object over and its flag
        // stays true.
        QCOMPARE(root->property("noCloseOpened").toBool(), true);
        QTRY_VERIFY(!root->property("popupOpen").toBool());
        QTRY_VERIFY(!root->property("dialogOpen").toBool());
        QTRY_VERIFY(!root->property("nestedOpen").toBool());
        // opened already drops when the exit transition begins, so the drawer is followed by
        // visible until it is gone.
        QTRY_VERIFY(!root->property("drawerVisible").toBool());
    }

    // Last: the core objects end, newest first, while the application object is whole.
    void destroyingTheCoreObjectsEmptiesTheOwner()
    {
        QStringList order;
        for (QObject *obj : {static_cast<QObject *>(m_core.settings), static_cast<QObject *>(m_core.servers),
                             static_cast<QObject *>(m_core.auth), static_cast<QObject *>(m_core.vpn),
                             static_cast<QObject *>(m_core.tray)}) {
            // Taken now, because destroyed() is emitted from ~QObject, where metaObject() no
            // longer reports the derived class.
            const QString name = obj->metaObject()->className();
            connect(obj, &QObject::destroyed, this, [&order, name] { order << name; });
        }
        Startup::destroyCoreObjects(m_core);
        // The exact reverse of creation. Deleting m_owner would not give this order, since QObject
        // deletes its children oldest first.
        QCOMPARE(order, (QStringList{"TrayManager", "VpnController", "AuthManager", "ServerModel", "SettingsManager"}));
        QVERIFY(!m_core.settings && !m_core.servers && !m_core.auth && !m_core.vpn && !m_core.tray);
        QVERIFY(m_owner->children().isEmpty());
    }
};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
