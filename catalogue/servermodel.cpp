/*
 * Keeps the user's server profiles as a flat Qt list model and mirrors the list to servers.json in
 * the data directory. Profiles arrive from the stored file, a pasted or opened config, share links
 * or a subscription array. Each source is converted to a ServerProfile, appended between the
 * model's begin and end calls, and written out again by save(). Edits made here also rewrite the
 * whole file. Latency probes run on worker threads, but their results come back through watchers
 * that update rows and group the writes. A file that could not be read is renamed before the first
 * save replaces it.
 */
#include "catalogue/servermodel.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <limits>

#include "catalogue/latencyprobe.h"
#include "catalogue/sharelink.h"
#include "settings/settingsmanager.h"

namespace {

// Upper limit on how long a finished latency result waits for its write while other probes are
// still running; see probeFinished().
constexpr int kPingSaveIntervalMs = 1000;

// save() applies this twice: to the temporary file, then to the final path.
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// A missing key and a value of another type both read as empty, so the number 5 under a text key
// is not turned into "5".
QString textMember(const QJsonObject &o, const QString &key)
{
    const QJsonValue v = o.value(key);
    return v.isString() ? v.toString() : QString();
}

// Unlike a plain type check, this also replaces text that is present but empty.
QString nonEmptyTextMember(const QJsonObject &o, const QString &key, const QString &fallback)
{
    const QString s = textMember(o, key);
    return s.isEmpty() ? fallback : s;
}

// An integral JSON number that fits in int; anything else (text, fractions, bools) is the fallback.
int intMember(const QJsonObject &o, const QString &key, int fallback)
{
    const QJsonValue v = o.value(key);
    if (!v.isDouble())
        return fallback;
    // The range is checked before the cast because converting an out-of-range double to int is
    // undefined. So 443.0 gives 443, while 443.5 and 3000000000 give the fallback.
    const double d = v.toDouble();
    if (d != std::trunc(d) || d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max())
        return fallback;
    return int(d);
}

// Only a JSON true counts; 1 and "true" both read as false.
bool boolMember(const QJsonObject &o, const QString &key)
{
    const QJsonValue v = o.value(key);
    return v.isBool() && v.toBool();
}

// Truncates toward zero, saturating at the ends of the 64-bit range.
qint64 truncatedInteger(const QJsonValue &v)
{
    // The minimum serves as the marker for "no exact 64-bit integer here". Going through toInteger
    // first keeps large integers exact, since a double loses precision above 2^53.
    const qint64 exact = v.toInteger(std::numeric_limits<qint64>::min());
    if (exact != std::numeric_limits<qint64>::min())
        return exact;
    // Reached by fractions, by numbers beyond 64 bits and by the minimum itself, which the last
    // range test returns unchanged. 12.9 becomes 12 and -12.9 becomes -12.
    const double d = v.toDouble();
    if (std::isnan(d))
        return 0;
    // As a double this literal rounds up to 2^63, one more than qint64 can hold, so the comparison
    // has to be >= to keep that value away from the cast below.
    if (d >= 9223372036854775807.0)
        return std::numeric_limits<qint64>::max();
    if (d <= -9223372036854775808.0)
        return std::numeric_limits<qint64>::min();
    return qint64(std::trunc(d));
}

// Accepts a number or decimal text, so " 1200 " and 1200.7 both load as 1200. Text that is not a
// whole number, and other JSON types, give 0.
qint64 storedExpireTime(const QJsonValue &v)
{
    if (v.isDouble())
        return truncatedInteger(v);
    if (v.isString()) {
        bool ok = false;
        const qint64 n = v.toString().trimmed().toLongLong(&ok);
        return ok ? n : 0;
    }
    return 0;
}

// Fields added after the first file format: same key in servers.json, in the
// service's node records and in serverAt. Absent keys leave them unset.
struct DetailText {
    // Also used as the key in the file, so renaming one makes values already saved under the old
    // key load as unset.
    const char *key;
    QString ServerProfile::*field;
};
// readDetails(), writeDetails() and serverAt() all loop over these tables, so a new entry is
// loaded, saved and exposed without touching them. Fields outside the tables have to be added by
// hand in each of those places.
const DetailText kDetailTexts[] = {
    {"path", &ServerProfile::path},
    {"hostHeader", &ServerProfile::hostHeader},
    {"serviceName", &ServerProfile::serviceName},
    {"alpn", &ServerProfile::alpn},
    {"fingerprint", &ServerProfile::fingerprint},
    {"realityPublicKey", &ServerProfile::realityPublicKey},
    {"realityShortId", &ServerProfile::realityShortId},
    {"flow", &ServerProfile::flow},
    {"obfs", &ServerProfile::obfs},
    {"obfsPassword", &ServerProfile::obfsPassword},
    {"reserved", &ServerProfile::reserved},
};
struct DetailInt {
    const char *key;
    int ServerProfile::*field;
};
const DetailInt kDetailInts[] = {
    {"upMbps", &ServerProfile::upMbps},
    {"downMbps", &ServerProfile::downMbps},
    {"mtu", &ServerProfile::mtu},
};

// Assigns every table field, whether or not its key is present, so anything set on these fields
// earlier is lost. Callers needing another reading of one of them must assign it afterwards, as
// profileFromNode() does.
void readDetails(const QJsonObject &o, ServerProfile &p)
{
    for (const DetailText &d : kDetailTexts)
        p.*d.field = textMember(o, QLatin1String(d.key));
    for (const DetailInt &d : kDetailInts)
        p.*d.field = intMember(o, QLatin1String(d.key), 0);
}

void writeDetails(const ServerProfile &p, QJsonObject &o)
{
    for (const DetailText &d : kDetailTexts)
        o.insert(QLatin1String(d.key), p.*d.field);
    for (const DetailInt &d : kDetailInts)
        o.insert(QLatin1String(d.key), p.*d.field);
}

// Services write lists either as text or as JSON arrays ("alpn": ["h2","http/1.1"],
// "reserved": [1,2,3]); both are kept as comma-separated text.
QString listMember(const QJsonObject &o, const QString &key)
{
    const QJsonValue v = o.value(key);
    if (!v.isArray())
        return textMember(o, key);
    QStringList items;
    // Items that are neither text nor whole numbers are dropped without failing the list: [1, 2.5,
    // true, "x"] becomes "1,x".
    for (const QJsonValue &item : v.toArray()) {
        if (item.isString())
            items.append(item.toString());
        else if (item.isDouble() && item.toDouble() == std::trunc(item.toDouble()))
            items.append(QString::number(qint64(item.toDouble())));
    }
    return items.join(QLatin1Char(','));
}

// Tolerates missing keys, so files written before a field existed still load. The keys must stay
// in step with storedObject().
ServerProfile profileFromStored(const QJsonObject &o)
{
    ServerProfile p;
    p.id = textMember(o, QStringLiteral("id"));
    p.name = textMember(o, QStringLiteral("name"));
    p.remark = textMember(o, QStringLiteral("remark"));
    const QJsonValue protocol = o.value(QStringLiteral("protocol"));
    // Only a missing or non-text protocol falls back here; a stored empty string stays empty,
    // whereas profileFromNode() replaces that too.
    p.protocol = protocol.isString() ? protocol.toString() : QStringLiteral("wireguard");
    p.privateKey = textMember(o, QStringLiteral("privateKey"));
    p.publicKey = textMember(o, QStringLiteral("publicKey"));
    p.address = textMember(o, QStringLiteral("address"));
    p.endpoint = textMember(o, QStringLiteral("endpoint"));
    p.allowedIps = textMember(o, QStringLiteral("allowedIps"));
    p.dns = textMember(o, QStringLiteral("dns"));
    p.keepalive = intMember(o, QStringLiteral("keepalive"), 25);
    p.host = textMember(o, QStringLiteral("host"));
    p.port = intMember(o, QStringLiteral("port"), 0);
    p.uuid = textMember(o, QStringLiteral("uuid"));
    p.password = textMember(o, QStringLiteral("password"));
    p.method = textMember(o, QStringLiteral("method"));
    p.security = textMember(o, QStringLiteral("security"));
    p.network = textMember(o, QStringLiteral("network"));
    p.tls = textMember(o, QStringLiteral("tls"));
    p.serverName = textMember(o, QStringLiteral("serverName"));
    p.insecure = boolMember(o, QStringLiteral("insecure"));
    p.expireTime = storedExpireTime(o.value(QStringLiteral("expireTime")));
    p.fromSubscription = boolMember(o, QStringLiteral("fromSubscription"));
    // -1 means there is no latency result, and pingText() shows any negative value that way.
    p.pingMs = intMember(o, QStringLiteral("pingMs"), -1);
    readDetails(o, p);
    // load() does not save, so an id made here lasts for this run only until some later save
    // writes it.
    if (p.id.isEmpty())
        p.id = newId();
    return p;
}

// Counterpart of profileFromStored(): a field left out here is lost at the next save, because the
// whole file is rebuilt from these objects.
QJsonObject storedObject(const ServerProfile &p)
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), p.id);
    o.insert(QStringLiteral("name"), p.name);
    o.insert(QStringLiteral("remark"), p.remark);
    o.insert(QStringLiteral("protocol"), p.protocol);
    o.insert(QStringLiteral("privateKey"), p.privateKey);
    o.insert(QStringLiteral("publicKey"), p.publicKey);
    o.insert(QStringLiteral("address"), p.address);
    o.insert(QStringLiteral("endpoint"), p.endpoint);
    o.insert(QStringLiteral("allowedIps"), p.allowedIps);
    o.insert(QStringLiteral("dns"), p.dns);
    o.insert(QStringLiteral("keepalive"), p.keepalive);
    o.insert(QStringLiteral("host"), p.host);
    o.insert(QStringLiteral("port"), p.port);
    o.insert(QStringLiteral("uuid"), p.uuid);
    o.insert(QStringLiteral("password"), p.password);
    o.insert(QStringLiteral("method"), p.method);
    o.insert(QStringLiteral("security"), p.security);
    o.insert(QStringLiteral("network"), p.network);
    o.insert(QStringLiteral("tls"), p.tls);
    o.insert(QStringLiteral("serverName"), p.serverName);
    o.insert(QStringLiteral("insecure"), p.insecure);
    o.insert(QStringLiteral("expireTime"), p.expireTime);
    o.insert(QStringLiteral("fromSubscription"), p.fromSubscription);
    o.insert(QStringLiteral("pingMs"), p.pingMs);
    writeDetails(p, o);
    return o;
}

// Reads a service's record, whose keys differ in places from the stored ones: expiry is
// "expire_time" and must be a number, and lists may be arrays. Share links pass through here as
// well, then have their ownership changed by profileFromLink().
ServerProfile profileFromNode(const QJsonObject &o)
{
    ServerProfile p;
    p.id = textMember(o, QStringLiteral("id"));
    if (p.id.isEmpty())
        p.id = newId();
    p.name = nonEmptyTextMember(o, QStringLiteral("name"), QStringLiteral("订阅节点"));
    p.protocol = nonEmptyTextMember(o, QStringLiteral("protocol"), QStringLiteral("wireguard"));
    p.host = textMember(o, QStringLiteral("host"));
    p.port = intMember(o, QStringLiteral("port"), 0);
    p.uuid = textMember(o, QStringLiteral("uuid"));
    p.password = textMember(o, QStringLiteral("password"));
    p.method = textMember(o, QStringLiteral("method"));
    p.security = textMember(o, QStringLiteral("security"));
    p.network = textMember(o, QStringLiteral("network"));
    p.tls = textMember(o, QStringLiteral("tls"));
    p.serverName = textMember(o, QStringLiteral("serverName"));
    p.privateKey = textMember(o, QStringLiteral("privateKey"));
    p.publicKey = textMember(o, QStringLiteral("publicKey"));
    p.address = textMember(o, QStringLiteral("address"));
    const QJsonValue expire = o.value(QStringLiteral("expire_time"));
    p.expireTime = expire.isDouble() ? truncatedInteger(expire) : 0;
    p.insecure = boolMember(o, QStringLiteral("insecure"));
    p.remark = textMember(o, QStringLiteral("remark"));
    p.allowedIps = listMember(o, QStringLiteral("allowedIps"));
    p.keepalive = intMember(o, QStringLiteral("keepalive"), p.keepalive);
    readDetails(o, p);
    // Must follow readDetails(), which reads both keys as plain text and so leaves them empty when
    // the service sent arrays.
    p.alpn = listMember(o, QStringLiteral("alpn"));
    p.reserved = listMember(o, QStringLiteral("reserved"));
    // Marks the row as the service's, which is what removeSubscriptionRows() selects on at the
    // next import.
    p.fromSubscription = true;
    // The 443 default goes into the endpoint only; p.port keeps the value that was read. Host
    // "a.example" with no port gives "a.example:443" while port stays 0. Without a host the
    // endpoint is left as it was.
    if (!p.host.isEmpty())
        p.endpoint = p.host + QLatin1Char(':') + QString::number(p.port < 1 ? 443 : p.port);
    return p;
}

// A share link's record (the keys of a service node) made into one of the
// user's own profiles.
ServerProfile profileFromLink(const QJsonObject &o)
{
    ServerProfile p = profileFromNode(o);
    // A fresh id replaces any the record had, so importing the same link twice gives two separate
    // profiles.
    p.id = newId();
    // Cleared so that refreshing or clearing the subscription leaves this profile in place.
    p.fromSubscription = false;
    p.dns = textMember(o, QStringLiteral("dns"));
    // A colon in the host means an IPv6 literal, which needs brackets to keep the address apart
    // from the port: "::1" with port 8443 becomes "[::1]:8443". hostFromEndpoint() takes the
    // brackets off again.
    if (p.host.contains(QLatin1Char(':')))
        p.endpoint = QLatin1Char('[') + p.host + QStringLiteral("]:") + QString::number(p.port);
    return p;
}

QString firstEntry(const QString &value)
{
    return value.section(QLatin1Char(','), 0, 0).trimmed();
}

} // namespace

ServerModel::ServerModel(QObject *parent)
    : ServerModel(nullptr, parent)
{
}

ServerModel::ServerModel(SettingsManager *settings, QObject *parent)
    : QAbstractListModel(parent)
    , m_settings(settings)
{
    // Single shot, so each write needs a new latency result to start the timer again.
    m_pingSaveTimer.setSingleShot(true);
    m_pingSaveTimer.setInterval(kPingSaveIntervalMs);
    connect(&m_pingSaveTimer, &QTimer::timeout, this, [this] {
        if (m_pingSavePending)
            save();
    });
    // Comes after m_settings is set, since the storage path is built from it.
    load();
}

// Writes latency results still waiting for the timer, which will not fire once the model is gone.
// The save asks the settings object for the directory again, so that object is still needed at
// this point.
ServerModel::~ServerModel()
{
    if (m_pingSavePending)
        save();
}

int ServerModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : count();
}

QVariant ServerModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= count())
        return {};
    const ServerProfile &p = m_servers.at(index.row());
    switch (role) {
    case IdRole: return p.id;
    case NameRole: return p.name;
    case EndpointRole: return p.endpoint;
    case AddressRole: return p.address;
    case PingRole: return p.pingMs;
    case PingTextRole: return pingText(p.pingMs);
    case ProtocolRole: return p.protocol;
    case FromSubscriptionRole: return p.fromSubscription;
    default: return {};
    }
}

QHash<int, QByteArray> ServerModel::roleNames() const
{
    return {
        {IdRole, "serverId"},
        {NameRole, "name"},
        {EndpointRole, "endpoint"},
        {AddressRole, "address"},
        {PingRole, "ping"},
        {PingTextRole, "pingText"},
        {ProtocolRole, "protocol"},
        {FromSubscriptionRole, "fromSubscription"},
    };
}

// Returns a snapshot for one row that later changes to the model do not update. It includes the
// keys and passwords, and it names the latency "ping", not "pingMs" as in the file. A bad index
// gives an empty map.
QVariantMap ServerModel::serverAt(int index) const
{
    if (index < 0 || index >= count())
        return {};
    const ServerProfile &p = m_servers.at(index);
    QVariantMap map{
        {QStringLiteral("id"), p.id},
        {QStringLiteral("name"), p.name},
        {QStringLiteral("remark"), p.remark},
        {QStringLiteral("protocol"), p.protocol},
        {QStringLiteral("privateKey"), p.privateKey},
        {QStringLiteral("publicKey"), p.publicKey},
        {QStringLiteral("address"), p.address},
        {QStringLiteral("endpoint"), p.endpoint},
        {QStringLiteral("allowedIps"), p.allowedIps},
        {QStringLiteral("dns"), p.dns},
        {QStringLiteral("keepalive"), p.keepalive},
        {QStringLiteral("host"), p.host},
        {QStringLiteral("port"), p.port},
        {QStringLiteral("uuid"), p.uuid},
        {QStringLiteral("password"), p.password},
        {QStringLiteral("method"), p.method},
        {QStringLiteral("security"), p.security},
        {QStringLiteral("network"), p.network},
        {QStringLiteral("tls"), p.tls},
        {QStringLiteral("serverName"), p.serverName},
        {QStringLiteral("insecure"), p.insecure},
        {QStringLiteral("expireTime"), p.expireTime},
        {QStringLiteral("ping"), p.pingMs},
        {QStringLiteral("pingText"), pingText(p.pingMs)},
    };
    for (const DetailText &d : kDetailTexts)
        map.insert(QLatin1String(d.key), p.*d.field);
    for (const DetailInt &d : kDetailInts)
        map.insert(QLatin1String(d.key), p.*d.field);
    return map;
}

QString ServerModel::serverIdAt(int index) const
{
    if (index < 0 || index >= count())
        return {};
    return m_servers.at(index).id;
}

// An untested server and a failed probe both hold -1, so they show the same text.
QString ServerModel::pingText(int pingMs)
{
    if (pingMs < 0)
        return QStringLiteral("未测速");
    return QString::number(pingMs) + QStringLiteral(" ms");
}

QString ServerModel::dataDir() const
{
    // Without settings the directory is relative, so it depends on the process's working
    // directory.
    return m_settings ? m_settings->dataDir() : QStringLiteral("data");
}

QString ServerModel::storagePath() const
{
    return dataDir() + QStringLiteral("/servers.json");
}

// Fills the list from disk. On failure the list is left as it is, and m_setAsidePending records
// whether save() must move the existing file away before writing. A missing or empty file holds
// nothing to keep, so neither sets the flag.
void ServerModel::load()
{
    QFile file(storagePath());
    if (!file.open(QIODevice::ReadOnly)) {
        // Present but unreadable is kept aside too rather than silently replaced.
        m_setAsidePending = file.exists();
        return;
    }
    const QByteArray content = file.readAll();
    file.close();

    const QJsonDocument doc = QJsonDocument::fromJson(content);
    // Valid JSON of another shape, such as an object, counts as unreadable as well.
    if (!doc.isArray()) {
        // Whatever is in there may be the user's only copy of their profiles.
        m_setAsidePending = !content.isEmpty();
        return;
    }

    beginResetModel();
    m_servers.clear();
    const QJsonArray array = doc.array();
    m_servers.reserve(array.size());
    for (const QJsonValue &v : array)
        m_servers.append(profileFromStored(v.toObject()));
    endResetModel();
    emit countChanged();
}

// Renames the file within its own directory. Returns true when there is nothing to move, and false
// if the rename fails, which makes save() stop before it writes.
bool ServerModel::setAsideUnreadableFile()
{
    const QString path = storagePath();
    if (!QFileInfo::exists(path))
        return true;
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = path + QStringLiteral(".unreadable-") + stamp;
    // Two files set aside within the same second would share a name, so -1, -2 and so on is added
    // until one is free.
    for (int n = 1; QFileInfo::exists(target); ++n)
        target = path + QStringLiteral(".unreadable-") + stamp + QLatin1Char('-') + QString::number(n);
    return QFile::rename(path, target);
}

// Replaces servers.json with the current list and returns false if any step before the final
// permission call fails. QSaveFile writes to a temporary file and swaps it in on commit, so a
// failed write leaves the previous file whole.
bool ServerModel::save()
{
    // Every save writes the whole list, latency results waiting for theirs included.
    m_pingSavePending = false;
    m_pingSaveTimer.stop();
    if (!QDir().mkpath(dataDir()))
        return false;
    if (m_setAsidePending) {
        // Never overwrite a file we could not read unless it is kept elsewhere first.
        if (!setAsideUnreadableFile())
            return false;
        // Cleared only once the rename has worked, so after a failure the next save tries again
        // instead of overwriting.
        m_setAsidePending = false;
    }

    QJsonArray array;
    for (const ServerProfile &p : std::as_const(m_servers))
        array.append(storedObject(p));

    QSaveFile file(storagePath());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The temporary file gets the final permissions before it holds any key.
    file.setPermissions(kOwnerOnly);
    const QByteArray bytes = QJsonDocument(array).toJson(QJsonDocument::Indented);
    // A short write counts as failure too. After cancelWriting(), commit() discards the temporary
    // file and does not touch the real one.
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        file.commit();
        return false;
    }
    if (!file.commit())
        return false;
    // The data is already in place here, so the result of this call does not change what save()
    // returns.
    QFile::setPermissions(storagePath(), kOwnerOnly);
    return true;
}

// Reads the INI-like WireGuard format. Section and key names are case-sensitive, and unknown ones
// are skipped. The profile is returned even when incomplete, so callers must look at ok, which may
// be null. Keys and address are required; the endpoint is not.
ServerProfile ServerModel::parseProfile(const QString &text, const QString &name, bool *ok)
{
    ServerProfile p;
    p.id = newId();
    p.name = name.isEmpty() ? QStringLiteral("未命名节点") : name;

    static const QRegularExpression lineBreak(QStringLiteral("\r?\n"));
    const QStringList lines = text.split(lineBreak, Qt::SkipEmptyParts);
    QString section;
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        // Splits at the first '=' only, because base64 keys often end in one: "PublicKey = abc="
        // yields the value "abc=". Lines without '=' and lines before the first section header are
        // skipped.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0 || section.isEmpty())
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();

        if (section == QLatin1String("Interface")) {
            if (key == QLatin1String("PrivateKey"))
                p.privateKey = value;
            else if (key == QLatin1String("Address"))
                p.address = value; // every entry: a dual-stack interface needs both
            else if (key == QLatin1String("MTU"))
                p.mtu = value.toInt(); // 0 (engine default) when not a number
            else if (key == QLatin1String("DNS"))
                p.dns = firstEntry(value);
        } else if (section == QLatin1String("Peer")) {
            if (key == QLatin1String("PublicKey"))
                p.publicKey = value;
            else if (key == QLatin1String("Endpoint"))
                p.endpoint = value;
            else if (key == QLatin1String("AllowedIPs"))
                p.allowedIps = value;
            else if (key == QLatin1String("PersistentKeepalive"))
                p.keepalive = value.toInt(); // 0 when not a decimal integer
        }
    }

    if (ok)
        *ok = !p.privateKey.isEmpty() && !p.publicKey.isEmpty() && !p.address.isEmpty();
    return p;
}

// Strips the port, and the brackets around an IPv6 address, to get the bare host the probe needs.
QString ServerModel::hostFromEndpoint(const QString &endpoint)
{
    if (!endpoint.contains(QLatin1Char(':')))
        return endpoint;
    // In "[::1]:51820" the closing bracket is at index 4, so the three characters from index 1
    // give "::1". Without a closing bracket, everything after the opening one is taken.
    if (endpoint.startsWith(QLatin1Char('['))) {
        const qsizetype close = endpoint.indexOf(QLatin1Char(']'));
        return close < 0 ? endpoint.mid(1) : endpoint.mid(1, close - 1);
    }
    return endpoint.left(endpoint.lastIndexOf(QLatin1Char(':')));
}

bool ServerModel::importConfigText(const QString &text, const QString &name)
{
    bool ok = false;
    ServerProfile p = parseProfile(text, name, &ok);
    if (!ok) {
        emit message(QStringLiteral("配置无效：缺少 PrivateKey / PublicKey / Address"));
        return false;
    }
    // Given no name, parseProfile() has already filled in its placeholder; the endpoint, when
    // there is one, tells servers apart better.
    if (name.isEmpty() && !p.endpoint.isEmpty())
        p.name = p.endpoint;

    // The new row goes at the end, so its index equals the count before the append, and views must
    // be told of it before the list changes.
    const int row = count();
    beginInsertRows(QModelIndex(), row, row);
    m_servers.append(p);
    endInsertRows();
    save();
    emit countChanged();
    emit message(QStringLiteral("已导入节点: ") + p.name);
    return true;
}

bool ServerModel::importFile(const QString &path)
{
    QString localPath = path;
    // File dialogs and drops may hand over a URL; QUrl also decodes escapes, so "%20" becomes a
    // space. Other text is used as a plain path.
    if (localPath.startsWith(QLatin1String("file:///")))
        localPath = QUrl(localPath).toLocalFile();

    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        emit message(QStringLiteral("无法读取文件: ") + localPath);
        return false;
    }
    const QString content = QString::fromUtf8(file.readAll());
    file.close();
    // The file name without its last suffix becomes the profile name: "home.wg.conf" gives
    // "home.wg".
    return importConfigText(content, QFileInfo(localPath).completeBaseName());
}

// One pass however the service's rows sit among the user's own: one block is
// announced as one removal, scattered rows as one reset. Removing row by row
// costs time quadratic in the catalogue.
void ServerModel::removeSubscriptionRows()
{
    // Neither saves nor emits countChanged(); both callers do so once their whole change is done.
    qsizetype first = -1;
    qsizetype last = -1;
    qsizetype removed = 0;
    for (qsizetype row = 0; row < m_servers.size(); ++row) {
        if (!m_servers.at(row).fromSubscription)
            continue;
        if (first < 0)
            first = row;
        last = row;
        ++removed;
    }
    if (removed == 0)
        return;
    // The rows form one block exactly when the span equals the number found. Rows 2, 3 and 4 give
    // 4 - 2 + 1 = 3, which matches; rows 1, 3 and 4 span 4 but number 3, so they take the reset
    // path.
    if (last - first + 1 == removed) {
        beginRemoveRows(QModelIndex(), int(first), int(last));
        m_servers.remove(first, removed);
        endRemoveRows();
        return;
    }
    beginResetModel();
    m_servers.removeIf([](const ServerProfile &p) { return p.fromSubscription; });
    endResetModel();
}

// Replaces the service's rows with those in the array and leaves the user's own alone. Returns how
// many were added; 0 can mean malformed data or an array with no usable node.
int ServerModel::importSubscription(const QString &jsonArray)
{
    const QJsonDocument doc = QJsonDocument::fromJson(jsonArray.toUtf8());
    // Checked before anything is removed, so a malformed reply leaves the earlier subscription
    // rows in place. A valid empty array does clear them.
    if (!doc.isArray()) {
        emit message(QStringLiteral("订阅数据格式错误"));
        return 0;
    }

    removeSubscriptionRows();

    QList<ServerProfile> fresh;
    const QJsonArray nodes = doc.array();
    for (const QJsonValue &v : nodes) {
        // Anything but an object is no node at all, not an empty one.
        if (!v.isObject())
            continue;
        const QJsonObject node = v.toObject();
        ServerProfile p = profileFromNode(node);
        // With neither a host nor a private key there is nothing to connect with, so the record is
        // dropped.
        if (p.host.isEmpty() && p.privateKey.isEmpty())
            continue;
        // Looks at the raw value because intMember() turns 443.5 or an oversized number into 0,
        // the same as a missing port. A missing port is accepted and gets 443 in the endpoint,
        // while an explicit 0, 443.5 or 70000 skips the node.
        const QJsonValue port = node.value(QStringLiteral("port"));
        if (port.isDouble() && (p.port < 1 || p.port > 65535 || port.toDouble() != p.port)) {
            // The name comes from the service; simplified() folds line breaks into spaces so it
            // stays on one log line. The port is printed from the raw number, since p.port may
            // hold only the fallback.
            qWarning("[Catalogue] node \"%s\" skipped: port %s is outside 1-65535",
                     qUtf8Printable(p.name.simplified()),
                     qUtf8Printable(QString::number(port.toDouble(), 'g', 17)));
            continue;
        }
        fresh.append(std::move(p));
    }
    const int added = int(fresh.size());
    // Nodes are gathered first because the insert must announce its exact range, and with none the
    // last row would come before the first. With 4 rows present and 3 added, the range is 4 to 6.
    if (added > 0) {
        const int row = count();
        beginInsertRows(QModelIndex(), row, row + added - 1);
        m_servers.append(std::move(fresh));
        endInsertRows();
    }
    save();
    emit countChanged();
    return added;
}

// Imports what it can: bad links are listed in "failures" with their line and reason and do not
// hold back the good ones. The result holds "imported" and "failures" on every path, so callers
// can read both without checking.
QVariantMap ServerModel::importLinks(const QString &text)
{
    const ShareLink::Batch batch = ShareLink::parseText(text);
    QVariantList failures;
    for (const ShareLink::Failure &f : batch.failures) {
        // The link itself may carry a password: only its position and the reason are logged.
        qInfo("share link %d not imported: %s", f.line, qUtf8Printable(f.reason));
        failures.append(QVariantMap{{QStringLiteral("line"), f.line}, {QStringLiteral("reason"), f.reason}});
    }
    // Nothing was recognised as a link at all, which is reported differently from links that were
    // found but invalid.
    if (batch.nodes.isEmpty() && batch.failures.isEmpty()) {
        emit message(QStringLiteral("没有可导入的节点链接"));
        return {{QStringLiteral("imported"), 0}, {QStringLiteral("failures"), failures}};
    }

    if (!batch.nodes.isEmpty()) {
        const int first = count();
        beginInsertRows(QModelIndex(), first, first + int(batch.nodes.size()) - 1);
        for (const QJsonObject &node : batch.nodes)
            m_servers.append(profileFromLink(node));
        endInsertRows();
        save();
        emit countChanged();
    }
    const int imported = int(batch.nodes.size());
    if (batch.failures.isEmpty())
        emit message(QStringLiteral("已导入 %1 个节点").arg(imported));
    else
        emit message(QStringLiteral("已导入 %1 个节点，%2 条链接无效").arg(imported).arg(batch.failures.size()));
    return {{QStringLiteral("imported"), imported}, {QStringLiteral("failures"), failures}};
}

void ServerModel::clearSubscriptionServers()
{
    removeSubscriptionRows();
    save();
    emit countChanged();
}

bool ServerModel::removeAt(int index)
{
    if (index < 0 || index >= count())
        return false;
    beginRemoveRows(QModelIndex(), index, index);
    m_servers.removeAt(index);
    endRemoveRows();
    save();
    emit countChanged();
    return true;
}

// A name that is blank after trimming is refused, so a rename cannot leave a row without a label.
bool ServerModel::renameAt(int index, const QString &name)
{
    const QString trimmed = name.trimmed();
    if (index < 0 || index >= count() || trimmed.isEmpty())
        return false;
    m_servers[index].name = trimmed;
    // The parameter hides the inherited index() method, hence the explicit this.
    const QModelIndex idx = this->index(index);
    emit dataChanged(idx, idx, {NameRole});
    save();
    return true;
}

void ServerModel::pingAt(int index)
{
    pingOne(index);
}

// The loop queues every probe before control returns to the event loop, where the finished signals
// are delivered. The outstanding count therefore covers the whole batch before the first result
// lowers it.
void ServerModel::pingAll()
{
    for (int row = 0; row < count(); ++row)
        pingOne(row);
}

void ServerModel::pingOne(int row)
{
    if (row < 0 || row >= count())
        return;
    // The worker is given only this host text and never touches m_servers, so the list needs no
    // lock. Rows without an endpoint are not probed and keep their last result.
    const QString host = hostFromEndpoint(m_servers.at(row).endpoint);
    if (host.isEmpty())
        return;

    auto *watcher = new QFutureWatcher<int>(this);
    // Connected before setFuture() so that a probe which ends at once is still noticed. The result
    // is applied first because it sets the pending flag that probeFinished() tests. The watcher is
    // emitting this signal, so it is released with deleteLater() and not deleted on the spot.
    connect(watcher, &QFutureWatcher<int>::finished, this, [this, watcher, row] {
        applyPingResult(row, watcher->result());
        probeFinished();
        watcher->deleteLater();
    });
    ++m_probesOutstanding;
    watcher->setFuture(QtConcurrent::run(&LatencyProbe::measure, host));
}

void ServerModel::applyPingResult(int row, int pingMs)
{
    // Rows may have moved while the probe ran; the result belongs to the row, not the profile.
    if (row < 0 || row >= count())
        return;
    // A failed probe stores -1 over any earlier latency.
    m_servers[row].pingMs = pingMs;
    const QModelIndex idx = index(row);
    emit dataChanged(idx, idx, {PingRole, PingTextRole});
    // Changes with each applied result, giving observers one property to watch instead of every
    // row.
    ++m_pingRevision;
    emit pingRevisionChanged();
    m_pingSavePending = true;
}

// Runs once for each probe started, even when its row no longer exists, otherwise the count would
// never return to zero. It then decides when results reach the disk, so that a large batch does
// not rewrite the whole file for every server.
void ServerModel::probeFinished()
{
    --m_probesOutstanding;
    if (!m_pingSavePending)
        return;
    if (m_probesOutstanding == 0)
        save(); // the batch is complete
    else if (!m_pingSaveTimer.isActive())
        m_pingSaveTimer.start();
}
