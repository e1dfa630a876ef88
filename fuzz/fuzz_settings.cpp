// A hostile settings.ini: the store starts, its values are normalised and
// stable across a second start, and a file QSettings cannot fully read is
// kept aside byte for byte before the migration rewrites it.

#include "fuzztarget.h"
#include "platform/appdirs.h"
#include "settings/settingsmanager.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <cstddef>
#include <cstdint>

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString values(const SettingsManager &s)
{
    return QStringList{QString::number(s.splitMode()), s.customRoutes(), s.dnsMode(), s.customDns(),
                       QString::number(s.killSwitch()), QString::number(s.autoConnect()),
                       QString::number(s.minimizeToTray()), QString::number(s.startMinimized()), s.theme(),
                       s.language(), QString::number(s.httpPort()), QString::number(s.socksPort()),
                       QString::number(s.allowLan()), s.tunnelMode(), QString::number(s.autoCheckUpdate())}
        .join(QLatin1Char('|'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QDir app = QFileInfo(AppDirs::settingsFile()).dir();
    for (const QString &old : app.entryList({QStringLiteral("settings.ini.unreadable-*")}, QDir::Files))
        app.remove(old);
    const QString ini = AppDirs::settingsFile();
    {
        QFile f(ini);
        FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size(),
                   "cannot write the input");
        // QSettings caches files by size and time: a same-sized input must still be read.
        static qint64 tick = 0;
        f.setFileTime(QDateTime::fromSecsSinceEpoch(1700000000 + ++tick), QFileDevice::FileModificationTime);
    }
    // What QSettings itself makes of the bytes, read from a copy.
    {
        QFile probe(QStringLiteral("probe.ini"));
        FUZZ_CHECK(probe.open(QIODevice::WriteOnly | QIODevice::Truncate) && probe.write(bytes) == bytes.size(),
                   "cannot write the probe");
        static qint64 tick = 0;
        probe.setFileTime(QDateTime::fromSecsSinceEpoch(1700000000 + ++tick), QFileDevice::FileModificationTime);
    }
    QSettings probe(QStringLiteral("probe.ini"), QSettings::IniFormat);
    probe.allKeys();
    const bool unreadable = probe.status() == QSettings::FormatError;

    QString first;
    {
        SettingsManager s;
        first = values(s);
        FUZZ_CHECK(s.theme() == QLatin1String("dark") || s.theme() == QLatin1String("light"), "theme");
        FUZZ_CHECK(QStringList({"zh_CN", "en", "zh_TW"}).contains(s.language()), "language");
        FUZZ_CHECK(s.tunnelMode() == QLatin1String("vpn") || s.tunnelMode() == QLatin1String("proxy"), "tunnel mode");
        FUZZ_CHECK(s.systemDark() == (s.theme() == QLatin1String("dark")), "systemDark disagrees with the theme");
    }
    const QStringList aside = app.entryList({QStringLiteral("settings.ini.unreadable-*")}, QDir::Files);
    if (unreadable) {
        FUZZ_CHECK(aside.size() == 1, "%d copies kept of an unreadable file", int(aside.size()));
        FUZZ_CHECK(readAll(app.filePath(aside.at(0))) == bytes, "the copy kept aside differs from the file");
    } else {
        FUZZ_CHECK(aside.isEmpty(), "a readable file was kept aside");
    }

    // After the first start's migration the file holds steady values.
    const SettingsManager second;
    FUZZ_CHECK(values(second) == first, "values changed between two starts");
    return 0;
}
