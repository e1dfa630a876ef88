#include "platform/stderrcapture.h"

#include <QDir>
#include <QString>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace StderrCapture {

bool redirectTo(const QString &path)
{
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    HANDLE h = CreateFileW(native.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    // The handle stays open for the life of the process.
    SetStdHandle(STD_ERROR_HANDLE, h);
    // The C runtime keeps its own descriptor 2; point it at the same file.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_APPEND | _O_TEXT);
    if (fd >= 0)
        _dup2(fd, 2);
    return true;
}

} // namespace StderrCapture
