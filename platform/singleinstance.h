#pragma once

#include <functional>

class QObject;
class QString;

namespace SingleInstance {
// Called by a later start that found the lock taken: asks the running instance, known
// by its window title displayName, to bring its window forward. Best effort; returns
// whether the request reached it.
bool activateRunning(const QString &displayName);

// Called by the instance holding the lock: onActivate runs on the main thread each time
// a later start asks for the window. Whatever is created lives as long as context.
void listenForActivation(const QString &displayName, QObject *context, std::function<void()> onActivate);
}
