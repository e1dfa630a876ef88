#include "platform/privatefile.h"

#include <QFile>
#include <QString>

namespace PrivateFile {

// The Windows temp directory is per user and already closed to others.
bool openForAppend(QFile &file, const QString &path)
{
    file.setFileName(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
}

} // namespace PrivateFile
