/*
 * Tells whether two server profiles hold the same values, by comparing contents field by field.
 */
#pragma once

#include "catalogue/serverprofile.h"

// Every stored field, compared one by one (a field added to ServerProfile belongs here too).
inline bool sameProfile(const ServerProfile &a, const ServerProfile &b)
{
    // The chain stops at the first field that differs, so the result says that two profiles differ
    // but not where. Fields beyond the connection settings count too: profiles alike in all but id
    // or pingMs are unequal. A field left out of the chain still compiles, and a difference in it
    // would then pass as equal.
    return a.id == b.id && a.name == b.name && a.remark == b.remark && a.protocol == b.protocol
        && a.privateKey == b.privateKey && a.publicKey == b.publicKey && a.address == b.address
        && a.endpoint == b.endpoint && a.allowedIps == b.allowedIps && a.dns == b.dns
        && a.keepalive == b.keepalive && a.host == b.host && a.port == b.port && a.uuid == b.uuid
        && a.password == b.password && a.method == b.method && a.security == b.security
        && a.network == b.network && a.tls == b.tls && a.serverName == b.serverName
        && a.insecure == b.insecure && a.expireTime == b.expireTime
        && a.fromSubscription == b.fromSubscription && a.pingMs == b.pingMs && a.path == b.path
        && a.hostHeader == b.hostHeader && a.serviceName == b.serviceName && a.alpn == b.alpn
        && a.fingerprint == b.fingerprint && a.realityPublicKey == b.realityPublicKey
        && a.realityShortId == b.realityShortId && a.flow == b.flow && a.obfs == b.obfs
        && a.obfsPassword == b.obfsPassword && a.upMbps == b.upMbps && a.downMbps == b.downMbps
        && a.reserved == b.reserved && a.mtu == b.mtu;
}
