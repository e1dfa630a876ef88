#include "platform/stderrcapture.h"

#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace StderrCapture {

bool redirectTo(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // The core may write addresses and errors about the user's servers: owner only,
    // also for a file an older version created more openly.
    const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::fchmod(fd, 0600);
    const bool ok = ::dup2(fd, STDERR_FILENO) >= 0;
    ::close(fd);
    return ok;
}

} // namespace StderrCapture
