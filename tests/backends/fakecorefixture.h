/*
 * Copies a library file to a path beside the test executable, tells whether a file is mapped into
 * the process, and calls the functions the library exports. A test runs install() before the code
 * under test loads the library, then uses Control to hand over statuses and read the counters, and
 * uninstall() to remove the file.
 */
#pragma once

// Puts one of the fake core libraries where the host looks for the real one
// and reaches its control functions.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QList>

namespace FakeCore {

inline QString appFile(const QString &relative)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + relative;
}

inline bool install(const QString &source, const QString &relative)
{
    const QString target = appFile(relative);
    QDir().mkpath(QFileInfo(target).absolutePath());
    // QFile::copy() refuses to overwrite, so an older copy has to go first.
    QFile::remove(target);
    return QFile::copy(source, target);
}

inline void uninstall(const QString &relative)
{
    QFile::remove(appFile(relative));
}

// Whether a file is mapped into this process right now.
inline bool isMapped(const QString &path)
{
    // Exists on Linux only; where it can't be opened the answer is false.
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    return maps.readAll().contains(QFileInfo(path).absoluteFilePath().toUtf8());
}

// The first resolve() loads the library. QLibrary does not unload it on destruction, so the file
// stays mapped after a Control is gone.
class Control
{
public:
    explicit Control(const QString &path) : m_lib(path)
    {
        m_script = reinterpret_cast<void (*)(const int *, int, int)>(m_lib.resolve("fakecore_script"));
        m_starts = reinterpret_cast<int (*)()>(m_lib.resolve("fakecore_starts"));
        m_polls = reinterpret_cast<int (*)()>(m_lib.resolve("fakecore_polls"));
        m_stops = reinterpret_cast<int (*)()>(m_lib.resolve("fakecore_stops"));
        m_document = reinterpret_cast<const char *(*)()>(m_lib.resolve("fakecore_document"));
    }
    // resolve() gives null for a missing symbol and the calls below don't check, so ask this
    // first.
    bool isValid() const { return m_script && m_starts && m_polls && m_stops && m_document; }
    void script(const QList<int> &statuses, bool refuse = false) { m_script(statuses.constData(), int(statuses.size()), refuse); }
    int starts() const { return m_starts(); }
    int polls() const { return m_polls(); }
    int stops() const { return m_stops(); }
    QString document() const { return QString::fromUtf8(m_document()); }

private:
    QLibrary m_lib;
    void (*m_script)(const int *, int, int) = nullptr;
    int (*m_starts)() = nullptr;
    int (*m_polls)() = nullptr;
    int (*m_stops)() = nullptr;
    const char *(*m_document)() = nullptr;
};

} // namespace FakeCore
