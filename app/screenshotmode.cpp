#include "app/screenshotmode.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>

namespace ScreenshotMode {

void start(QQmlApplicationEngine *engine, const QString &dir)
{
    QDir().mkpath(dir);
    QTimer::singleShot(500, engine, [engine, dir] {
        const auto roots = engine->rootObjects();
        auto *window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
        int rc = 1;
        if (window && window->grabWindow().save(QDir(dir).filePath(QStringLiteral("main.png"))))
            rc = 0;
        QCoreApplication::exit(rc);
    });
}

} // namespace ScreenshotMode
