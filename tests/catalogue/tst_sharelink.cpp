/*
 * Checks ShareLink::parse and ShareLink::parseText against literal expectations, without any
 * network or files. Helper functions build links from shared sample keys, the _data slots stream
 * them into Qt Test tables, and the slot of the matching name fetches one row at a time and
 * compares. A link that parses must yield a JSON node equal to the expected one in full; a refused
 * link must yield an empty node and an exact reason text. The reason strings are compared
 * literally, so rewording a message in the parser means changing it here as well.
 */
#include <QJsonDocument>
#include <QtTest>

#include "catalogue/sharelink.h"

// The share-link parser is one pure function: a table of good links with the
// node record each gives, a table of bad ones with the reason, and the pasted
// text around them (lines, base64 bodies, limits).
class TestShareLink : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds private slots by name and pairs a test with the slot called the same plus
    // "_data". Rename both together, or the QFETCH calls will have no table to read from.
    void goodLinks_data();
    void goodLinks();
    void badLinks_data();
    void badLinks();
    void pastedText_data();
    void pastedText();
    // Has no data slot, because its inputs are sized from the parser's own constants and built in
    // loops.
    void limits();
};

namespace {

const QString kUuid = QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b30811");
// Contains '+' and ends in '=', so it has to go through pct() before it is placed in a link.
const QString kPriv = QStringLiteral("yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=");
const QString kPub = QStringLiteral("xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=");
// 43 characters without padding. Apart from the missing '=' it is the same text as kKey32.
const QString kRealityKey = QStringLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");
// 24 base64 characters with two padding signs, which makes 16 bytes: five full groups of 3 and one
// byte over. It fits the 128-bit method and serves as the wrong size for the 256-bit one.
const QString kKey16 = QStringLiteral("AAECAwQFBgcICQoLDA0ODw==");
// 44 base64 characters with one padding sign, which makes 32 bytes.
const QString kKey32 = QStringLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");

// Base64 output is plain ASCII, so the Latin-1 conversion loses nothing. The default is the
// standard alphabet with padding; rows pass other options to get the URL-safe or unpadded forms.
QString base64(const QByteArray &bytes, QByteArray::Base64Options options = QByteArray::Base64Encoding)
{
    return QString::fromLatin1(bytes.toBase64(options));
}

// Takes raw bytes and does not check that they are JSON, so the bad rows can wrap "hello" or an
// array in an otherwise well-formed link.
QString vmess(const QByteArray &json, QByteArray::Base64Options options = QByteArray::Base64Encoding)
{
    return QStringLiteral("vmess://") + base64(json, options);
}

// Encodes everything but letters, digits and "-._~", so '+', '/', '=', ':' and '@' inside a key or
// password cannot be taken for link syntax.
QString pct(const QString &s)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(s));
}

// Turns an expected node written as JSON text into an object. Key order in the text does not
// matter, since QJsonObject keeps its keys sorted.
QJsonObject record(const char *json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    // Aborts the whole run on a typo in the table. Otherwise the row would carry an empty object
    // and fail later with a misleading difference.
    if (error.error != QJsonParseError::NoError)
        qFatal("bad expected record: %s", qPrintable(error.errorString()));
    return doc.object();
}

// Builds a link whose keys are well formed, so a row varies just the query, or the private key
// through the second argument. The three values go into one arg() call on purpose: encoding turns
// '+' into "%2B", and a chained second arg() would read that as the marker %2 and overwrite part
// of the key.
QString wg(const QString &query, const QString &priv = kPriv)
{
    return QStringLiteral("wireguard://%1@198.51.100.4:51820?publickey=%2&%3").arg(pct(priv), pct(kPub), query);
}

} // namespace

// Each row streams a link and then its complete expected node, in the order of the columns. A
// field that the parser adds or drops makes the row fail, so a missing key in a record is an
// expectation too.
void TestShareLink::goodLinks_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QJsonObject>("expected");

    // Kept as bytes so it can be spliced between the raw string pieces of the vmess JSON.
    const QByteArray uuid = kUuid.toLatin1();

    // Shows the normalising: port "443" becomes the number 443, "AES-128-GCM" and "Chrome" become
    // lower case, and "1" becomes true. The fields v, aid and type leave no trace in the node.
    QTest::newRow("vmess, every field, ws with early data, TLS")
        << vmess(R"({"v":"2","ps":"香港 01","add":"hk.example.com","port":"443","id":")" + uuid
                 + R"(","aid":"0","scy":"AES-128-GCM","net":"ws","type":"none","host":"cdn.example.com",
                 "path":"/ray?ed=2048","tls":"tls","sni":"sni.example.com","alpn":"h2,http/1.1","fp":"Chrome",
                 "allowInsecure":"1"})")
        << record(R"({"protocol":"vmess","name":"香港 01","host":"hk.example.com","port":443,
                  "uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","security":"aes-128-gcm","network":"ws",
                  "path":"/ray?ed=2048","hostHeader":"cdn.example.com","tls":"tls","serverName":"sni.example.com",
                  "alpn":"h2,http/1.1","fingerprint":"chrome","insecure":true})");
    // The port is a JSON number here, not a string. With scy absent the security is "auto", and
    // with ps absent the name is built as host:port.
    QTest::newRow("vmess, URL-safe base64 without padding, number port, no name")
        << vmess(R"({"add":"198.51.100.1","port":10086,"id":")" + uuid + R"(","net":"tcp"})",
                 QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        << record(R"({"protocol":"vmess","name":"198.51.100.1:10086","host":"198.51.100.1","port":10086,
                  "uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","security":"auto","network":"tcp"})");
    // For gRPC the vmess path field carries the service name, so it must come out as serviceName
    // and not as path. A tls value of "none" leaves no tls key.
    QTest::newRow("vmess, gRPC service name in path, IPv6 address")
        << vmess(R"({"ps":"g","add":"2001:db8::7","port":"443","id":")" + uuid
                 + R"(","net":"grpc","path":"grpcsvc","tls":"none"})")
        << record(R"({"protocol":"vmess","name":"g","host":"2001:db8::7","port":443,
                  "uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","security":"auto","network":"grpc",
                  "serviceName":"grpcsvc"})");
    QTest::newRow("vmess, h2 with host header")
        << vmess(R"({"ps":"h","add":"h2.example.com","port":"8443","id":")" + uuid
                 + R"(","net":"h2","host":"front.example.com","path":"/h2","tls":"tls"})")
        << record(R"({"protocol":"vmess","name":"h","host":"h2.example.com","port":8443,
                  "uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","security":"auto","network":"h2","path":"/h2",
                  "hostHeader":"front.example.com","tls":"tls"})");

    QTest::newRow("vless, REALITY and vision")
        << QStringLiteral("vless://%1@198.51.100.5:443?encryption=none&security=reality&sni=www.example.com"
                          "&fp=chrome&pbk=%2&sid=6ba85179e30d4fc2&spx=%2F&flow=xtls-rprx-vision&type=tcp"
                          "#JP%20Reality")
               .arg(kUuid, kRealityKey)
        << record(R"({"protocol":"vless","name":"JP Reality","host":"198.51.100.5","port":443,
                  "uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","network":"tcp","tls":"reality",
                  "realityPublicKey":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8","realityShortId":"6ba85179e30d4fc2",
                  "serverName":"www.example.com","fingerprint":"chrome","flow":"xtls-rprx-vision"})");
    // A single arg() replaces the lowest-numbered marker, %1, so escapes such as "%2F" and "%3D"
    // survive in the link. The path must be decoded once: "%2Fws%3Fed%3D2048" gives "/ws?ed=2048",
    // whose '?' does not start a new query.
    QTest::newRow("vless, ws with encoded early-data path, TLS, ALPN, insecure")
        << QStringLiteral("vless://%1@v.example.com:8443?security=tls&type=ws&path=%2Fws%3Fed%3D2048"
                          "&host=cdn.example.com&alpn=h2%2Chttp%2F1.1&allowInsecure=1&sni=v.example.com#%E6%97%A5%E6%9C%AC")
               .arg(kUuid)
        << record(R"({"protocol":"vless","name":"日本","host":"v.example.com","port":8443,
                  "uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","network":"ws","path":"/ws?ed=2048",
                  "hostHeader":"cdn.example.com","tls":"tls","serverName":"v.example.com","alpn":"h2,http/1.1",
                  "insecure":true})");
    // The brackets belong to the link syntax: they are dropped from the host but put back in the
    // generated name, where the port would otherwise run into the address.
    QTest::newRow("vless, gRPC on a bracketed IPv6 address")
        << QStringLiteral("vless://%1@[2001:db8::1]:2053?type=grpc&serviceName=svc&security=tls&mode=gun").arg(kUuid)
        << record(R"({"protocol":"vless","name":"[2001:db8::1]:2053","host":"2001:db8::1","port":2053,
                  "uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","network":"grpc","serviceName":"svc","tls":"tls"})");
    QTest::newRow("vless, httpupgrade without TLS")
        << QStringLiteral("vless://%1@198.51.100.6:80?type=httpupgrade&path=%2Fup&host=up.example.com#up").arg(kUuid)
        << record(R"({"protocol":"vless","name":"up","host":"198.51.100.6","port":80,
                  "uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","network":"httpupgrade","path":"/up",
                  "hostHeader":"up.example.com"})");

    // The password holds encoded '@', ':' and '/'. The link has to be split first and decoded
    // afterwards, or "p@ss:w/rd" would be cut at its own '@'.
    QTest::newRow("trojan, every field, encoded password")
        << QStringLiteral("trojan://p%40ss%3Aw%2Frd@trojan.example.com:8443?sni=sni.example.com&alpn=h2&fp=firefox"
                          "&type=ws&host=h.example.com&path=%2Ftj&allowInsecure=1#TW%20%E5%8F%B0%E5%8C%97")
        << record(R"({"protocol":"trojan","name":"TW 台北","host":"trojan.example.com","port":8443,
                  "password":"p@ss:w/rd","network":"ws","path":"/tj","hostHeader":"h.example.com","tls":"tls",
                  "serverName":"sni.example.com","alpn":"h2","fingerprint":"firefox","insecure":true})");
    // Trojan implies TLS and port 443, and both are written into the node even though the link
    // names neither.
    QTest::newRow("trojan, nothing but the password: TLS on port 443")
        << QStringLiteral("trojan://secret@t.example.com")
        << record(R"({"protocol":"trojan","name":"t.example.com:443","host":"t.example.com","port":443,
                  "password":"secret","tls":"tls"})");
    // Here "none" is recorded, unlike in the vmess row with tls "none", because for trojan a
    // missing value would mean TLS. Without TLS there is no server name to use, so peer is
    // dropped.
    QTest::newRow("trojan, TLS switched off by the link, peer as server name ignored")
        << QStringLiteral("trojan://secret@198.51.100.7:1443?security=none&peer=x.example.com#plain")
        << record(R"({"protocol":"trojan","name":"plain","host":"198.51.100.7","port":1443,"password":"secret",
                  "tls":"none"})");
    QTest::newRow("trojan, peer taken as server name")
        << QStringLiteral("trojan://secret@198.51.100.7:443?peer=x.example.com")
        << record(R"({"protocol":"trojan","name":"198.51.100.7:443","host":"198.51.100.7","port":443,
                  "password":"secret","tls":"tls","serverName":"x.example.com"})");

    // The "/?" before the fragment is an empty path and an empty query, and neither may disturb
    // the port or the name.
    QTest::newRow("ss, SIP002 with URL-safe base64 credentials")
        << QStringLiteral("ss://YWVzLTI1Ni1nY206cGFzcw@198.51.100.2:8388/?#SS%20one")
        << record(R"({"protocol":"shadowsocks","name":"SS one","host":"198.51.100.2","port":8388,
                  "method":"aes-256-gcm","password":"pass"})");
    QTest::newRow("ss, SIP002 padded base64")
        << QStringLiteral("ss://YWVzLTI1Ni1nY206cGFzcw==@ss.example.com:443#p")
        << record(R"({"protocol":"shadowsocks","name":"p","host":"ss.example.com","port":443,
                  "method":"aes-256-gcm","password":"pass"})");
    // The credentials are plain text here, method and key joined by a colon, so the parser has to
    // accept both this and the base64 form.
    QTest::newRow("ss, 2022 method with percent-encoded key")
        << QStringLiteral("ss://2022-blake3-aes-128-gcm:%1@198.51.100.2:443#2022").arg(pct(kKey16))
        << record(R"({"protocol":"shadowsocks","name":"2022","host":"198.51.100.2","port":443,
                  "method":"2022-blake3-aes-128-gcm","password":"AAECAwQFBgcICQoLDA0ODw=="})");
    // Both %1 markers take the same key. The colon between the two keys is encoded while the one
    // after the method is not, and the password must keep both keys with their colon.
    QTest::newRow("ss, 2022 method with server and user keys")
        << QStringLiteral("ss://2022-blake3-aes-256-gcm:%1%3A%1@198.51.100.2:443").arg(pct(kKey32))
        << record(R"({"protocol":"shadowsocks","name":"198.51.100.2:443","host":"198.51.100.2","port":443,
                  "method":"2022-blake3-aes-256-gcm",
                  "password":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="})");
    // The whole of method, password, host and port is encoded together. As the password "p@ss" has
    // its own '@', the host starts after the last '@', not the first.
    QTest::newRow("ss, the older whole-base64 form, '@' in the password")
        << QStringLiteral("ss://Y2hhY2hhMjAtaWV0Zi1wb2x5MTMwNTpwQHNzQDE5OC41MS4xMDAuMzo4Mzg5#Old")
        << record(R"({"protocol":"shadowsocks","name":"Old","host":"198.51.100.3","port":8389,
                  "method":"chacha20-ietf-poly1305","password":"p@ss"})");

    QTest::newRow("hysteria2, every field")
        << QStringLiteral("hysteria2://auth%3Apass@hy.example.com:8443/?sni=s.example.com&insecure=1&obfs=salamander"
                          "&obfs-password=ob%26fs&alpn=h3&upmbps=50&downmbps=200#HY")
        << record(R"({"protocol":"hysteria2","name":"HY","host":"hy.example.com","port":8443,"password":"auth:pass",
                  "serverName":"s.example.com","insecure":true,"obfs":"salamander","obfsPassword":"ob&fs",
                  "alpn":"h3","upMbps":50,"downMbps":200})");
    // The short scheme hy2 gives the same protocol value as hysteria2.
    QTest::newRow("hy2, no port means 443")
        << QStringLiteral("hy2://letmein@198.51.100.8/")
        << record(R"({"protocol":"hysteria2","name":"198.51.100.8:443","host":"198.51.100.8","port":443,
                  "password":"letmein"})");

    // The blank after the comma in the address list is removed, an address without a prefix stays
    // without one, and of the two DNS servers the first is kept.
    QTest::newRow("wireguard, every field, address without prefix")
        << wg(QStringLiteral("address=10.66.0.2%2C%20fd00%3A%3A2%2F128&allowedips=0.0.0.0/0,::/0&reserved=1,2,3"
                             "&mtu=1280&keepalive=15&dns=1.1.1.1,8.8.8.8#WG%20home"))
        << record(R"({"protocol":"wireguard","name":"WG home","host":"198.51.100.4","port":51820,
                  "privateKey":"yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=",
                  "publicKey":"xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=","address":"10.66.0.2,fd00::2/128",
                  "allowedIps":"0.0.0.0/0,::/0","reserved":"1,2,3","mtu":1280,"keepalive":15,"dns":"1.1.1.1"})");
    // The raw key is full of '/', so the authority cannot be ended at the first slash; the '@' has
    // to be found first. The base64 form of reserved is expected as the same decimal list that
    // "1,2,3" gives.
    QTest::newRow("wireguard, key with '/' unencoded, reserved in base64")
        << QStringLiteral("wireguard://%1@[2001:db8::4]:51820?public_key=%2&ip=10.0.0.9/32&reserved=AQID")
               .arg(QStringLiteral("+/+/+/+/+/+/+/+/+/+/+/+/+/+/+/+/+/+/+/+/+/A="), pct(kPub))
        << record(R"({"protocol":"wireguard","name":"[2001:db8::4]:51820","host":"2001:db8::4","port":51820,
                  "privateKey":"+/+/+/+/+/+/+/+/+/+/+/+/+/+/+/+/+/+/+/+/+/A=",
                  "publicKey":"xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=","address":"10.0.0.9/32",
                  "reserved":"1,2,3"})");

    // Text that looks like markup, SQL or a shell command is only ever data.
    QTest::newRow("injection-looking name and password kept as written")
        << QStringLiteral("trojan://%1@198.51.100.9:443#%2")
               .arg(pct(QStringLiteral("$(reboot);`id`")),
                    pct(QStringLiteral("<img src=http://198.51.100.9/x>'; DROP TABLE nodes;--")))
        << record(R"({"protocol":"trojan","name":"<img src=http://198.51.100.9/x>'; DROP TABLE nodes;--",
                  "host":"198.51.100.9","port":443,"password":"$(reboot);`id`","tls":"tls"})");
    // Each of the four characters %0A, %0D, %00 and %E2%80%A8 (a line separator) becomes one
    // space, so the start "a b  c " is 7 characters long. With 121 of the 200 x's that makes the
    // bound of 128.
    QTest::newRow("control characters in the name become spaces, length bounded")
        << QStringLiteral("trojan://s@198.51.100.9:443#a%0Ab%0D%00c%E2%80%A8") + QString(200, QLatin1Char('x'))
        << QJsonObject{{"protocol", "trojan"},
                       {"name", QStringLiteral("a b  c ") + QString(121, QLatin1Char('x'))},
                       {"host", "198.51.100.9"},
                       {"port", 443},
                       {"password", "s"},
                       {"tls", "tls"}};
    QTest::newRow("scheme in capitals, surrounding blanks")
        << QStringLiteral("  TROJAN://s@198.51.100.9:443  ")
        << record(R"({"protocol":"trojan","name":"198.51.100.9:443","host":"198.51.100.9","port":443,
                  "password":"s","tls":"tls"})");
}

// Compares compact JSON text instead of objects, so a failing row prints both nodes in readable
// form.
void TestShareLink::goodLinks()
{
    QFETCH(QString, link);
    QFETCH(QJsonObject, expected);
    // A starting value that the parser does not produce: if a good link is refused without a
    // reason, the failure message shows "untouched" instead of an empty text.
    QString reason = QStringLiteral("untouched");
    const QJsonObject node = ShareLink::parse(link, &reason);
    QVERIFY2(!node.isEmpty(), qPrintable(reason));
    QCOMPARE(QJsonDocument(node).toJson(QJsonDocument::Compact),
             QJsonDocument(expected).toJson(QJsonDocument::Compact));
}

void TestShareLink::badLinks_data()
{
    // Qt Test converts streamed char literals to QString, so they fit these columns beside real
    // QString values.
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("reason");

    const QByteArray uuid = kUuid.toLatin1();
    // User ID, host and port are valid and the text ends in '?', so rows append a query and the
    // expected reason has to come from that query.
    const QString vless = QStringLiteral("vless://%1@198.51.100.5:443?").arg(kUuid);

    QTest::newRow("vmess, not base64") << "vmess://not*base64!" << "base64 内容无效";
    // Each character is valid in one of the two alphabets, but '+' and '/' may not appear together
    // with '-' and '_'.
    QTest::newRow("vmess, mixed base64 alphabets") << "vmess://ab+c-d_e/" << "base64 内容无效";
    QTest::newRow("vmess, base64 of no JSON") << vmess("hello") << "节点信息不是有效的 JSON";
    QTest::newRow("vmess, JSON array") << vmess("[1,2]") << "节点信息不是有效的 JSON";
    QTest::newRow("vmess, no address")
        << vmess(R"({"port":"443","id":")" + uuid + R"("})") << "缺少服务器地址";
    QTest::newRow("vmess, address with a shell command")
        << vmess(R"({"add":"h.example.com;reboot","port":"443","id":")" + uuid + R"("})") << "服务器地址无效";
    // 0 and 65536 lie just outside the valid range of 1 to 65535. The others catch lenient number
    // parsing: "443abc" must not stop at 443, and "1e3" must not be read as 1000. The port is part
    // of the row name, so a failure shows which one it was.
    for (const char *port : {"0", "65536", "-1", "443abc", "", "1e3", "4.5"})
        QTest::newRow(qPrintable(QStringLiteral("vmess, port \"%1\"").arg(port)))
            << vmess(R"({"add":"h.example.com","port":")" + QByteArray(port) + R"(","id":")" + uuid + R"("})")
            << "端口无效";
    // A JSON number this time; plain truncation to an integer would turn 443.5 into the acceptable
    // port 443.
    QTest::newRow("vmess, port as a fraction")
        << vmess(R"({"add":"h.example.com","port":443.5,"id":")" + uuid + R"("})") << "端口无效";
    QTest::newRow("vmess, id not a UUID")
        << vmess(R"({"add":"h.example.com","port":"443","id":"nope"})") << "用户 ID 无效";
    QTest::newRow("vmess, legacy alterId")
        << vmess(R"({"add":"h.example.com","port":"443","aid":"64","id":")" + uuid + R"("})")
        << "不支持 alterId 不为 0 的 VMess";
    QTest::newRow("vmess, kcp")
        << vmess(R"({"add":"h.example.com","port":"443","net":"kcp","id":")" + uuid + R"("})") << "不支持的传输方式";
    QTest::newRow("vmess, HTTP header over TCP")
        << vmess(R"({"add":"h.example.com","port":"443","net":"tcp","type":"http","id":")" + uuid + R"("})")
        << "不支持的传输方式";
    QTest::newRow("vmess, odd TLS")
        << vmess(R"({"add":"h.example.com","port":"443","tls":"xtls","id":")" + uuid + R"("})") << "不支持的安全类型";
    QTest::newRow("vmess, unknown cipher")
        << vmess(R"({"add":"h.example.com","port":"443","scy":"rot13","id":")" + uuid + R"("})")
        << "加密方式不受支持";

    QTest::newRow("vless, no user id") << "vless://@198.51.100.5:443" << "用户 ID 无效";
    // Unlike trojan and hysteria2, vless has no default port, so leaving it out is an error.
    QTest::newRow("vless, no port") << QStringLiteral("vless://%1@198.51.100.5").arg(kUuid) << "端口无效";
    QTest::newRow("vless, empty port") << QStringLiteral("vless://%1@198.51.100.5:").arg(kUuid) << "端口无效";
    QTest::newRow("vless, port 99999") << QStringLiteral("vless://%1@198.51.100.5:99999").arg(kUuid) << "端口无效";
    QTest::newRow("vless, no host") << QStringLiteral("vless://%1@:443").arg(kUuid) << "缺少服务器地址";
    QTest::newRow("vless, host with a space") << QStringLiteral("vless://%1@exa mple.com:443").arg(kUuid)
                                              << "服务器地址无效";
    QTest::newRow("vless, host with quotes and a command")
        << QStringLiteral("vless://%1@h\"$(id)\":443").arg(kUuid) << "服务器地址无效";
    // Without brackets the final 443 could be a port or the last group of the address. The
    // expected reason blames the address, not the port.
    QTest::newRow("vless, IPv6 without brackets") << QStringLiteral("vless://%1@2001:db8::1:443").arg(kUuid)
                                                  << "服务器地址无效";
    QTest::newRow("vless, bracketed non-address") << QStringLiteral("vless://%1@[evil.example]:443").arg(kUuid)
                                                  << "服务器地址无效";
    QTest::newRow("vless, REALITY without a key") << vless + "security=reality&sni=a.example.com"
                                                  << "REALITY 参数无效";
    // The key is a good one, so the refusal can be traced to the short id, which is not
    // hexadecimal.
    QTest::newRow("vless, REALITY with a bad short id")
        << vless + QStringLiteral("security=reality&pbk=%1&sid=xyz").arg(kRealityKey) << "REALITY 参数无效";
    // This and the next row remove one condition each: first the plain TCP transport while TLS
    // stays on, then TLS while the transport stays at its default.
    QTest::newRow("vless, vision over ws") << vless + "security=tls&type=ws&flow=xtls-rprx-vision" << "不支持的 flow";
    QTest::newRow("vless, vision without TLS") << vless + "flow=xtls-rprx-vision" << "不支持的 flow";
    QTest::newRow("vless, old xtls flow") << vless + "security=tls&flow=xtls-rprx-direct" << "不支持的 flow";
    QTest::newRow("vless, encryption other than none") << vless + "encryption=aes-128-gcm" << "不支持的安全类型";
    QTest::newRow("vless, xtls security") << vless + "security=xtls" << "不支持的安全类型";
    QTest::newRow("vless, HTTP header over TCP") << vless + "type=tcp&headerType=http" << "不支持的传输方式";
    QTest::newRow("vless, xhttp") << vless + "type=xhttp" << "不支持的传输方式";

    QTest::newRow("trojan, no password") << "trojan://@198.51.100.7:443" << "缺少密码";
    QTest::newRow("trojan, no userinfo at all") << "trojan://198.51.100.7:443" << "缺少密码";
    // The REALITY key is valid, which shows that the combination with trojan is refused and not
    // the parameters.
    QTest::newRow("trojan, REALITY") << QStringLiteral("trojan://s@198.51.100.7:443?security=reality&pbk=%1")
                                            .arg(kRealityKey)
                                     << "不支持的安全类型";
    QTest::newRow("trojan, port 0") << "trojan://s@198.51.100.7:0" << "端口无效";

    // A plugin has to refuse the link; silently dropping it would import a node that does not
    // speak what the server expects.
    QTest::newRow("ss, plugin") << "ss://YWVzLTI1Ni1nY206cGFzcw@198.51.100.2:8388/?plugin=obfs-local%3Bobfs%3Dhttp#p"
                                << "不支持 Shadowsocks 插件";
    QTest::newRow("ss, plugin that runs a program")
        << "ss://YWVzLTI1Ni1nY206cGFzcw@198.51.100.2:8388?plugin=%2Fbin%2Fsh%3B-c%3Dreboot" << "不支持 Shadowsocks 插件";
    // Userinfo without a colon is tried as base64, hence this reason; the "rot13:pw" row has a
    // colon and gets as far as the method check.
    QTest::newRow("ss, userinfo not base64") << "ss://!!!@198.51.100.2:8388" << "base64 内容无效";
    QTest::newRow("ss, base64 userinfo without a colon")
        << QStringLiteral("ss://%1@198.51.100.2:8388").arg(base64("justonepart")) << "缺少密码";
    QTest::newRow("ss, unknown method") << "ss://rot13:pw@198.51.100.2:8388" << "加密方式不受支持";
    QTest::newRow("ss, no password") << "ss://aes-256-gcm:@198.51.100.2:8388" << "缺少密码";
    QTest::newRow("ss, 2022 key of the wrong size")
        << QStringLiteral("ss://2022-blake3-aes-256-gcm:%1@198.51.100.2:443").arg(pct(kKey16))
        << "Shadowsocks 2022 密钥无效";
    QTest::newRow("ss, 2022 key not base64") << "ss://2022-blake3-aes-128-gcm:password@198.51.100.2:443"
                                             << "Shadowsocks 2022 密钥无效";
    QTest::newRow("ss, old form not base64") << "ss://%%%%#x" << "base64 内容无效";
    QTest::newRow("ss, old form without a port")
        << QStringLiteral("ss://%1").arg(base64("aes-256-gcm:pw@198.51.100.2")) << "端口无效";
    QTest::newRow("ss, old form without credentials")
        << QStringLiteral("ss://%1").arg(base64("198.51.100.2:8388")) << "缺少密码";
    // The base64 is well formed and the decoded bytes have a colon, an '@' and a port in place, so
    // the check for valid UTF-8 is what has to catch it. It shares the reason used for broken
    // base64.
    QTest::newRow("ss, old form of invalid UTF-8") << QStringLiteral("ss://%1").arg(base64("\xff\xfe:\xff@h:1"))
                                                   << "base64 内容无效";

    QTest::newRow("hysteria2, no auth") << "hysteria2://198.51.100.8:443" << "缺少密码";
    // A port list is refused as a whole; the leading 443 must not be picked out of it.
    QTest::newRow("hysteria2, port hopping") << "hysteria2://pw@198.51.100.8:443,5000-6000/" << "端口无效";
    QTest::newRow("hysteria2, other obfuscation") << "hy2://pw@198.51.100.8:443?obfs=xor" << "不支持的混淆方式";
    QTest::newRow("hysteria2, salamander without a password") << "hy2://pw@198.51.100.8:443?obfs=salamander"
                                                              << "缺少混淆密码";
    QTest::newRow("hysteria2, bandwidth not a number") << "hy2://pw@198.51.100.8:443?upmbps=fast" << "带宽无效";
    QTest::newRow("hysteria2, bandwidth zero") << "hy2://pw@198.51.100.8:443?downmbps=0" << "带宽无效";
    // Ignoring the pin would leave insecure=1 standing alone, a node with no certificate check
    // where the link asked for one, so the link is refused.
    QTest::newRow("hysteria2, pinned certificate")
        << "hy2://pw@198.51.100.8:443?insecure=1&pinSHA256=deadbeef" << "不支持证书指纹校验 (pinSHA256)";

    QTest::newRow("wireguard, private key too short") << wg("address=10.0.0.2", "abc") << "WireGuard 密钥无效";
    QTest::newRow("wireguard, no public key")
        << QStringLiteral("wireguard://%1@198.51.100.4:51820?address=10.0.0.2").arg(pct(kPriv)) << "WireGuard 密钥无效";
    // The preshared key is a well-formed key, so the refusal is about its presence and not its
    // content.
    QTest::newRow("wireguard, preshared key") << wg("address=10.0.0.2&presharedkey=" + pct(kPub)) << "不支持预共享密钥";
    QTest::newRow("wireguard, no address") << wg("mtu=1280") << "WireGuard 接口地址无效";
    QTest::newRow("wireguard, address out of range") << wg("address=10.0.0.300/32") << "WireGuard 接口地址无效";
    QTest::newRow("wireguard, prefix too long") << wg("address=10.0.0.2/33") << "WireGuard 接口地址无效";
    QTest::newRow("wireguard, address with a command") << wg("address=10.0.0.2;reboot") << "WireGuard 接口地址无效";
    // The "%3B" decodes to ';', so the list has to be checked after decoding.
    QTest::newRow("wireguard, allowed IPs with junk") << wg("address=10.0.0.2&allowedips=0.0.0.0/0%3Bx")
                                                      << "AllowedIPs 无效";
    // Reserved needs exactly three numbers, and the next row shows that each must fit in a byte:
    // 256 is one too many.
    QTest::newRow("wireguard, two reserved bytes") << wg("address=10.0.0.2&reserved=1,2") << "reserved 无效";
    QTest::newRow("wireguard, reserved byte too big") << wg("address=10.0.0.2&reserved=1,2,256") << "reserved 无效";
    // 70000 and 100 lie outside the accepted range, while 1280 passes in the good table. The exact
    // limits are not pinned down here.
    QTest::newRow("wireguard, MTU too big") << wg("address=10.0.0.2&mtu=70000") << "MTU 无效";
    QTest::newRow("wireguard, MTU too small") << wg("address=10.0.0.2&mtu=100") << "MTU 无效";
    QTest::newRow("wireguard, keepalive not a number") << wg("address=10.0.0.2&keepalive=abc") << "keepalive 无效";
    QTest::newRow("wireguard, no port")
        << QStringLiteral("wireguard://%1@198.51.100.4?publickey=%2&address=10.0.0.2").arg(pct(kPriv), pct(kPub))
        << "端口无效";

    // A web address gets its own reason, telling the user to paste the contents, while other
    // unknown schemes share the general one.
    QTest::newRow("subscription address") << "https://sub.example.com/api/v1/client/subscribe?token=x"
                                          << "订阅地址不会被下载，请粘贴订阅内容";
    QTest::newRow("script URL") << "javascript:alert(1)" << "无法识别的链接";
    QTest::newRow("file URL") << "file:///etc/passwd" << "无法识别的链接";
    QTest::newRow("other client's scheme") << "tuic://u:p@198.51.100.1:443" << "无法识别的链接";
    QTest::newRow("plain words") << "hello there" << "无法识别的链接";
    // The good table cuts a name of some 200 characters, but a link of over 20000 is refused
    // outright instead of being shortened.
    QTest::newRow("link too long") << QStringLiteral("trojan://s@198.51.100.9:443#") + QString(20000, QLatin1Char('x'))
                                   << "链接过长";
}

void TestShareLink::badLinks()
{
    QFETCH(QString, link);
    QFETCH(QString, reason);
    QString got;
    const QJsonObject node = ShareLink::parse(link, &got);
    // On failure the message is the node that was wrongly accepted, which shows how the parser
    // understood the link.
    QVERIFY2(node.isEmpty(), QJsonDocument(node).toJson(QJsonDocument::Compact).constData());
    QCOMPARE(got, reason);
}

void TestShareLink::pastedText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("names");  // of the nodes, in order
    QTest::addColumn<QStringList>("failures"); // "line: reason"

    const QString good1 = QStringLiteral("trojan://a@198.51.100.1:443#one");
    const QString bad = QStringLiteral("vless://nope@198.51.100.2:443#two");
    const QString good2 = QStringLiteral("ss://YWVzLTI1Ni1nY206cGFzcw@198.51.100.3:8388#three");
    // Mixes CRLF, LF, an empty line and blanks around a link, so one text covers the ways lines
    // may be separated.
    const QString lines = good1 + "\r\n\r\n  " + bad + "  \n" + good2 + "\n";
    const QStringList names = {"one", "three"};
    // The bad link stands on the third physical line, yet 2 is expected: empty lines are not
    // counted. The base64 rows reuse this value, so their numbers refer to the decoded text.
    const QStringList oneBad = {"2: 用户 ID 无效"};

    QTest::newRow("links one a line, blank lines and CRLF") << lines << names << oneBad;
    QTest::newRow("base64 body") << base64(lines.toUtf8()) << names << oneBad;
    // A line break goes in after every 76 characters. The pieces have to be joined before
    // decoding, or each would be reported as an unrecognised link.
    QTest::newRow("base64 body wrapped at 76 columns, no padding")
        << base64(lines.toUtf8(), QByteArray::OmitTrailingEquals).replace(QRegularExpression("(.{76})"), "\\1\n")
        << names << oneBad;
    // The text before ">>>?" is 153 bytes, a multiple of 3, so ">>>" fills one base64 group whose
    // last character has the value 62: '-' here, '+' in the standard alphabet. Changing the sample
    // links can shift this and leave the row without that character.
    QTest::newRow("URL-safe base64 body")
        << base64((lines + "trojan://b@198.51.100.4:443#>>>?").toUtf8(), QByteArray::Base64UrlEncoding)
        << QStringList{"one", "three", ">>>?"} << oneBad;
    // The mark sits directly before the scheme, so it has to be removed for "trojan" to be
    // recognised.
    QTest::newRow("byte order mark") << QChar(0xfeff) + good1 << QStringList{"one"} << QStringList{};
    // Blank input is not an error: neither a node nor a failure is expected.
    QTest::newRow("empty") << "  \n\t " << QStringList{} << QStringList{};
    QTest::newRow("neither links nor base64") << "just some words" << QStringList{} << QStringList{"1: 无法识别的链接"};
    QTest::newRow("base64 of something else") << base64("no links in here") << QStringList{}
                                              << QStringList{"1: 无法识别的链接"};
    QTest::newRow("base64 of invalid UTF-8") << base64("\xff\xfe vless://") << QStringList{}
                                             << QStringList{"1: 无法识别的链接"};
    QTest::newRow("every link bad, each reported")
        << "ss://x\nhttps://sub.example.com/s\nfoo" << QStringList{}
        << QStringList{"1: base64 内容无效", "2: 订阅地址不会被下载，请粘贴订阅内容", "3: 无法识别的链接"};
}

// Reduces a batch to names and "line: reason" strings, so order, count and line numbers are
// checked in two list comparisons. Node contents are left to the single-link tables.
void TestShareLink::pastedText()
{
    QFETCH(QString, text);
    QFETCH(QStringList, names);
    QFETCH(QStringList, failures);
    const ShareLink::Batch batch = ShareLink::parseText(text);
    QStringList gotNames;
    for (const QJsonObject &n : batch.nodes)
        gotNames << n.value("name").toString();
    QStringList gotFailures;
    for (const ShareLink::Failure &f : batch.failures)
        gotFailures << QStringLiteral("%1: %2").arg(f.line).arg(f.reason);
    QCOMPARE(gotNames, names);
    QCOMPARE(gotFailures, failures);
}

void TestShareLink::limits()
{
    // More links than one paste may hold: the first ones are read, then one failure says why.
    QString many;
    // The ports differ only to make the links distinct. The highest one is 1004 + kMaxLinks, so
    // raising the limit above 64531 would produce invalid ports. The text, 29 characters a line at
    // four-digit ports, must also stay within kMaxTextLength, or the length limit would answer
    // first.
    for (int i = 0; i < ShareLink::kMaxLinks + 5; ++i)
        many += QStringLiteral("trojan://p@198.51.100.1:%1\n").arg(1000 + i);
    ShareLink::Batch batch = ShareLink::parseText(many);
    QCOMPARE(batch.nodes.size(), ShareLink::kMaxLinks);
    QCOMPARE(batch.failures.size(), 1);
    // With no blank lines in the text, this is the first link over the limit. The four after it
    // add no failures of their own.
    QCOMPARE(batch.failures.first().line, ShareLink::kMaxLinks + 1);
    QCOMPARE(batch.failures.first().reason, QStringLiteral("内容过大"));

    // One character over the limit, made of letters that are valid base64, and refused with the
    // same reason as too many links.
    batch = ShareLink::parseText(QString(ShareLink::kMaxTextLength + 1, QLatin1Char('A')));
    QCOMPARE(batch.nodes.size(), 0);
    QCOMPARE(batch.failures.size(), 1);
    QCOMPARE(batch.failures.first().reason, QStringLiteral("内容过大"));
}

// Runs the tests without an application object, so the parser must not come to depend on one. The
// moc include below is needed because the Q_OBJECT class is defined in a source file and not in a
// header.
QTEST_APPLESS_MAIN(TestShareLink)
#include "tst_sharelink.moc"
