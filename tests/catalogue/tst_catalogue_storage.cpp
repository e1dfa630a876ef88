/*
 * Checks how ServerModel keeps its profiles: loading and saving servers.json, the roles and maps
 * it offers to a view, the imports, removal and renaming. A test that needs stored data writes it
 * first and then builds a model, which loads it; afterwards it reads the file back or builds a
 * second model. Signal spies are attached or cleared just before the step they are to count. User
 * rows and service rows share one list, told apart by fromSubscription, and a delivery replaces
 * the service's rows while the user's keep their order.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include "catalogue/servermodel.h"
#include "settings/settingsmanager.h"

// Catalogue storage, the list model surface, imports, the service merge and editing.
// Every test runs in a fresh working directory, so the model's relative "data" is its own.
class TestCatalogueStorage : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void roundTripKeepsEveryField();
    void loadTolerance_data();
    void loadTolerance();
    void missingIdIsWrittenBack();
    void unreadableFileIsSetAsideAndReplaced_data();
    void unreadableFileIsSetAsideAndReplaced();
    void savedFileIsOwnerOnly();
    void settingsDecideTheDataDir();
    void modelSurface();

    void importConfigText();
    void importFile();
    void importLinks();
    void subscriptionMerge();
    void subscriptionNodeFields();
    void subscriptionPortRange_data();
    void subscriptionPortRange();
    void subscriptionSkipsNonObjects();
    void subscriptionRefusesNonArrays_data();
    void subscriptionRefusesNonArrays();
    void clearSubscriptionServers();
    void subscriptionRowsChangeInFewSignals_data();
    void subscriptionRowsChangeInFewSignals();
    void removeAndRename();

private:
    // Absolute, yet it names the same file the model reaches through its relative path, as long as
    // init() has made m_dir the working directory.
    QString dataFile() const { return m_dir->path() + QStringLiteral("/data/servers.json"); }
    void writeData(const QByteArray &content);
    QJsonArray storedArray() const;

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_oldCwd;
};

namespace {

// Has the three values an import needs, plus an endpoint that serves as the name when none is
// proposed. Tests that want a user profile import it under a name of their choice.
const QString kConf = QStringLiteral(
    "[Interface]\nPrivateKey = cHJpdmF0ZQ==\nAddress = 10.9.0.2/32\nDNS = 9.9.9.9\n"
    "[Peer]\nPublicKey = cHVibGlj\nEndpoint = 198.51.100.4:51820\nAllowedIPs = 0.0.0.0/0\n");

// Tells ids the model made itself from the short ids given by a test: "s1" or "a" cannot match, so
// a match there proves that a new one was generated.
const QRegularExpression kUuid(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));

// The exact set of keys in a saved profile. roundTripKeepsEveryField compares it as it stands and
// modelSurface compares serverAt() with it after swapping two names, so a new stored field has to
// be added here as well as in fullFixture, compareProfiles and profileOf.
const QStringList kStoredKeys = {
    "id", "name", "remark", "protocol", "privateKey", "publicKey", "address", "endpoint",
    "allowedIps", "dns", "keepalive", "host", "port", "uuid", "password", "method",
    "security", "network", "tls", "serverName", "insecure", "expireTime", "fromSubscription", "pingMs",
    "path", "hostHeader", "serviceName", "alpn", "fingerprint", "realityPublicKey", "realityShortId", "flow",
    "obfs", "obfsPassword", "upMbps", "downMbps", "reserved", "mtu"};

// Two stored profiles in which every field differs from its default and from the
// other's; the second is in the file format from before the transport and TLS
// details, so those keep their defaults.
QByteArray fullFixture()
{
    QJsonArray a;
    // The expiry of 4102444800123 does not fit in 32 bits but is below 2 to the power 53, the
    // limit up to which a double holds each whole number. The qint64 cast picks the integer form
    // of QJsonValue.
    a.append(QJsonObject{
        {"id", "11111111-2222-4333-8444-555555555555"}, {"name", "家里"}, {"remark", "r1"},
        {"protocol", "vless"}, {"privateKey", "pk1"}, {"publicKey", "pub1"}, {"address", "10.0.0.2/32"},
        {"endpoint", "[2001:db8::1]:443"}, {"allowedIps", "0.0.0.0/0, ::/0"}, {"dns", "1.0.0.1"},
        {"keepalive", 7}, {"host", "h1.example"}, {"port", 8443}, {"uuid", "u1"}, {"password", "p1"},
        {"method", "aes-128-gcm"}, {"security", "auto"}, {"network", "ws"}, {"tls", "tls"},
        {"serverName", "sni1"}, {"insecure", true}, {"expireTime", qint64(4102444800123)},
        {"fromSubscription", true}, {"pingMs", 42},
        {"path", "/ray?ed=2048"}, {"hostHeader", "cdn.example"}, {"serviceName", "svc"}, {"alpn", "h2,http/1.1"},
        {"fingerprint", "chrome"}, {"realityPublicKey", "rpk"}, {"realityShortId", "ab"}, {"flow", "xtls-rprx-vision"},
        {"obfs", "salamander"}, {"obfsPassword", "op"}, {"upMbps", 10}, {"downMbps", 100}, {"reserved", "1,2,3"},
        {"mtu", 1280}});
    // Zero, empty and negative values are stored data too: keepalive 0, pingMs 0, tls "" and
    // expireTime -5 have to survive. A loader that took the two zeros for missing would put 25 and
    // -1 in their place.
    a.append(QJsonObject{
        {"id", "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"}, {"name", "office"}, {"remark", "r2"},
        {"protocol", "trojan"}, {"privateKey", "pk2"}, {"publicKey", "pub2"}, {"address", "10.0.0.3/32"},
        {"endpoint", "h2:1"}, {"allowedIps", "10.0.0.0/8"}, {"dns", "8.8.4.4"},
        {"keepalive", 0}, {"host", "h2"}, {"port", 1}, {"uuid", "u2"}, {"password", "p2"},
        {"method", "chacha20"}, {"security", "none"}, {"network", "grpc"}, {"tls", ""},
        {"serverName", "sni2"}, {"insecure", false}, {"expireTime", qint64(-5)},
        {"fromSubscription", false}, {"pingMs", 0}});
    return QJsonDocument(a).toJson();
}

// Compares field by field so that a failure names the field. A mismatch leaves this function and
// marks the test as failed; the caller goes on with its next statement.
void compareProfiles(const ServerProfile &a, const ServerProfile &b)
{
    QCOMPARE(a.id, b.id);
    QCOMPARE(a.name, b.name);
    QCOMPARE(a.remark, b.remark);
    QCOMPARE(a.protocol, b.protocol);
    QCOMPARE(a.privateKey, b.privateKey);
    QCOMPARE(a.publicKey, b.publicKey);
    QCOMPARE(a.address, b.address);
    QCOMPARE(a.endpoint, b.endpoint);
    QCOMPARE(a.allowedIps, b.allowedIps);
    QCOMPARE(a.dns, b.dns);
    QCOMPARE(a.keepalive, b.keepalive);
    QCOMPARE(a.host, b.host);
    QCOMPARE(a.port, b.port);
    QCOMPARE(a.uuid, b.uuid);
    QCOMPARE(a.password, b.password);
    QCOMPARE(a.method, b.method);
    QCOMPARE(a.security, b.security);
    QCOMPARE(a.network, b.network);
    QCOMPARE(a.tls, b.tls);
    QCOMPARE(a.serverName, b.serverName);
    QCOMPARE(a.insecure, b.insecure);
    QCOMPARE(a.expireTime, b.expireTime);
    QCOMPARE(a.fromSubscription, b.fromSubscription);
    QCOMPARE(a.pingMs, b.pingMs);
    QCOMPARE(a.path, b.path);
    QCOMPARE(a.hostHeader, b.hostHeader);
    QCOMPARE(a.serviceName, b.serviceName);
    QCOMPARE(a.alpn, b.alpn);
    QCOMPARE(a.fingerprint, b.fingerprint);
    QCOMPARE(a.realityPublicKey, b.realityPublicKey);
    QCOMPARE(a.realityShortId, b.realityShortId);
    QCOMPARE(a.flow, b.flow);
    QCOMPARE(a.obfs, b.obfs);
    QCOMPARE(a.obfsPassword, b.obfsPassword);
    QCOMPARE(a.upMbps, b.upMbps);
    QCOMPARE(a.downMbps, b.downMbps);
    QCOMPARE(a.reserved, b.reserved);
    QCOMPARE(a.mtu, b.mtu);
}

// Builds the expected profile straight from the JSON, apart from the model's own loader, so the
// two readings check each other. Absent keys come out as empty, 0 or false and not as the loader's
// defaults; an absent keepalive would be 0 here and 25 in the model, so records passed in need to
// hold such keys.
ServerProfile profileOf(const QJsonObject &o)
{
    ServerProfile p;
    p.id = o["id"].toString();
    p.name = o["name"].toString();
    p.remark = o["remark"].toString();
    p.protocol = o["protocol"].toString();
    p.privateKey = o["privateKey"].toString();
    p.publicKey = o["publicKey"].toString();
    p.address = o["address"].toString();
    p.endpoint = o["endpoint"].toString();
    p.allowedIps = o["allowedIps"].toString();
    p.dns = o["dns"].toString();
    p.keepalive = o["keepalive"].toInt();
    p.host = o["host"].toString();
    p.port = o["port"].toInt();
    p.uuid = o["uuid"].toString();
    p.password = o["password"].toString();
    p.method = o["method"].toString();
    p.security = o["security"].toString();
    p.network = o["network"].toString();
    p.tls = o["tls"].toString();
    p.serverName = o["serverName"].toString();
    p.insecure = o["insecure"].toBool();
    p.expireTime = o["expireTime"].toInteger();
    p.fromSubscription = o["fromSubscription"].toBool();
    p.pingMs = o["pingMs"].toInt();
    p.path = o["path"].toString();
    p.hostHeader = o["hostHeader"].toString();
    p.serviceName = o["serviceName"].toString();
    p.alpn = o["alpn"].toString();
    p.fingerprint = o["fingerprint"].toString();
    p.realityPublicKey = o["realityPublicKey"].toString();
    p.realityShortId = o["realityShortId"].toString();
    p.flow = o["flow"].toString();
    p.obfs = o["obfs"].toString();
    p.obfsPassword = o["obfsPassword"].toString();
    p.upMbps = o["upMbps"].toInt();
    p.downMbps = o["downMbps"].toInt();
    p.reserved = o["reserved"].toString();
    p.mtu = o["mtu"].toInt();
    return p;
}

// The result is UTF-8, which is what QString expects when it is made from a QByteArray, so Chinese
// names reach importSubscription intact.
QByteArray compact(const QJsonArray &a)
{
    return QJsonDocument(a).toJson(QJsonDocument::Compact);
}

} // namespace

// Runs before each test and before each row of a data-driven one, so no row sees the file of the
// one before. The directory has to be current before a model is built, since a model without
// settings resolves "data" against it.
void TestCatalogueStorage::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_oldCwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->path()));
}

// The working directory is put back before the temporary one is deleted, so the process is not
// left standing in a directory that is gone.
void TestCatalogueStorage::cleanup()
{
    QDir::setCurrent(m_oldCwd);
    m_dir.reset();
}

void TestCatalogueStorage::writeData(const QByteArray &content)
{
    QVERIFY(QDir().mkpath(m_dir->path() + QStringLiteral("/data")));
    QFile f(dataFile());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// A missing file, broken JSON and a top level that is no array are reported alike as an empty
// array. A size of 0 therefore proves an empty catalogue only together with a check that the file
// exists.
QJsonArray TestCatalogueStorage::storedArray() const
{
    QFile f(dataFile());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
    return doc.isArray() ? doc.array() : QJsonArray();
}

// The path is file, first model, file, second model. The first comparison checks loading, the key
// and type checks look at the saved JSON itself, and the last comparison shows that saving and
// loading again changes nothing.
void TestCatalogueStorage::roundTripKeepsEveryField()
{
    const QByteArray fixture = fullFixture();
    writeData(fixture);
    const QJsonArray expected = QJsonDocument::fromJson(fixture).array();

    ServerModel first;
    QCOMPARE(first.count(), 2);
    for (int i = 0; i < 2; ++i)
        compareProfiles(first.servers().at(i), profileOf(expected.at(i).toObject()));

    // Any change rewrites the whole file; a rename to the same text would be a no-op elsewhere.
    QVERIFY(first.renameAt(1, QStringLiteral("office")));

    const QJsonArray stored = storedArray();
    QCOMPARE(stored.size(), 2);
    for (const QJsonValue &v : stored) {
        const QJsonObject o = v.toObject();
        QStringList keys = o.keys();
        // The constant lists its keys in groups, so both sides are sorted and compared as sets.
        keys.sort();
        QStringList want = kStoredKeys;
        want.sort();
        QCOMPARE(keys, want);
        // toInt() and toBool() would hide a wrong type behind a default, so the JSON type is
        // checked on its own: a port saved as the text "443" would fail here.
        for (const char *k : {"keepalive", "port", "pingMs", "expireTime", "upMbps", "downMbps", "mtu"})
            QVERIFY2(o[k].isDouble(), k);
        for (const char *k : {"insecure", "fromSubscription"})
            QVERIFY2(o[k].isBool(), k);
    }
    // 64-bit expiry survives the JSON number without losing digits.
    QCOMPARE(stored.at(0)["expireTime"].toInteger(), qint64(4102444800123));

    ServerModel second;
    QCOMPARE(second.count(), 2);
    for (int i = 0; i < 2; ++i)
        compareProfiles(second.servers().at(i), first.servers().at(i));
}

// Each row gives one array element, the field to look at and the value it must load as. Apart from
// the expiry, a value of the wrong type counts as missing and gives the field's default, such as
// 25 for keepalive or 0 for port.
void TestCatalogueStorage::loadTolerance_data()
{
    QTest::addColumn<QByteArray>("element");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("protocol missing") << QByteArray("{}") << "protocol" << QVariant("wireguard");
    QTest::newRow("protocol not text") << QByteArray(R"({"protocol": 3})") << "protocol" << QVariant("wireguard");
    // Empty text is still text, so the default "wireguard" does not step in.
    QTest::newRow("protocol empty text kept") << QByteArray(R"({"protocol": ""})") << "protocol" << QVariant("");
    QTest::newRow("keepalive missing") << QByteArray("{}") << "keepalive" << QVariant(25);
    // Not rounded to 2 or 3: a number that is not whole is no valid integer, so the default
    // applies. The same holds for the port of 1e12, which does not fit an int.
    QTest::newRow("keepalive fractional") << QByteArray(R"({"keepalive": 2.5})") << "keepalive" << QVariant(25);
    QTest::newRow("pingMs missing") << QByteArray("{}") << "pingMs" << QVariant(-1);
    QTest::newRow("port as text") << QByteArray(R"({"port": "443"})") << "port" << QVariant(0);
    QTest::newRow("port integral") << QByteArray(R"({"port": 443})") << "port" << QVariant(443);
    QTest::newRow("port beyond int") << QByteArray(R"({"port": 1e12})") << "port" << QVariant(0);
    QTest::newRow("name not text") << QByteArray(R"({"name": 12})") << "name" << QVariant("");
    QTest::newRow("host null") << QByteArray(R"({"host": null})") << "host" << QVariant("");
    QTest::newRow("insecure as text") << QByteArray(R"({"insecure": "true"})") << "insecure" << QVariant(false);
    QTest::newRow("insecure true") << QByteArray(R"({"insecure": true})") << "insecure" << QVariant(true);
    QTest::newRow("fromSubscription as number") << QByteArray(R"({"fromSubscription": 1})") << "fromSubscription" << QVariant(false);
    // The expiry is read more leniently than the other numbers: text holding a number is accepted
    // and a fraction is cut toward zero, so -12.9 gives -12 and not -13. Expected values are
    // qint64 because the comparison is between variants.
    QTest::newRow("expireTime numeric text") << QByteArray(R"({"expireTime": "1700000000"})") << "expireTime" << QVariant(qint64(1700000000));
    QTest::newRow("expireTime fractional truncates") << QByteArray(R"({"expireTime": -12.9})") << "expireTime" << QVariant(qint64(-12));
    QTest::newRow("expireTime other text") << QByteArray(R"({"expireTime": "soon"})") << "expireTime" << QVariant(qint64(0));
    // An element that is no object still takes up a row, filled with defaults.
    // subscriptionSkipsNonObjects shows the opposite rule for a delivery.
    QTest::newRow("non-object element") << QByteArray("42") << "keepalive" << QVariant(25);
}

void TestCatalogueStorage::loadTolerance()
{
    QFETCH(QByteArray, element);
    QFETCH(QString, field);
    QFETCH(QVariant, expected);

    // The element under test sits between two sound ones, so order and count are checked too.
    writeData("[{\"id\": \"a\", \"name\": \"before\"}, " + element + ", {\"id\": \"c\", \"name\": \"after\"}]");
    ServerModel model;
    QCOMPARE(model.count(), 3);
    QCOMPARE(model.serverIdAt(0), QStringLiteral("a"));
    QCOMPARE(model.serverIdAt(2), QStringLiteral("c"));

    // Row 1 is the element under test. None of the elements in the table carries an id, hence the
    // check for a generated one at the end.
    const ServerProfile &p = model.servers().at(1);
    // The map turns the column's field name into a value; the contains() check catches a name in
    // the table that is missing here, which would otherwise be compared as an invalid variant.
    const QVariantMap fields = {
        {"protocol", p.protocol}, {"keepalive", p.keepalive}, {"pingMs", p.pingMs}, {"port", p.port},
        {"name", p.name}, {"host", p.host}, {"insecure", p.insecure},
        {"fromSubscription", p.fromSubscription}, {"expireTime", p.expireTime}};
    QVERIFY(fields.contains(field));
    QCOMPARE(fields.value(field), expected);
    QVERIFY(kUuid.match(p.id).hasMatch());
}

// An id made up while loading has to reach the file with the next save, which the rename brings
// about here. Were it made anew on each load, an id noted in one run would match nothing in the
// next.
void TestCatalogueStorage::missingIdIsWrittenBack()
{
    writeData(R"([{"name": "no id"}])");
    QString id;
    {
        ServerModel model;
        id = model.serverIdAt(0);
        QVERIFY(kUuid.match(id).hasMatch());
        QCOMPARE(model.data(model.index(0), ServerModel::PingTextRole).toString(), QStringLiteral("未测速"));
        QVERIFY(model.renameAt(0, QStringLiteral("named")));
    }
    // The first model is out of scope by now, so the id can have come from nowhere but the file.
    ServerModel reloaded;
    QCOMPARE(reloaded.serverIdAt(0), id);
    QCOMPARE(reloaded.servers().at(0).name, QStringLiteral("named"));
}

// Two ways to be unreadable: sound JSON of the wrong shape, and text cut off in the middle. Both
// hold a private key that must not be lost.
void TestCatalogueStorage::unreadableFileIsSetAsideAndReplaced_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("object instead of array") << QByteArray(R"({"id": "mine", "privateKey": "keep me"})");
    QTest::newRow("unparsable text") << QByteArray("[{\"id\": \"mine\", \"privateKey\": \"keep me\"");
}

// Three stages: loading gives an empty list and leaves the directory alone, the first save keeps
// the old content in a servers.json.* file and writes a new array, and a later save adds no
// further copy. Without the setting aside, the first save would overwrite the user's keys with the
// new list.
void TestCatalogueStorage::unreadableFileIsSetAsideAndReplaced()
{
    QFETCH(QByteArray, content);
    writeData(content);

    ServerModel model;
    QCOMPARE(model.count(), 0);
    // Loading alone touches nothing.
    QDir data(m_dir->path() + QStringLiteral("/data"));
    QCOMPARE(data.entryList(QDir::Files), QStringList{QStringLiteral("servers.json")});

    QVERIFY(model.importConfigText(kConf, QStringLiteral("new")));

    const QJsonArray stored = storedArray();
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.at(0)["name"].toString(), QStringLiteral("new"));

    const QStringList asides = data.entryList({QStringLiteral("servers.json.*")}, QDir::Files);
    QCOMPARE(asides.size(), 1);
    QFile kept(data.filePath(asides.first()));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // Byte for byte, since content that can't be parsed can only be recovered from an exact copy.
    QCOMPARE(kept.readAll(), content);

    // Only the first save sets the old file aside; later saves just rewrite the array.
    QVERIFY(model.renameAt(0, QStringLiteral("again")));
    QCOMPARE(data.entryList({QStringLiteral("servers.json.*")}, QDir::Files).size(), 1);
}

void TestCatalogueStorage::savedFileIsOwnerOnly()
{
    // A file left readable by others before must be tightened by the next save.
    writeData("[]");
    QVERIFY(QFile::setPermissions(dataFile(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                  | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    ServerModel model;
    QVERIFY(model.importConfigText(kConf, QString()));
    const QFileDevice::Permissions perms = QFile::permissions(dataFile());
    // The mask names the bits that have to be off, which with the two checks below amounts to mode
    // 0600. Comparing the whole set would not do, because QFile also reports the User flags for
    // the current user.
    QCOMPARE(perms & (QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ReadGroup
                      | QFileDevice::WriteGroup | QFileDevice::ExeOther | QFileDevice::ExeGroup | QFileDevice::ExeOwner),
             QFileDevice::Permissions());
    QVERIFY(perms & QFileDevice::ReadOwner);
    QVERIFY(perms & QFileDevice::WriteOwner);

    // Nothing but the catalogue is left behind in the data directory.
    QCOMPARE(QDir(m_dir->path() + "/data").entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("servers.json")});
}

// The directory comes from the settings and not from m_dir, so the file is removed by hand: before
// the test, so that the later count of 1 holds, and again after it.
void TestCatalogueStorage::settingsDecideTheDataDir()
{
    SettingsManager settings;
    const QString dir = settings.dataDir();
    QVERIFY(!dir.isEmpty());
    const QString path = dir + QStringLiteral("/servers.json");
    QFile::remove(path);

    {
        ServerModel model(&settings);
        QCOMPARE(model.dataDir(), dir);
        QCOMPARE(model.storagePath(), path);
        QVERIFY(model.importConfigText(kConf, QStringLiteral("via settings")));
        QVERIFY(QFile::exists(path));
        QVERIFY(!QFile::exists(dataFile()));
    }
    ServerModel reloaded(&settings);
    QCOMPARE(reloaded.count(), 1);
    QCOMPARE(reloaded.servers().at(0).name, QStringLiteral("via settings"));
    QFile::remove(path);

    // Without settings the model falls back to the path relative to the working directory.
    ServerModel plain;
    QCOMPARE(plain.storagePath(), QStringLiteral("data/servers.json"));
}

void TestCatalogueStorage::modelSurface()
{
    writeData(fullFixture());
    ServerModel model;

    const QHash<int, QByteArray> roles = model.roleNames();
    // The numbers start one above Qt::UserRole, which is 256. Both sides are pinned: delegates
    // bind to the names, while C++ callers use the numbers.
    const QHash<int, QByteArray> want = {
        {257, "serverId"}, {258, "name"}, {259, "endpoint"}, {260, "address"},
        {261, "ping"}, {262, "pingText"}, {263, "protocol"}, {264, "fromSubscription"}};
    QCOMPARE(roles, want);

    QCOMPARE(model.rowCount(), 2);
    // A list has no children, so a valid parent must give 0; a view treating it as a tree would
    // otherwise go on into the rows.
    QCOMPARE(model.rowCount(model.index(0)), 0);
    const QModelIndex first = model.index(0);
    QCOMPARE(model.data(first, ServerModel::IdRole).toString(), QStringLiteral("11111111-2222-4333-8444-555555555555"));
    QCOMPARE(model.data(first, ServerModel::NameRole).toString(), QStringLiteral("家里"));
    QCOMPARE(model.data(first, ServerModel::EndpointRole).toString(), QStringLiteral("[2001:db8::1]:443"));
    QCOMPARE(model.data(first, ServerModel::AddressRole).toString(), QStringLiteral("10.0.0.2/32"));
    QCOMPARE(model.data(first, ServerModel::PingRole).toInt(), 42);
    QCOMPARE(model.data(first, ServerModel::PingTextRole).toString(), QStringLiteral("42 ms"));
    QCOMPARE(model.data(first, ServerModel::ProtocolRole).toString(), QStringLiteral("vless"));
    QCOMPARE(model.data(first, ServerModel::FromSubscriptionRole).toBool(), true);
    // 0 is a measurement and gets its unit; the text for an unmeasured server belongs to -1.
    QCOMPARE(model.data(model.index(1), ServerModel::PingTextRole).toString(), QStringLiteral("0 ms"));
    QVERIFY(!model.data(first, Qt::DisplayRole).isValid());
    // 265 is one past the last role, and row 2 below is one past the last row, for which index()
    // gives an invalid index.
    QVERIFY(!model.data(first, 265).isValid());
    QVERIFY(!model.data(model.index(2), ServerModel::IdRole).isValid());

    const QVariantMap map = model.serverAt(0);
    QStringList keys = map.keys();
    QStringList wantKeys = kStoredKeys;
    // serverAt() leaves out fromSubscription and offers pingMs under the name ping, with the ready
    // text beside it, so the 38 stored keys become 38 map keys again.
    wantKeys.removeAll(QStringLiteral("fromSubscription"));
    wantKeys.removeAll(QStringLiteral("pingMs"));
    wantKeys << QStringLiteral("ping") << QStringLiteral("pingText");
    keys.sort();
    wantKeys.sort();
    QCOMPARE(keys, wantKeys);
    QCOMPARE(map["port"].typeId(), QMetaType::Int);
    // The type matters as well as the value: a 32-bit int could not hold 4102444800123.
    QCOMPARE(map["expireTime"].typeId(), QMetaType::LongLong);
    QCOMPARE(map["expireTime"].toLongLong(), qint64(4102444800123));
    QCOMPARE(map["insecure"].toBool(), true);
    QCOMPARE(map["ping"].toInt(), 42);
    QCOMPARE(map["pingText"].toString(), QStringLiteral("42 ms"));
    QCOMPARE(map["password"].toString(), QStringLiteral("p1"));
    QCOMPARE(map["path"].toString(), QStringLiteral("/ray?ed=2048"));
    QCOMPARE(map["realityPublicKey"].toString(), QStringLiteral("rpk"));
    QCOMPARE(map["mtu"].typeId(), QMetaType::Int);
    QCOMPARE(map["downMbps"].toInt(), 100);
    // A profile stored before these fields existed reads them as unset.
    QCOMPARE(model.serverAt(1)["path"].toString(), QString());
    QCOMPARE(model.serverAt(1)["mtu"].toInt(), 0);

    QVERIFY(model.serverAt(-1).isEmpty());
    QVERIFY(model.serverAt(2).isEmpty());
    QCOMPARE(model.serverIdAt(1), QStringLiteral("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"));
    QCOMPARE(model.serverIdAt(2), QString());
    QCOMPARE(model.serverIdAt(-1), QString());
}

void TestCatalogueStorage::importConfigText()
{
    ServerModel model;
    QSignalSpy messages(&model, &ServerModel::message);
    QSignalSpy counts(&model, &ServerModel::countChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);

    // No proposed name: the endpoint names the profile.
    QVERIFY(model.importConfigText(kConf, QString()));
    QCOMPARE(model.servers().at(0).name, QStringLiteral("198.51.100.4:51820"));
    QCOMPARE(messages.takeFirst().at(0).toString(), QStringLiteral("已导入节点: 198.51.100.4:51820"));

    // Same text again: a second profile with its own id, no duplicate check.
    QVERIFY(model.importConfigText(kConf, QStringLiteral("家")));
    QCOMPARE(model.count(), 2);
    QCOMPARE(model.servers().at(1).name, QStringLiteral("家"));
    QVERIFY(model.serverIdAt(0) != model.serverIdAt(1));
    QCOMPARE(messages.takeFirst().at(0).toString(), QStringLiteral("已导入节点: 家"));

    // No name and no endpoint keeps the parser's placeholder.
    QString noEndpoint = kConf;
    noEndpoint.remove(QRegularExpression(QStringLiteral("Endpoint[^\\n]*\\n")));
    QVERIFY(model.importConfigText(noEndpoint, QString()));
    QCOMPARE(model.servers().at(2).name, QStringLiteral("未命名节点"));
    messages.clear();

    QCOMPARE(counts.size(), 3);
    QCOMPARE(inserted.size(), 3);
    QCOMPARE(inserted.at(1).at(1).toInt(), 1);
    QCOMPARE(storedArray().size(), 3);

    // Unusable text: message, false, nothing changes.
    counts.clear();
    QVERIFY(!model.importConfigText(QStringLiteral("[Interface]\nAddress = 10.0.0.2/32\n"), QStringLiteral("x")));
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("配置无效：缺少 PrivateKey / PublicKey / Address"));
    QCOMPARE(model.count(), 3);
    QCOMPARE(counts.size(), 0);
}

// The name comes from the file name with only its last suffix cut: "a.b.conf" gives "a.b", not
// "a". A path and a file URL must lead to the same result.
void TestCatalogueStorage::importFile()
{
    const QString path = m_dir->path() + QStringLiteral("/a.b.conf");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kConf.toUtf8());
    }
    ServerModel model;
    QSignalSpy messages(&model, &ServerModel::message);

    QVERIFY(model.importFile(path));
    QVERIFY(model.importFile(QUrl::fromLocalFile(path).toString()));
    QVERIFY(QUrl::fromLocalFile(path).toString().startsWith(QStringLiteral("file:///")));
    QCOMPARE(model.count(), 2);
    for (const ServerProfile &p : model.servers()) {
        QCOMPARE(p.name, QStringLiteral("a.b"));
        QCOMPARE(p.privateKey, QStringLiteral("cHJpdmF0ZQ=="));
    }

    // A missing file names the local path, also when it came as a URL.
    const QString missing = m_dir->path() + QStringLiteral("/gone.conf");
    messages.clear();
    QVERIFY(!model.importFile(QUrl::fromLocalFile(missing).toString()));
    QVERIFY(!model.importFile(missing));
    QCOMPARE(messages.size(), 2);
    QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("无法读取文件: ") + missing);
    QCOMPARE(messages.at(1).at(0).toString(), QStringLiteral("无法读取文件: ") + missing);
    QCOMPARE(model.count(), 2);
}

void TestCatalogueStorage::importLinks()
{
    ServerModel model;
    // A service row put in first takes row 0, so the positions below show that links are added
    // behind it and that the next delivery takes it away.
    QVERIFY(model.importSubscription(compact({QJsonObject{{"id", "s0"}, {"host", "old.example"}}})) == 1);
    QSignalSpy messages(&model, &ServerModel::message);
    QSignalSpy counts(&model, &ServerModel::countChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);

    // Four links, of which the second names a cipher that is refused. The values carry percent
    // codes: the path %2Fws%3Fed%3D2048 has to become /ws?ed=2048, and %2B in a key has to become
    // a plus sign.
    const QString pasted = QStringLiteral(
        "vless://b831381d-6324-4d53-ad4f-8cda48b30811@[2001:db8::1]:443?security=tls&sni=v.example.com"
        "&type=ws&path=%2Fws%3Fed%3D2048&host=cdn.example.com&alpn=h2%2Chttp%2F1.1&fp=chrome#Tokyo\n"
        "ss://rot13:pw@198.51.100.2:8388#bad\n"
        "wireguard://yAnz5TF%2BlXXJte14tji3zlMNq%2Bhd2rYUIgJBgB3fBmk%3D@198.51.100.4:51820"
        "?publickey=xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg%3D&address=10.66.0.2,fd00::2"
        "&allowedips=10.0.0.0/8&keepalive=10&dns=9.9.9.9&reserved=1,2,3&mtu=1280#WG\n"
        "hy2://pw@198.51.100.8:443?obfs=salamander&obfs-password=ob#HY\n");
    const QVariantMap result = model.importLinks(pasted);
    QCOMPARE(result.value("imported").toInt(), 3);
    const QVariantList failures = result.value("failures").toList();
    QCOMPARE(failures.size(), 1);
    // Lines are counted from 1, and the good links after the bad one are still imported.
    QCOMPARE(failures.at(0).toMap().value("line").toInt(), 2);
    QCOMPARE(failures.at(0).toMap().value("reason").toString(), QStringLiteral("加密方式不受支持"));
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("已导入 3 个节点，1 条链接无效"));
    QCOMPARE(counts.size(), 1);
    QCOMPARE(inserted.size(), 1);
    // One insertion covers the three profiles, rows 1 to 3, though they came from three links.
    QCOMPARE(inserted.at(0).at(1).toInt(), 1);
    QCOMPARE(inserted.at(0).at(2).toInt(), 3);

    // The user's own profiles, with fresh ids and the link's fields.
    QCOMPARE(model.count(), 4);
    const ServerProfile &vless = model.servers().at(1);
    QVERIFY(kUuid.match(vless.id).hasMatch());
    QVERIFY(!vless.fromSubscription);
    QCOMPARE(vless.name, QStringLiteral("Tokyo"));
    QCOMPARE(vless.protocol, QStringLiteral("vless"));
    QCOMPARE(vless.host, QStringLiteral("2001:db8::1"));
    QCOMPARE(vless.port, 443);
    // The host is stored bare, while the endpoint puts the brackets back, as the colon before the
    // port would otherwise be ambiguous.
    QCOMPARE(vless.endpoint, QStringLiteral("[2001:db8::1]:443"));
    QCOMPARE(vless.uuid, QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b30811"));
    QCOMPARE(vless.tls, QStringLiteral("tls"));
    QCOMPARE(vless.serverName, QStringLiteral("v.example.com"));
    QCOMPARE(vless.network, QStringLiteral("ws"));
    QCOMPARE(vless.path, QStringLiteral("/ws?ed=2048"));
    QCOMPARE(vless.hostHeader, QStringLiteral("cdn.example.com"));
    QCOMPARE(vless.alpn, QStringLiteral("h2,http/1.1"));
    QCOMPARE(vless.fingerprint, QStringLiteral("chrome"));
    const ServerProfile &wg = model.servers().at(2);
    QCOMPARE(wg.protocol, QStringLiteral("wireguard"));
    QCOMPARE(wg.endpoint, QStringLiteral("198.51.100.4:51820"));
    QCOMPARE(wg.privateKey, QStringLiteral("yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs="));
    QCOMPARE(wg.publicKey, QStringLiteral("xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg="));
    QCOMPARE(wg.address, QStringLiteral("10.66.0.2,fd00::2"));
    QCOMPARE(wg.allowedIps, QStringLiteral("10.0.0.0/8"));
    QCOMPARE(wg.keepalive, 10);
    QCOMPARE(wg.dns, QStringLiteral("9.9.9.9"));
    QCOMPARE(wg.reserved, QStringLiteral("1,2,3"));
    QCOMPARE(wg.mtu, 1280);
    const ServerProfile &hy = model.servers().at(3);
    QCOMPARE(hy.protocol, QStringLiteral("hysteria2"));
    QCOMPARE(hy.password, QStringLiteral("pw"));
    QCOMPARE(hy.obfs, QStringLiteral("salamander"));
    QCOMPARE(hy.obfsPassword, QStringLiteral("ob"));
    QCOMPARE(storedArray().size(), 4);
    QCOMPARE(storedArray().at(2)["fromSubscription"].toBool(), false);
    QCOMPARE(storedArray().at(1)["path"].toString(), QStringLiteral("/ws?ed=2048"));

    // They stay through the next delivery, ahead of the service's nodes.
    QCOMPARE(model.importSubscription(compact({QJsonObject{{"id", "s1"}, {"host", "new.example"}}})), 1);
    // Service node s0 at row 0 goes and s1 comes in at the end, so the count stays 4 and the three
    // imported profiles move up to rows 0 to 2.
    QCOMPARE(model.count(), 4);
    QCOMPARE(model.servers().at(0).name, QStringLiteral("Tokyo"));
    QCOMPARE(model.servers().at(1).name, QStringLiteral("WG"));
    QCOMPARE(model.servers().at(2).name, QStringLiteral("HY"));

    // Nothing usable: the list and the file stay as they are.
    messages.clear();
    counts.clear();
    inserted.clear();
    // Raw bytes rather than a parsed array, so that even a rewrite with other spacing would show.
    const auto stored = [this] { QFile f(dataFile()); f.open(QIODevice::ReadOnly); return f.readAll(); };
    const QByteArray before = stored();
    QCOMPARE(model.importLinks(QStringLiteral("https://sub.example.com/s")).value("imported").toInt(), 0);
    QCOMPARE(messages.takeFirst().at(0).toString(), QStringLiteral("已导入 0 个节点，1 条链接无效"));
    // Blank text is not a bad link: it gives no failure entry and a message of its own.
    QCOMPARE(model.importLinks(QStringLiteral("  \n ")).value("failures").toList().size(), 0);
    QCOMPARE(messages.takeFirst().at(0).toString(), QStringLiteral("没有可导入的节点链接"));
    QCOMPARE(model.count(), 4);
    QCOMPARE(counts.size(), 0);
    QCOMPARE(inserted.size(), 0);
    QCOMPARE(stored(), before);
}

void TestCatalogueStorage::subscriptionMerge()
{
    ServerModel model;
    QVERIFY(model.importConfigText(kConf, QStringLiteral("mine 1")));
    // Placed between two user profiles: its removal must close the gap and keep "mine 1" before
    // "mine 2".
    QVERIFY(model.importSubscription(compact({QJsonObject{{"id", "s0"}, {"host", "old.example"}}})) == 1);
    QVERIFY(model.importConfigText(kConf, QStringLiteral("mine 2")));
    QCOMPARE(model.count(), 3);

    QSignalSpy messages(&model, &ServerModel::message);
    QSignalSpy counts(&model, &ServerModel::countChanged);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);

    // Five elements, three of them usable: a node needs a host or a private key. "dropped" has
    // neither, and the text is no object.
    const QJsonArray delivery = {
        QJsonObject{{"id", "s1"}, {"name", "东京"}, {"host", "tokyo.example"}, {"port", 443}, {"protocol", "vless"}},
        QJsonObject{{"id", "dropped"}, {"name", "no host, no key"}},
        QJsonObject{{"id", "s2"}, {"privateKey", "wgkey"}, {"address", "10.7.0.2/32"}},
        QString("not an object"),
        QJsonObject{{"id", "s3"}, {"host", "osaka.example"}, {"port", 8443}},
    };
    QCOMPARE(model.importSubscription(compact(delivery)), 3);
    QCOMPARE(messages.size(), 0);
    QCOMPARE(counts.size(), 1);
    QCOMPARE(removed.size(), 1);
    // The new nodes arrive as one insertion after the user's rows.
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(inserted.at(0).at(1).toInt(), 2);
    QCOMPARE(inserted.at(0).at(2).toInt(), 4);

    // Each entry joins name, bar and, for service rows, the id, so one comparison covers order,
    // origin and identity. Ids of user rows are random and left blank; nodes without a name show
    // the placeholder.
    QStringList ids;
    for (int i = 0; i < model.count(); ++i)
        ids << model.servers().at(i).name + QLatin1Char('|') + (model.servers().at(i).fromSubscription ? "s:" + model.serverIdAt(i) : QString());
    QCOMPARE(ids, (QStringList{"mine 1|", "mine 2|", "东京|s:s1", "订阅节点|s:s2", "订阅节点|s:s3"}));

    // The stored file matches the list.
    const QJsonArray stored = storedArray();
    QCOMPARE(stored.size(), 5);
    QCOMPARE(stored.at(4)["id"].toString(), QStringLiteral("s3"));
    QCOMPARE(stored.at(4)["fromSubscription"].toBool(), true);

    // A second delivery leaves exactly its own usable nodes after the user's profiles.
    QCOMPARE(model.importSubscription(compact({QJsonObject{{"id", "s9"}, {"host", "new.example"}}})), 1);
    QCOMPARE(model.count(), 3);
    QCOMPARE(model.servers().at(0).name, QStringLiteral("mine 1"));
    QCOMPARE(model.servers().at(1).name, QStringLiteral("mine 2"));
    QCOMPARE(model.serverIdAt(2), QStringLiteral("s9"));

    // An empty delivery removes every service node; the removal happens even if all elements drop.
    QCOMPARE(model.importSubscription(compact({QJsonObject{{"name", "unusable"}}})), 0);
    QCOMPARE(model.count(), 2);
    // An empty array is a valid delivery of nothing, unlike empty text, which
    // subscriptionRefusesNonArrays shows to be refused.
    QCOMPARE(model.importSubscription(QStringLiteral("[]")), 0);
    QCOMPARE(model.count(), 2);
    QCOMPARE(storedArray().size(), 2);
}

void TestCatalogueStorage::subscriptionNodeFields()
{
    ServerModel model;
    // Four nodes: one widely filled in, one with members of the wrong type, one with its numbers
    // sent as text, and one with nothing but a key.
    const QJsonArray delivery = {
        QJsonObject{{"id", "full"}, {"name", "n"}, {"protocol", "trojan"}, {"host", "h.example"}, {"port", 8443},
                    {"uuid", "u"}, {"password", "pw"}, {"method", "m"}, {"security", "sec"}, {"network", "ws"},
                    {"tls", "tls"}, {"serverName", "sni"}, {"privateKey", "pk"}, {"publicKey", "pub"},
                    {"address", "10.1.0.2/32"}, {"expire_time", 1893456000.75}, {"insecure", true}, {"remark", "备注"},
                    {"allowedIps", "10.0.0.0/8"}, {"dns", "ignored"}, {"keepalive", 3}, {"pingMs", 9},
                    {"path", "/p"}, {"hostHeader", "hh"}, {"serviceName", "sn"}, {"alpn", QJsonArray{"h2", "http/1.1"}},
                    {"fingerprint", "chrome"}, {"realityPublicKey", "rpk"}, {"realityShortId", "01"},
                    {"flow", "xtls-rprx-vision"}, {"obfs", "salamander"}, {"obfsPassword", "op"}, {"upMbps", 20},
                    {"downMbps", 80.5}, {"reserved", QJsonArray{1, 2, 3}}, {"mtu", 1380}},
        QJsonObject{{"id", 17}, {"name", ""}, {"host", "noport.example"}, {"expire_time", -3.7},
                    {"insecure", "true"}, {"port", "443"}, {"uuid", 5}},
        QJsonObject{{"host", "textport.example"}, {"port", "8443"}, {"expire_time", "1700000000"}},
        QJsonObject{{"privateKey", "only-key"}},
    };
    QCOMPARE(model.importSubscription(compact(delivery)), 4);

    const ServerProfile &full = model.servers().at(0);
    QCOMPARE(full.id, QStringLiteral("full"));
    QCOMPARE(full.name, QStringLiteral("n"));
    QCOMPARE(full.protocol, QStringLiteral("trojan"));
    QCOMPARE(full.endpoint, QStringLiteral("h.example:8443"));
    QCOMPARE(full.host, QStringLiteral("h.example"));
    QCOMPARE(full.port, 8443);
    QCOMPARE(full.uuid, QStringLiteral("u"));
    QCOMPARE(full.password, QStringLiteral("pw"));
    QCOMPARE(full.method, QStringLiteral("m"));
    QCOMPARE(full.security, QStringLiteral("sec"));
    QCOMPARE(full.network, QStringLiteral("ws"));
    QCOMPARE(full.tls, QStringLiteral("tls"));
    QCOMPARE(full.serverName, QStringLiteral("sni"));
    QCOMPARE(full.privateKey, QStringLiteral("pk"));
    QCOMPARE(full.publicKey, QStringLiteral("pub"));
    QCOMPARE(full.address, QStringLiteral("10.1.0.2/32"));
    // The delivery calls it expire_time, and the fraction is cut: 1893456000.75 is kept as
    // 1893456000.
    QCOMPARE(full.expireTime, qint64(1893456000));
    QCOMPARE(full.insecure, true);
    QCOMPARE(full.remark, QStringLiteral("备注"));
    QCOMPARE(full.allowedIps, QStringLiteral("10.0.0.0/8"));
    QCOMPARE(full.keepalive, 3);
    QCOMPARE(full.path, QStringLiteral("/p"));
    QCOMPARE(full.hostHeader, QStringLiteral("hh"));
    QCOMPARE(full.serviceName, QStringLiteral("sn"));
    QCOMPARE(full.alpn, QStringLiteral("h2,http/1.1")); // a JSON list kept as text
    QCOMPARE(full.fingerprint, QStringLiteral("chrome"));
    QCOMPARE(full.realityPublicKey, QStringLiteral("rpk"));
    QCOMPARE(full.realityShortId, QStringLiteral("01"));
    QCOMPARE(full.flow, QStringLiteral("xtls-rprx-vision"));
    QCOMPARE(full.obfs, QStringLiteral("salamander"));
    QCOMPARE(full.obfsPassword, QStringLiteral("op"));
    QCOMPARE(full.upMbps, 20);
    QCOMPARE(full.downMbps, 0); // not an integral number
    QCOMPARE(full.reserved, QStringLiteral("1,2,3"));
    QCOMPARE(full.mtu, 1380);
    // Members the node record does not carry keep the defaults.
    QCOMPARE(full.dns, QString());
    QCOMPARE(full.pingMs, -1);
    QVERIFY(full.fromSubscription);

    const ServerProfile &noPort = model.servers().at(1);
    QVERIFY(kUuid.match(noPort.id).hasMatch());
    QCOMPARE(noPort.name, QStringLiteral("订阅节点"));
    QCOMPARE(noPort.protocol, QStringLiteral("wireguard"));
    QCOMPARE(noPort.port, 0);
    // The text "443" is not taken as a port, so port stays 0; the 443 in the endpoint is the
    // default for a host without one. The next node makes this visible, as its "8443" also ends up
    // as :443.
    QCOMPARE(noPort.endpoint, QStringLiteral("noport.example:443"));
    QCOMPARE(noPort.expireTime, qint64(-3));
    QCOMPARE(noPort.insecure, false);
    QCOMPARE(noPort.uuid, QString());

    const ServerProfile &textPort = model.servers().at(2);
    QCOMPARE(textPort.port, 0);
    QCOMPARE(textPort.endpoint, QStringLiteral("textport.example:443"));
    // Text is not accepted for the expiry in a delivery, though the stored file allows it, as
    // loadTolerance_data shows.
    QCOMPARE(textPort.expireTime, qint64(0));

    const ServerProfile &keyOnly = model.servers().at(3);
    // Without a host there is nothing to build an endpoint from; the private key alone makes the
    // node usable.
    QCOMPARE(keyOnly.endpoint, QString());
    QCOMPARE(keyOnly.privateKey, QStringLiteral("only-key"));

    // Nodes without a string id get a new one on every delivery; string ids are stable.
    const QString firstNumericId = noPort.id;
    QCOMPARE(model.importSubscription(compact(delivery)), 4);
    QCOMPARE(model.serverIdAt(0), QStringLiteral("full"));
    QVERIFY(model.serverIdAt(1) != firstNumericId);
    QVERIFY(kUuid.match(model.serverIdAt(1)).hasMatch());
}

// A numeric port must be a whole number from 1 to 65535, or the whole node is skipped. Text is
// treated otherwise: it counts as no port at all and the node stays, as in subscriptionNodeFields.
void TestCatalogueStorage::subscriptionPortRange_data()
{
    QTest::addColumn<QJsonValue>("port");
    QTest::addColumn<bool>("kept");
    QTest::newRow("1") << QJsonValue(1) << true;
    QTest::newRow("65535") << QJsonValue(65535) << true;
    QTest::newRow("0") << QJsonValue(0) << false;
    QTest::newRow("negative") << QJsonValue(-5) << false;
    QTest::newRow("65536") << QJsonValue(65536) << false;
    QTest::newRow("huge") << QJsonValue(1e12) << false;
    QTest::newRow("fraction") << QJsonValue(443.5) << false;
}

void TestCatalogueStorage::subscriptionPortRange()
{
    QFETCH(QJsonValue, port);
    QFETCH(bool, kept);
    ServerModel model;
    // ignoreMessage also fails the test if the warning does not come. The node's name holds a line
    // break, which the pattern expects as a space, so that one skipped node stays on one line of
    // the log.
    if (!kept)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(R"(^\[Catalogue\] node "东京 \| 01" skipped: port .* is outside 1-65535$)"));
    const QJsonArray delivery = {
        QJsonObject{{"id", "odd"}, {"name", "东京\n| 01"}, {"host", "h.example"}, {"port", port}},
        QJsonObject{{"id", "fine"}, {"host", "ok.example"}, {"port", 443}},
    };
    QCOMPARE(model.importSubscription(compact(delivery)), kept ? 2 : 1);
    // Looked up from the end, so it holds with one row or two: a skipped node must not take its
    // neighbour with it.
    QCOMPARE(model.serverIdAt(model.count() - 1), QStringLiteral("fine"));
    if (kept)
        QCOMPARE(model.servers().at(0).endpoint, QStringLiteral("h.example:%1").arg(port.toInt()));
}

void TestCatalogueStorage::subscriptionSkipsNonObjects()
{
    // None of these is a node: not even an empty WireGuard profile may come of them.
    ServerModel model;
    // Seven elements, of which the last alone counts. The nested array is not searched for nodes,
    // and {} is an object but has neither host nor key.
    const QByteArray delivery = R"([1, "node", null, true, [{"host":"inner.example"}], {}, {"host":"real.example"}])";
    QCOMPARE(model.importSubscription(QString::fromUtf8(delivery)), 1);
    QCOMPARE(model.count(), 1);
    QCOMPARE(model.servers().at(0).host, QStringLiteral("real.example"));
}

// The first row is the near miss: an object that holds a list of nodes is still no array.
void TestCatalogueStorage::subscriptionRefusesNonArrays_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("object") << R"({"nodes": []})";
    QTest::newRow("number") << "42";
    QTest::newRow("malformed") << R"([{"host": "x")";
    QTest::newRow("empty") << "";
}

// A refused delivery must leave everything alone, above all the service nodes already there; only
// a valid array may replace them. The file is compared with its bytes from before the call.
void TestCatalogueStorage::subscriptionRefusesNonArrays()
{
    QFETCH(QString, text);
    ServerModel model;
    QVERIFY(model.importConfigText(kConf, QStringLiteral("mine")));
    QCOMPARE(model.importSubscription(compact({QJsonObject{{"id", "s1"}, {"host", "keep.example"}}})), 1);
    const QByteArray before = [this] { QFile f(dataFile()); f.open(QIODevice::ReadOnly); return f.readAll(); }();

    QSignalSpy messages(&model, &ServerModel::message);
    QSignalSpy counts(&model, &ServerModel::countChanged);
    QCOMPARE(model.importSubscription(text), 0);
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("订阅数据格式错误"));
    QCOMPARE(counts.size(), 0);
    QCOMPARE(model.count(), 2);
    QCOMPARE(model.serverIdAt(1), QStringLiteral("s1"));

    QFile f(dataFile());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
}

void TestCatalogueStorage::clearSubscriptionServers()
{
    ServerModel model;
    QSignalSpy counts(&model, &ServerModel::countChanged);

    // Nothing to remove: still saves (the file appears) and announces the count.
    QVERIFY(!QFile::exists(dataFile()));
    model.clearSubscriptionServers();
    QCOMPARE(counts.size(), 1);
    QVERIFY(QFile::exists(dataFile()));
    QCOMPARE(storedArray().size(), 0);

    QVERIFY(model.importConfigText(kConf, QStringLiteral("a")));
    // With the profile imported next, the rows are a, x, y, b, and the service's are at 1 and 2.
    QCOMPARE(model.importSubscription(compact({QJsonObject{{"host", "x"}}, QJsonObject{{"host", "y"}}})), 2);
    QVERIFY(model.importConfigText(kConf, QStringLiteral("b")));
    counts.clear();
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);

    model.clearSubscriptionServers();
    QCOMPARE(counts.size(), 1);
    // The two service rows sit together: one removal covers both.
    QCOMPARE(removed.size(), 1);
    QCOMPARE(removed.at(0).at(1).toInt(), 1);
    QCOMPARE(removed.at(0).at(2).toInt(), 2);
    QCOMPARE(model.count(), 2);
    QCOMPARE(model.servers().at(0).name, QStringLiteral("a"));
    QCOMPARE(model.servers().at(1).name, QStringLiteral("b"));
    QCOMPARE(storedArray().size(), 2);
}

void TestCatalogueStorage::subscriptionRowsChangeInFewSignals_data()
{
    // Rows of the catalogue before a delivery: u the user's own, s the service's.
    QTest::addColumn<QString>("layout");
    QTest::addColumn<bool>("reset");
    QTest::newRow("no service rows") << "uu" << false;
    QTest::newRow("service rows at the end") << "uuss" << false;
    QTest::newRow("service rows first") << "sssu" << false;
    // Counting from 0, the service rows are at 1, 4, 5 and 7. No single range covers them without
    // taking user rows along, so one reset replaces what would be several removals.
    QTest::newRow("interleaved") << "usuussus" << true;
}

// However the rows are laid out, a delivery is at most one removal (or one
// reset when the service's rows are scattered) and one insertion, and a view
// that reads the model inside each signal sees consistent rows.
void TestCatalogueStorage::subscriptionRowsChangeInFewSignals()
{
    QFETCH(QString, layout);
    QFETCH(bool, reset);

    QJsonArray stored;
    QStringList userNames;
    // Names are the letter and the position: "uuss" gives u0, u1, s2 and s3. They are unique and
    // double as ids.
    for (qsizetype i = 0; i < layout.size(); ++i) {
        const bool service = layout.at(i) == QLatin1Char('s');
        const QString name = QStringLiteral("%1%2").arg(layout.at(i)).arg(i);
        stored.append(QJsonObject{{"id", name}, {"name", name}, {"host", "h.example"}, {"fromSubscription", service}});
        if (!service)
            userNames << name;
    }
    writeData(QJsonDocument(stored).toJson());
    ServerModel model;
    QCOMPARE(model.count(), layout.size());

    QStringList events;
    // Reads through data() as a view would, so the check also shows that the role answers
    // correctly while a signal is being handled.
    auto fromService = [&model](int first, int last) {
        for (int row = first; row <= last; ++row) {
            if (!model.data(model.index(row), ServerModel::FromSubscriptionRole).toBool())
                return false;
        }
        return true;
    };
    int rowsBefore = -1;
    // At this point the rows must still be there and belong to the service; the count is kept for
    // the check after the removal.
    connect(&model, &QAbstractItemModel::rowsAboutToBeRemoved, this, [&](const QModelIndex &, int first, int last) {
        events << QStringLiteral("remove %1-%2").arg(first).arg(last);
        rowsBefore = model.rowCount();
        QVERIFY(fromService(first, last));
    });
    // Here the rows must be gone already: removing 2-3 from four rows leaves 4 - (3 - 2 + 1) = 2.
    connect(&model, &QAbstractItemModel::rowsRemoved, this, [&](const QModelIndex &, int first, int last) {
        QCOMPARE(model.rowCount(), rowsBefore - (last - first + 1));
    });
    // By the time of the reset the list must hold the user's rows alone; the new nodes come in the
    // insertion that follows.
    connect(&model, &QAbstractItemModel::modelReset, this, [&] {
        events << QStringLiteral("reset");
        QCOMPARE(model.rowCount(), int(userNames.size()));
    });
    // A row count of last + 1 means that the new rows are at the end.
    connect(&model, &QAbstractItemModel::rowsInserted, this, [&](const QModelIndex &, int first, int last) {
        events << QStringLiteral("insert %1-%2").arg(first).arg(last);
        QCOMPARE(model.rowCount(), last + 1);
        QVERIFY(fromService(first, last));
    });
    QSignalSpy counts(&model, &ServerModel::countChanged);

    const QJsonArray delivery = {QJsonObject{{"id", "n1"}, {"host", "a.example"}},
                                 QJsonObject{{"id", "n2"}, {"host", "b.example"}}};
    QCOMPARE(model.importSubscription(compact(delivery)), 2);

    // The expected events are worked out from the layout: "sssu" has one user row and service rows
    // 0 to 2, so it gives "remove 0-2" and then "insert 1-2". With no service rows indexOf gives
    // -1 and the removal is left out.
    const int users = int(userNames.size());
    const int first = int(layout.indexOf(QLatin1Char('s')));
    const int last = int(layout.lastIndexOf(QLatin1Char('s')));
    QStringList want;
    if (reset)
        want << QStringLiteral("reset");
    else if (first >= 0)
        want << QStringLiteral("remove %1-%2").arg(first).arg(last);
    want << QStringLiteral("insert %1-%2").arg(users).arg(users + 1);
    QCOMPARE(events, want);
    QCOMPARE(counts.size(), 1);

    QStringList names;
    // The new nodes came without a name and would both show the placeholder, so they are listed by
    // id.
    for (const ServerProfile &p : model.servers())
        names << (p.fromSubscription ? p.id : p.name);
    QCOMPARE(names, userNames + QStringList({"n1", "n2"}));

    // Signing out takes the two new nodes away in one removal.
    events.clear();
    model.clearSubscriptionServers();
    QCOMPARE(events, QStringList{QStringLiteral("remove %1-%2").arg(users).arg(users + 1)});
    QCOMPARE(model.count(), users);
}

void TestCatalogueStorage::removeAndRename()
{
    ServerModel model;
    QVERIFY(model.importConfigText(kConf, QStringLiteral("a")));
    QVERIFY(model.importConfigText(kConf, QStringLiteral("b")));
    QCOMPARE(model.importSubscription(compact({QJsonObject{{"id", "s"}, {"name", "svc"}, {"host", "x"}}})), 1);

    QSignalSpy counts(&model, &ServerModel::countChanged);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    // The list has three rows, so 3 is the first index past the end.
    for (int bad : {-1, 3}) {
        QVERIFY(!model.removeAt(bad));
        QVERIFY(!model.renameAt(bad, QStringLiteral("x")));
    }
    // A name of blanks alone is refused, while the usable one further down is accepted and
    // trimmed.
    QVERIFY(!model.renameAt(0, QStringLiteral(" \t ")));
    QVERIFY(!model.renameAt(0, QString()));
    QCOMPARE(model.servers().at(0).name, QStringLiteral("a"));
    QCOMPARE(counts.size(), 0);
    QCOMPARE(changed.size(), 0);

    QVERIFY(model.renameAt(2, QStringLiteral("  我的节点  ")));
    QCOMPARE(model.servers().at(2).name, QStringLiteral("我的节点"));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 2);
    // Only the name role is announced, so a view need not refresh the rest, and a rename leaves
    // the row count alone.
    QCOMPARE(changed.at(0).at(2).value<QList<int>>(), QList<int>{ServerModel::NameRole});
    QCOMPARE(counts.size(), 0);
    QCOMPARE(storedArray().at(2)["name"].toString(), QStringLiteral("我的节点"));

    // Service nodes can be removed too; rows behind shift up.
    QVERIFY(model.removeAt(0));
    QCOMPARE(counts.size(), 1);
    QCOMPARE(model.count(), 2);
    QCOMPARE(model.servers().at(0).name, QStringLiteral("b"));
    // Row 1 is the service node now that "a" is gone.
    QVERIFY(model.removeAt(1));
    QCOMPARE(model.count(), 1);
    QCOMPARE(storedArray().size(), 1);
    QCOMPARE(storedArray().at(0)["name"].toString(), QStringLiteral("b"));
}

QTEST_GUILESS_MAIN(TestCatalogueStorage)
#include "tst_catalogue_storage.moc"
