#pragma once

#include <QByteArray>

// Ed25519 signatures over the service's release metadata. The key the
// client trusts is fixed when it is built (LANTU_UPDATE_PUBLIC_KEY); the
// check itself is OpenSSL's.
class ReleaseSignature
{
public:
    // The built-in public key (32 bytes), empty when the build has none.
    static QByteArray builtInKey();
    // Whether this build can check signatures at all.
    static bool supported();
    // True when `signature` (64 bytes) is the signature of `message` by `publicKey` (32 bytes).
    static bool verify(const QByteArray &message, const QByteArray &signature, const QByteArray &publicKey);
};
