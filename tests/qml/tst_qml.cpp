// Qt Quick Test runner for the window's documents. The core objects are
// replaced by the QML stand-ins under stubs/, found through the import path.
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QtQuickTest>

class Setup : public QObject
{
    Q_OBJECT
public slots:
    void applicationAvailable() { QQuickStyle::setStyle(QStringLiteral("Basic")); }
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral(QUICK_TEST_SOURCE_DIR "/stubs"));
        engine->rootContext()->setContextProperty(QStringLiteral("appVersion"), QStringLiteral("1.0.6"));
        engine->rootContext()->setContextProperty(QStringLiteral("buildChannel"), QStringLiteral("release"));
    }
};

QUICK_TEST_MAIN_WITH_SETUP(lantu_qml, Setup)

#include "tst_qml.moc"
