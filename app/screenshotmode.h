#pragma once

#include <QString>

class QQmlApplicationEngine;

// Screenshot mode (TARN_SHOT_DIR): walks the main screens of the loaded window
// in every language and both looks, writes one PNG per screen into the
// directory, then quits the application with 0 (1 when a shot could not be saved).
//
// Files: <screen>-<language>-<look>.png with screen one of login, home,
// home-connected, servers, settings, settings-end (scrolled down), drawer, update; language zh_CN, en, zh_TW;
// look dark or light.
namespace ScreenshotMode {
void start(QQmlApplicationEngine *engine, const QString &dir);
}
