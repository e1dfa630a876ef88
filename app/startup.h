#pragma once

#include <QString>
#include <QUrl>

class AuthManager;
class QApplication;
class QObject;
class QQmlApplicationEngine;
class SettingsManager;
class ServerModel;
class TrayManager;
class VpnController;

// The long-lived objects, children of one owner, created in this order. They hold plain
// pointers to one another; destroyCoreObjects ends them in the reverse order, while the
// application object is still whole (a tray icon outliving it crashes on the way out).
struct CoreObjects
{
    SettingsManager *settings = nullptr;
    ServerModel *servers = nullptr;
    AuthManager *auth = nullptr;
    VpnController *vpn = nullptr;
    TrayManager *tray = nullptr;
};

namespace Startup {

// Creates the core objects in their fixed order, as children of owner, and applies the
// palette for the stored theme.
CoreObjects createCoreObjects(QObject *owner);

// Deletes the core objects, last created first, and clears the pointers.
void destroyCoreObjects(CoreObjects &core);

// Signals that cross between the core objects (or reach the application object).
void connectCoreObjects(const CoreObjects &core, QApplication *app);

// Publishes the core objects as singletons of "Norvane.Core" 1.0.
void registerCoreObjects(const CoreObjects &core);

// Loads the main document. Returns 0 once the window is up, -1 when the engine produced
// no root object. Titles the window, hides it when it should start minimised and hooks
// the popup sweep to sign-out.
int loadMainWindow(QQmlApplicationEngine &engine, const CoreObjects &core, const QUrl &url,
                   const QString &displayName, bool screenshotMode);

// Shows, restores, raises and alerts the main window of this process.
void activateMainWindow(QQmlApplicationEngine *engine);

// TARN_GUEST_AUTOLOGIN and TARN_AUTOCONNECT: one-shot sign-in and connect after the window loads.
void startAutomation(const CoreObjects &core);

// Started by the desktop at login (the autostart argument) with auto-connect on:
// connects once, as soon as there is a session and a server to connect to.
void connectAfterLogin(const CoreObjects &core);

// The whole start-up; returns the process exit code.
int run(int &argc, char **argv);

}
