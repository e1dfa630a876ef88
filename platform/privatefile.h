#pragma once

class QFile;
class QString;

namespace PrivateFile {
// Opens path for appending text, creating it readable and writable by the owner only.
// Where the directory is shared between users (the Unix temp dir), a symbolic link at
// path is refused, so nobody can redirect the writes elsewhere.
bool openForAppend(QFile &file, const QString &path);
}
