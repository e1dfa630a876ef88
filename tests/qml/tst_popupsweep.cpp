// The start-up's sign-out sweep reaches every popup the window declares: the
// drawer, the window dialogs and the dialog inside the servers page.
#include "app/popupsweep.h"

#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtTest>

class TestPopupSweep : public QObject
{
    Q_OBJECT

private slots:
    // The style has to be set before any QML that uses the controls is loaded.
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Basic")); }

    void signOutSweepClosesEveryPopup()
    {
        QQmlApplicationEngine engine;
        // Import path and context properties come before load(), because the window resolves its
        // imports and bindings while it is created.
        engine.addImportPath(QStringLiteral(QUICK_TEST_SOURCE_DIR "/stubs"));
        engine.rootContext()->setContextProperty(QStringLiteral("appVersion"), QStringLiteral("1.0.6"));
        engine.rootContext()->setContextProperty(QStringLiteral("buildChannel"), QStringLiteral("release"));
        engine.load(QUrl::fromLocalFile(QStringLiteral(LANTU_SOURCE_FALLBACK "/src/qml/main.qml")));
        // A failed load leaves this list empty, and the check stops the case before first() is
        // called on it.
        QCOMPARE(engine.rootObjects().size(), 1);
        QObject *root = engine.rootObjects().first();

        const QStringList names = {QStringLiteral("drawer"), QStringLiteral("updateDialog"), QStringLiteral("contactDialog"),
                                   QStringLiteral("termsDialog"), QStringLiteral("privacyDialog"),
                                   QStringLiteral("manageDialog")};
        QList<QObject *> popups;
        for (const QString &name : names) {
            // Searches the whole object tree by objectName, so a renamed or missing popup fails
            // here under its name.
            QObject *popup = root->findChild<QObject *>(name);
            QVERIFY2(popup, qUtf8Printable(name));
            QVERIFY(QMetaObject::invokeMethod(popup, "open"));
            popups << popup;
        }
        // Opening may take a transition, so the property is polled. All six have to be open at
        // once before the sweep, or its result would prove little.
        for (QObject *popup : std::as_const(popups))
            QTRY_VERIFY2(popup->property("opened").toBool(), qUtf8Printable(popup->objectName()));

        PopupSweep::closeOpen(root);
        for (QObject *popup : std::as_const(popups))
            QTRY_VERIFY2(!popup->property("opened").toBool(), qUtf8Printable(popup->objectName()));
    }
};

QTEST_MAIN(TestPopupSweep)
#include "tst_popupsweep.moc"
