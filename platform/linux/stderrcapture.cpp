#include "platform/stderrcapture.h"

#include <QFile>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

namespace StderrCapture {

bool redirectTo(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::dup2(fd, STDERR_FILENO) >= 0;
    ::close(fd);
    return ok;
}

} // namespace StderrCapture
