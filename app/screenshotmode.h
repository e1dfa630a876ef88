#pragma once

#include <QString>

class QQmlApplicationEngine;

// Screenshot mode (TARN_SHOT_DIR): walks the main screens of the loaded window,
// writes one PNG per screen into the directory, then quits the application.
namespace ScreenshotMode {
void start(QQmlApplicationEngine *engine, const QString &dir);
}
