#include "platform/tokenstore.h"

#include <QByteArray>
#include <QDebug>

#include <windows.h>
#include <wincrypt.h>
#include <dpapi.h>

namespace {

// Every DPAPI blob opens with its version, a 32-bit 1, then its provider's
// identifier (Windows' GUID, or Wine's own text). A clear-text token an older
// version stored never decodes so.
bool isSealed(const QString &stored, const QByteArray &decoded)
{
    return decoded.size() >= 20 && decoded.startsWith(QByteArray("\x01\x00\x00\x00", 4))
        && QString::fromLatin1(decoded.toBase64()) == stored;
}

} // namespace

namespace TokenStore {

// Sealed with the current user's data protection key, base64 in auth/token.
QString protect(const QString &token, const QString &previous)
{
    Q_UNUSED(previous);
    if (token.isEmpty())
        return {};
    QByteArray plain = token.toUtf8();
    DATA_BLOB in{DWORD(plain.size()), reinterpret_cast<BYTE *>(plain.data())};
    DATA_BLOB out{0, nullptr};
    if (!CryptProtectData(&in, L"Lantu", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        qWarning() << "[TokenStore] CryptProtectData failed, the session is not kept:" << GetLastError();
        return {};
    }
    const QByteArray sealed(reinterpret_cast<const char *>(out.pbData), int(out.cbData));
    LocalFree(out.pbData);
    return QString::fromLatin1(sealed.toBase64());
}

QString unprotect(const QString &stored, bool *legacy, bool *lost)
{
    if (legacy)
        *legacy = false;
    if (lost)
        *lost = false;
    if (stored.isEmpty())
        return {};
    QByteArray sealed = QByteArray::fromBase64(stored.toLatin1());
    if (!isSealed(stored, sealed)) {
        // Not sealed by us: a token an older version wrote in clear.
        if (legacy)
            *legacy = true;
        return stored;
    }
    DATA_BLOB in{DWORD(sealed.size()), reinterpret_cast<BYTE *>(sealed.data())};
    DATA_BLOB out{0, nullptr};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        // Damaged, or sealed by another user or machine: never a token, and never
        // readable later either.
        qWarning() << "[TokenStore] CryptUnprotectData failed, the stored session is dropped:" << GetLastError();
        if (lost)
            *lost = true;
        return {};
    }
    const QString token = QString::fromUtf8(reinterpret_cast<const char *>(out.pbData), int(out.cbData));
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return token;
}

void discard(const QString &stored)
{
    Q_UNUSED(stored); // the sealed value lives only in the file
}

} // namespace TokenStore
