/*
 * Feeds tables of text to two static ServerModel functions and compares the results field by
 * field; no model object or file is involved. parseProfile is run on whole WireGuard
 * configurations and returns a profile together with an optional flag for usability, which is
 * checked apart from the fields, since a profile comes back even when the flag is false.
 * hostFromEndpoint is run on single endpoint strings. For each table, the _data function adds the
 * columns and the test of the same name fetches them by name, so the two must agree.
 */
#include <QRegularExpression>
#include <QtTest>

#include "catalogue/servermodel.h"

// The WireGuard text parser and the endpoint splitter are pure functions: one table each.
class TestCatalogueParsing : public QObject
{
    Q_OBJECT

private slots:
    void parseProfile_data();
    void parseProfile();
    void parseProfileGivesFreshIds();
    void parseProfileReadsInterfaceMtu();
    void hostFromEndpoint_data();
    void hostFromEndpoint();
};

namespace {

// Both values end in an equals sign, the character that also separates key from value, so the rows
// using them check that the line is split at its first one.
const QString kPriv = QStringLiteral("yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=");
const QString kPub = QStringLiteral("xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=");

QString config(const QString &body, bool crlf = false)
{
    QString t = body;
    if (crlf)
        t.replace(QLatin1String("\n"), QLatin1String("\r\n"));
    return t;
}

const QString kFull = QStringLiteral(
    "[Interface]\n"
    "PrivateKey = %1\n"
    "Address = 10.8.0.2/32, fd00::2/128\n"
    "DNS = 1.1.1.1, 8.8.8.8\n"
    "ListenPort = 51820\n"
    "MTU = 1420\n"
    "\n"
    "[Peer]\n"
    "PublicKey = %2\n"
    "PresharedKey = aaaa=\n"
    "Endpoint = vpn.example.net:51820\n"
    "AllowedIPs = 0.0.0.0/0, ::/0\n"
    "PersistentKeepalive = 15\n").arg(kPriv, kPub);

} // namespace

void TestCatalogueParsing::parseProfile_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("proposed");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("privateKey");
    QTest::addColumn<QString>("publicKey");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("dns");
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("allowedIps");
    QTest::addColumn<int>("keepalive");

    const QString v4 = QStringLiteral("10.8.0.2/32, fd00::2/128");
    const QString ep = QStringLiteral("vpn.example.net:51820");
    const QString all = QStringLiteral("0.0.0.0/0, ::/0");
    const QString unnamed = QStringLiteral("未命名节点");

    QTest::newRow("full config, every address, first resolver, whole AllowedIPs")
        << kFull << "office" << true << "office" << kPriv << kPub << v4 << "1.1.1.1" << ep << all << 15;
    QTest::newRow("windows line ends parse the same")
        << config(kFull, true) << "office" << true << "office" << kPriv << kPub << v4 << "1.1.1.1" << ep << all << 15;
    QTest::newRow("empty text")
        << "" << "" << false << unnamed << "" << "" << "" << "" << "" << "" << 25;
    QTest::newRow("proposed name kept untrimmed")
        << kFull << "  spaced " << true << "  spaced " << kPriv << kPub << v4 << "1.1.1.1" << ep << all << 15;

    // From here kPriv and kPub go in through %1 and %2. The flag needs a private key, a public key
    // and an address, each from its right section. Losing one makes the profile unusable, though
    // the fields that were read are still returned, as the next row shows with kPub.
    QTest::newRow("lower-case keys are ignored")
        << QStringLiteral("[Interface]\nprivatekey = %1\naddress = 10.0.0.2/32\n[Peer]\npublickey = %2\n").arg(kPriv, kPub)
        << "" << false << unnamed << "" << "" << "" << "" << "" << "" << 25;
    QTest::newRow("lower-case section is ignored")
        << QStringLiteral("[interface]\nPrivateKey = %1\nAddress = 10.0.0.2/32\n[Peer]\nPublicKey = %2\n").arg(kPriv, kPub)
        << "" << false << unnamed << "" << kPub << "" << "" << "" << "" << 25;
    QTest::newRow("public key in the interface section does not count")
        << QStringLiteral("[Interface]\nPrivateKey = %1\nPublicKey = %2\nAddress = 10.0.0.2/32\n[Peer]\nEndpoint = 1.2.3.4:5\n").arg(kPriv, kPub)
        << "" << false << unnamed << kPriv << "" << "10.0.0.2/32" << "" << "1.2.3.4:5" << "" << 25;
    QTest::newRow("endpoint is not needed, keepalive defaults to 25")
        << QStringLiteral("[Interface]\nPrivateKey=%1\nAddress=10.0.0.2/32\n[Peer]\nPublicKey=%2\n").arg(kPriv, kPub)
        << "" << true << unnamed << kPriv << kPub << "10.0.0.2/32" << "" << "" << "" << 25;
    QTest::newRow("lines before the first section and comments are ignored, trailing comment kept")
        << QStringLiteral("PrivateKey = stray\n# a comment\n[Interface]\n; another\nPrivateKey = %1\n"
                          "Address = 10.0.0.2/32 # home\n[Peer]\nPublicKey = %2\n").arg(kPriv, kPub)
        << "" << true << unnamed << kPriv << kPub << "10.0.0.2/32 # home" << "" << "" << "" << 25;
    QTest::newRow("non-numeric keepalive reads as 0")
        << QStringLiteral("[Interface]\nPrivateKey = %1\nAddress = a\n[Peer]\nPublicKey = %2\nPersistentKeepalive = off\n").arg(kPriv, kPub)
        << "" << true << unnamed << kPriv << kPub << "a" << "" << "" << "" << 0;
    QTest::newRow("last occurrence wins across repeated peers")
        << QStringLiteral("[Interface]\nPrivateKey = %1\nAddress = a\n[Peer]\nPublicKey = first\nEndpoint = one:1\n"
                          "AllowedIPs = 10.0.0.0/8\n[Peer]\nPublicKey = %2\nEndpoint = two:2\n").arg(kPriv, kPub)
        << "" << true << unnamed << kPriv << kPub << "a" << "" << "two:2" << "10.0.0.0/8" << 25;
    // Without its closing bracket "[Peer" does not start a section, so PublicKey is still read
    // under [Interface], where it does not count, and the flag turns false.
    QTest::newRow("unclosed header is ignored and the section stays")
        << QStringLiteral("[Interface]\nPrivateKey = %1\nAddress = a\n[Peer\nPublicKey = %2\n").arg(kPriv, kPub)
        << "" << false << unnamed << kPriv << "" << "a" << "" << "" << "" << 25;
    QTest::newRow("blanks inside brackets and around lines")
        << QStringLiteral("  [ Interface ]  \n\tPrivateKey\t=\t%1\t\n Address = a \n[ Peer ]\n PublicKey = %2 \n").arg(kPriv, kPub)
        << "" << true << unnamed << kPriv << kPub << "a" << "" << "" << "" << 25;
    // "PublicKey = ==" gives "==": the line is cut once and the rest kept as it is. The flag looks
    // at presence, not at the form of a key.
    QTest::newRow("value split at the first equals sign only")
        << QStringLiteral("[Interface]\nPrivateKey = abc==\nAddress = x=y\n[Peer]\nPublicKey = ==\n")
        << "" << true << unnamed << "abc==" << "==" << "x=y" << "" << "" << "" << 25;
}

void TestCatalogueParsing::parseProfileReadsInterfaceMtu()
{
    QCOMPARE(ServerModel::parseProfile(kFull, QString()).mtu, 1420);
    // An MTU that is absent reads as 0, and so does text that is no number. The line for the
    // second case is put in before [Peer] so that it falls in the interface section; bare is
    // copied first because replace() changes its string.
    const QString bare = QStringLiteral("[Interface]\nPrivateKey = %1\nAddress = a\n[Peer]\nPublicKey = %2\n").arg(kPriv, kPub);
    QCOMPARE(ServerModel::parseProfile(bare, QString()).mtu, 0);
    QCOMPARE(ServerModel::parseProfile(QString(bare).replace("[Peer]", "MTU = auto\n[Peer]"), QString()).mtu, 0);
    // MTU belongs to the interface; a peer line of that name is not it.
    QCOMPARE(ServerModel::parseProfile(bare + QStringLiteral("MTU = 1280\n"), QString()).mtu, 0);
}

void TestCatalogueParsing::parseProfile()
{
    QFETCH(QString, text);
    QFETCH(QString, proposed);

    // Start from the opposite answer so a parser that never writes the flag fails.
    QFETCH(bool, ok);
    bool usable = !ok;
    const ServerProfile p = ServerModel::parseProfile(text, proposed, &usable);
    QCOMPARE(usable, ok);

    QTEST(p.name, "name");
    QTEST(p.privateKey, "privateKey");
    QTEST(p.publicKey, "publicKey");
    QTEST(p.address, "address");
    QTEST(p.dns, "dns");
    QTEST(p.endpoint, "endpoint");
    QTEST(p.allowedIps, "allowedIps");
    QTEST(p.keepalive, "keepalive");

    // Fields the parser never feeds keep the record's defaults.
    static const QRegularExpression uuid(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    QVERIFY2(uuid.match(p.id).hasMatch(), qUtf8Printable(p.id));
    QCOMPARE(p.protocol, QStringLiteral("wireguard"));
    QCOMPARE(p.port, 0);
    QCOMPARE(p.pingMs, -1);
    QCOMPARE(p.expireTime, qint64(0));
    QVERIFY(!p.insecure);
    QVERIFY(!p.fromSubscription);
    QVERIFY(p.host.isEmpty());
    QVERIFY(p.remark.isEmpty());

    // The flag is optional and the profile comes back either way.
    const ServerProfile again = ServerModel::parseProfile(text, proposed);
    QCOMPARE(again.privateKey, p.privateKey);
}

// Parsing the same text twice must give two ids, or importing a configuration again would leave
// two profiles that can't be told apart by id.
void TestCatalogueParsing::parseProfileGivesFreshIds()
{
    const ServerProfile a = ServerModel::parseProfile(kFull, QString());
    const ServerProfile b = ServerModel::parseProfile(kFull, QString());
    QVERIFY(!a.id.isEmpty());
    QVERIFY(a.id != b.id);
}

// The cut is made at the last colon unless the text opens with a bracket. So "2001:db8::1" becomes
// "2001:db8:", whereas in brackets the address is taken whole, up to the closing bracket, or to
// the end of the text if there is none.
void TestCatalogueParsing::hostFromEndpoint_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("host");

    QTest::newRow("host and port") << "vpn.example.net:51820" << "vpn.example.net";
    QTest::newRow("ipv4 and port") << "203.0.113.7:443" << "203.0.113.7";
    QTest::newRow("bracketed ipv6 and port") << "[2001:db8::1]:51820" << "2001:db8::1";
    QTest::newRow("bracketed ipv6 without port") << "[fe80::1]" << "fe80::1";
    QTest::newRow("unclosed bracket") << "[2001:db8::1" << "2001:db8::1";
    QTest::newRow("bare ipv6 loses its last group") << "2001:db8::1" << "2001:db8:";
    QTest::newRow("no colon") << "vpn.example.net" << "vpn.example.net";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("trailing colon") << "host:" << "host";
}

void TestCatalogueParsing::hostFromEndpoint()
{
    QFETCH(QString, endpoint);
    QTEST(ServerModel::hostFromEndpoint(endpoint), "host");
}

QTEST_GUILESS_MAIN(TestCatalogueParsing)
#include "tst_catalogue_parsing.moc"
