/*
 * Edits the core's inbounds and route rules for a proxy that listens on all IPv4 addresses.
 * apply() first collects the tags of such inbounds, adding the sign-in on the way, then builds one
 * reject rule from those tags and the machine's own addresses. The caller passes the addresses in
 * through the options, so apply() itself never looks at the network interfaces.
 */
#include "backends/lansharing.h"

#include <QHostAddress>
#include <QJsonObject>
#include <QNetworkInterface>

namespace {

const QStringList kLoopback = {QStringLiteral("127.0.0.0/8"), QStringLiteral("::1/128")};

QString hostRange(const QString &address)
{
    QHostAddress parsed;
    if (!parsed.setAddress(address))
        return {};
    parsed.setScopeId(QString());
    const bool v6 = parsed.protocol() == QAbstractSocket::IPv6Protocol;
    return parsed.toString() + (v6 ? QStringLiteral("/128") : QStringLiteral("/32"));
}

} // namespace

namespace LanSharing {

QStringList currentLocalAddresses()
{
    QStringList out;
    const QList<QHostAddress> all = QNetworkInterface::allAddresses();
    for (QHostAddress address : all) {
        if (address.isLoopback())
            continue;
        // Without the scope, one link-local address found on two interfaces is the same text and
        // is listed once.
        address.setScopeId(QString());
        const QString text = address.toString();
        if (!out.contains(text))
            out.append(text);
    }
    out.sort();
    return out;
}

void apply(QJsonArray &inbounds, QJsonArray &rules, const Options &options)
{
    QJsonArray shared;
    for (qsizetype i = 0; i < inbounds.size(); ++i) {
        QJsonObject inbound = inbounds.at(i).toObject();
        if (inbound.value(QLatin1String("type")) != QLatin1String("mixed")
            || inbound.value(QLatin1String("listen")) != QLatin1String("0.0.0.0"))
            continue;
        shared.append(inbound.value(QLatin1String("tag")));
        if (!options.user.isEmpty()) {
            inbound.insert(QStringLiteral("users"),
                           QJsonArray{QJsonObject{{QStringLiteral("username"), options.user},
                                                  {QStringLiteral("password"), options.password}}});
            // toObject() gave a copy, so the sign-in must be written back.
            inbounds[i] = inbound;
        }
    }
    if (shared.isEmpty())
        return;

    // Who counts as this machine: loopback and its own addresses. A program
    // here may reach them through the proxy; a neighbour may not.
    QStringList local = kLoopback;
    for (const QString &address : options.localAddresses) {
        const QString range = hostRange(address);
        if (!range.isEmpty() && !local.contains(range))
            local.append(range);
    }
    QStringList targets = local;
    // 0.0.0.0 and :: reach this machine when dialled.
    targets << QStringLiteral("0.0.0.0/32") << QStringLiteral("::/128");
    // Added as a destination only; it does not join the sources that count as this machine.
    if (options.systemTunnel)
        targets << QStringLiteral("10.0.0.2/32");

    const QJsonObject guard{
        {QStringLiteral("type"), QStringLiteral("logical")},
        {QStringLiteral("mode"), QStringLiteral("and")},
        {QStringLiteral("rules"),
         QJsonArray{
             QJsonObject{{QStringLiteral("inbound"), shared}},
             QJsonObject{{QStringLiteral("source_ip_cidr"), QJsonArray::fromStringList(local)},
                         {QStringLiteral("invert"), true}},
             QJsonObject{{QStringLiteral("ip_cidr"), QJsonArray::fromStringList(targets)},
                         {QStringLiteral("domain"), QJsonArray{QStringLiteral("localhost")}},
                         {QStringLiteral("domain_suffix"), QJsonArray{QStringLiteral(".localhost")}}},
         }},
        {QStringLiteral("action"), QStringLiteral("reject")},
    };
    // Rules are tried in order, so an earlier routing rule could accept the connection before the
    // guard saw it.
    QJsonArray guarded{guard};
    for (const QJsonValue &rule : std::as_const(rules))
        guarded.append(rule);
    rules = guarded;
}

} // namespace LanSharing
