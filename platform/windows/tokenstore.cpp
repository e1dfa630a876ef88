#include "platform/tokenstore.h"

#include <QByteArray>
#include <QDebug>

#include <windows.h>
#include <wincrypt.h>
#include <dpapi.h>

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

QString unprotect(const QString &stored, bool *legacy)
{
    if (legacy)
        *legacy = false;
    if (stored.isEmpty())
        return {};
    QByteArray sealed = QByteArray::fromBase64(stored.toLatin1());
    DATA_BLOB in{DWORD(sealed.size()), reinterpret_cast<BYTE *>(sealed.data())};
    DATA_BLOB out{0, nullptr};
    if (sealed.isEmpty()
        || !CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        // Not sealed by us: a token an older version wrote in clear.
        if (legacy)
            *legacy = true;
        return stored;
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
