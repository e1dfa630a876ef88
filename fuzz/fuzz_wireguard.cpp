// WireGuard configuration text and endpoint hosts: the usable flag agrees
// with the keys found, every field is one trimmed line taken from the text,
// and the endpoint's host is a piece of the endpoint.

#include "catalogue/servermodel.h"
#include "fuzztarget.h"

#include <cstddef>
#include <cstdint>

namespace {

// Parses the input as a WireGuard configuration and checks the profile against the text, then
// parses it again to compare. Host extraction is tested by three rules: an endpoint without a
// colon is its own host, a bracketed one gives the text inside the brackets, and otherwise the
// host ends at the last colon. Brackets are tried before the last colon, since "[::1]:51820" must
// give "::1" and not "[::1]".
void checkHost(const QString &endpoint)
{
    const QString host = ServerModel::hostFromEndpoint(endpoint);
    if (!endpoint.contains(QLatin1Char(':'))) {
        FUZZ_CHECK(host == endpoint, "no colon, yet the host differs");
        return;
    }
    if (endpoint.startsWith(QLatin1Char('['))) {
        FUZZ_CHECK(endpoint.mid(1).startsWith(host) && !host.contains(QLatin1Char(']')),
                   "bracketed host is not the text inside the brackets");
        return;
    }
    FUZZ_CHECK(endpoint.startsWith(host) && endpoint.at(host.size()) == QLatin1Char(':')
                   && !endpoint.mid(host.size() + 1).contains(QLatin1Char(':')),
               "host is not the text before the last colon");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    bool usable = false;
    const ServerProfile p = ServerModel::parseProfile(text, QString(), &usable);

    // Only these three fields decide; a configuration without an endpoint or DNS entry still
    // counts as usable.
    FUZZ_CHECK(usable == (!p.privateKey.isEmpty() && !p.publicKey.isEmpty() && !p.address.isEmpty()),
               "usable flag disagrees with the keys found");
    if (usable)
        FUZZ_CHECK(text.contains(QLatin1String("Interface")) && text.contains(QLatin1String("Peer")),
                   "usable without both sections");
    // Fields the text does not set may be empty and pass these checks, since every string contains
    // the empty one.
    for (const QString &field : {p.privateKey, p.publicKey, p.address, p.endpoint, p.allowedIps, p.dns}) {
        FUZZ_CHECK(field == field.trimmed() && !field.contains(QLatin1Char('\n')), "field is not one trimmed line");
        // The parser may cut a value out but not rewrite it: an address list has to keep its inner
        // spacing.
        FUZZ_CHECK(text.contains(field), "field is not taken from the text");
    }
    // "a, b" has to come out as "a".
    FUZZ_CHECK(!p.dns.contains(QLatin1Char(',')), "DNS keeps more than the first entry");
    // The empty name passed to the first parse must be replaced by the default one.
    FUZZ_CHECK(p.name == QStringLiteral("未命名节点") && p.protocol == QLatin1String("wireguard")
                   && !p.fromSubscription && p.pingMs == -1,
               "defaults of a parsed profile changed");

    // Parsing is a pure function of the text.
    bool again = false;
    // The name is given this time and must be used as it stands. The id is the one field that has
    // to differ, so it cannot be derived from the text alone.
    const ServerProfile q = ServerModel::parseProfile(text, QStringLiteral("n"), &again);
    FUZZ_CHECK(again == usable && q.privateKey == p.privateKey && q.publicKey == p.publicKey
                   && q.address == p.address && q.endpoint == p.endpoint && q.keepalive == p.keepalive
                   && q.mtu == p.mtu && q.dns == p.dns && q.allowedIps == p.allowedIps
                   && q.name == QLatin1String("n") && q.id != p.id,
               "a second parse differs");

    checkHost(p.endpoint);
    // The raw text brings line breaks, stray brackets and repeated colons that a parsed endpoint
    // may never contain.
    checkHost(text);
    return 0;
}
