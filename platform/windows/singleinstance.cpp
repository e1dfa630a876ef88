#include "platform/singleinstance.h"

#include <QString>

#include <windows.h>

namespace SingleInstance {

bool activateRunning(const QString &displayName)
{
    const std::wstring title = displayName.toStdWString();
    HWND hwnd = FindWindowW(nullptr, title.c_str());
    if (!hwnd)
        return false;
    ShowWindow(hwnd, IsIconic(hwnd) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(hwnd);
    FlashWindow(hwnd, TRUE);
    return true;
}

// The window is found by its title; the running instance has nothing to listen on.
void listenForActivation(const QString &, QObject *, std::function<void()>)
{
}

} // namespace SingleInstance
