/*
 * Keeps one small JSON record on disk with two independent parts, "proxy" and "firewall". Each
 * save or clear goes through update(), which reads the whole record, changes one key and writes it
 * back under a lock. The getters read the file afresh on each call, so nothing but the directory
 * is held in memory. Until setDirectory() is given a path, reads come back empty and writes do
 * nothing.
 */
#include "backends/restorepoint.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QtDebug>

namespace {

// Not covered by the mutex in update(), so set it before other threads use the record.
QString &directory()
{
    static QString dir;
    return dir;
}

// A missing, unreadable or malformed file reads as an empty record.
QJsonObject read()
{
    QFile file(RestorePoint::filePath());
    if (file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Rewritten whole; an empty record removes the file.
void write(const QJsonObject &record)
{
    const QString path = RestorePoint::filePath();
    if (path.isEmpty())
        return;
    if (record.isEmpty()) {
        QFile::remove(path);
        return;
    }
    QDir().mkpath(directory());
    // The old record stays in place until commit(), so a crash halfway through cannot leave half a
    // file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning("RestorePoint: cannot write %s", qUtf8Printable(path));
        return;
    }
    // It names the user's own proxy setting: for the owner's eyes only.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(record).toJson(QJsonDocument::Compact));
    if (!file.commit())
        qWarning("RestorePoint: cannot write %s", qUtf8Printable(path));
}

// The proxy part is written from the backend's proxy worker, the firewall part
// from the main thread: one at a time, so neither loses the other's part.
void update(const QString &key, const QJsonValue &value)
{
    static QMutex mutex;
    QMutexLocker lock(&mutex);
    QJsonObject record = read();
    // Undefined means remove; clearing the last part leaves an empty record, and write() then
    // deletes the file.
    if (value.isUndefined())
        record.remove(key);
    else
        record.insert(key, value);
    write(record);
}

} // namespace

namespace RestorePoint {

void setDirectory(const QString &dataDir)
{
    directory() = dataDir;
}

QString filePath()
{
    return directory().isEmpty() ? QString() : directory() + QStringLiteral("/restore.json");
}

Proxy proxy()
{
    const QJsonObject part = read().value(QStringLiteral("proxy")).toObject();
    Proxy result;
    // saveProxy() writes all four keys, so even a blank setting reads back as saved.
    result.saved = !part.isEmpty();
    result.port = part.value(QStringLiteral("port")).toInt();
    result.enable = uint(part.value(QStringLiteral("enable")).toInt());
    result.server = part.value(QStringLiteral("server")).toString();
    result.bypass = part.value(QStringLiteral("bypass")).toString();
    return result;
}

void saveProxy(const Proxy &proxy)
{
    update(QStringLiteral("proxy"), QJsonObject{{QStringLiteral("port"), proxy.port},
                                                {QStringLiteral("enable"), int(proxy.enable)},
                                                {QStringLiteral("server"), proxy.server},
                                                {QStringLiteral("bypass"), proxy.bypass}});
}

void clearProxy()
{
    update(QStringLiteral("proxy"), QJsonValue::Undefined);
}

bool firewallSaved()
{
    // Tests the key, not its content: an empty state object still counts as saved.
    return read().contains(QStringLiteral("firewall"));
}

QJsonObject firewallState()
{
    return read().value(QStringLiteral("firewall")).toObject();
}

void saveFirewall(const QJsonObject &state)
{
    update(QStringLiteral("firewall"), state);
}

void clearFirewall()
{
    update(QStringLiteral("firewall"), QJsonValue::Undefined);
}

} // namespace RestorePoint
