#pragma once

#include <QString>

// Starting the client when the user signs in to the desktop. The entry itself is
// the stored state: whatever the user or another tool did to it is what we show.
namespace Autostart {

// The argument the entry starts the client with, so it knows it came up at login.
inline QString argument() { return QStringLiteral("--autostart"); }

bool isEnabled();
// Writes or removes the entry; false when that failed.
bool setEnabled(bool on);

} // namespace Autostart
