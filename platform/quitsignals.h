#pragma once

class QObject;

namespace QuitSignals {
// Termination requests from the system (SIGTERM, SIGINT, SIGHUP on Unix) end the event
// loop like an explicit quit, so the core objects are destroyed in order.
void install(QObject *context);
}
