#pragma once

#include "backends/singboxbackend.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// The node half of the core document: the proxy outbound (or the WireGuard
// endpoint) with its transport and TLS objects, and the node faults that are
// refused before the core ever sees them.
class ProxyOutbound
{
public:
    using Node = SingBoxBackend::NodeConfig;

    // The outbound tagged "proxy" for every protocol but WireGuard.
    static QJsonObject outbound(const Node &node);
    // The WireGuard endpoint tagged "proxy".
    static QJsonObject wireGuardEndpoint(const Node &node);

    // The "transport" object from node.network; empty for plain TCP and for
    // protocols that have none.
    static QJsonObject transport(const Node &node);
    // The "tls" object the protocol needs; empty when it runs without TLS.
    static QJsonObject tls(const Node &node);

    // What is wrong with the node in the user's terms, or empty when the
    // builder can write a document for it. The texts are the system's own
    // (translated where shown).
    static QString problem(const Node &node);

    // Addresses as the engine takes them: each with a prefix (/32, /128 when
    // missing); empty when one piece is not an address.
    static QJsonArray prefixes(const QString &commaSeparated);
};
