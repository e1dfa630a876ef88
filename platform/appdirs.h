#pragma once

#include <QString>

// Where the client keeps settings.ini and its data directory. Beside the executable
// when that folder is the user's own (the build folder, a portable unpack); in the
// user's own folders when the program is installed system-wide.
namespace AppDirs {

struct Paths
{
    QString settingsFile; // full path of settings.ini
    QString dataDir;      // no trailing slash
};

// The choice for this process (needs the application object).
Paths current();

// The choice itself, for a given application directory and whether this process may
// write there.
Paths choose(const QString &appDir, bool appDirWritable);

inline QString settingsFile() { return current().settingsFile; }
inline QString dataDir() { return current().dataDir; }

} // namespace AppDirs
