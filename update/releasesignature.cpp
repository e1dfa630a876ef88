/*
 * Decodes the public key fixed at build time and checks Ed25519 signatures with OpenSSL. A build
 * without OpenSSL refuses every signature, and supported() lets callers tell that case from a bad
 * one.
 */
#include "update/releasesignature.h"

#ifdef LANTU_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

#ifndef LANTU_UPDATE_PUBLIC_KEY
#define LANTU_UPDATE_PUBLIC_KEY ""
#endif

QByteArray ReleaseSignature::builtInKey()
{
    const auto decoded = QByteArray::fromBase64Encoding(QByteArrayLiteral(LANTU_UPDATE_PUBLIC_KEY),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // A stray character or a length other than 32 bytes yields no key at all, never a shortened
    // one.
    if (!decoded || decoded.decoded.size() != 32)
        return {};
    return decoded.decoded;
}

bool ReleaseSignature::supported()
{
#ifdef LANTU_HAVE_OPENSSL
    return true;
#else
    return false;
#endif
}

bool ReleaseSignature::verify(const QByteArray &message, const QByteArray &signature, const QByteArray &publicKey)
{
    // Ed25519 fixes both sizes, so anything else is refused before OpenSSL sees the buffers.
    if (publicKey.size() != 32 || signature.size() != 64)
        return false;
#ifdef LANTU_HAVE_OPENSSL
    EVP_PKEY *key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char *>(publicKey.constData()),
                                                size_t(publicKey.size()));
    if (!key)
        return false;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    bool ok = false;
    // Ed25519 signs the message itself: no separate digest.
    if (ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1) {
        // Only 1 means a valid signature; 0 and negative results both count as refusal.
        ok = EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char *>(signature.constData()), size_t(signature.size()),
                              reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size()))
            == 1;
    }
    // Both free functions accept null, so a failed context allocation can pass through here too.
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
#else
    Q_UNUSED(message);
    return false;
#endif
}
