#pragma once

#include <QString>

// Keeps the session token out of auth.ini in clear text. What protect() returns
// is the only thing written under auth/token: on Windows the token sealed with
// the user's data protection key, on Linux the name of a Secret Service entry.
namespace TokenStore {

// Text to store for `token`, or an empty text when it cannot be protected here
// (the session is then not kept; a warning is logged). `previous` is what was
// stored before, so an existing entry can be reused.
QString protect(const QString &token, const QString &previous);

// Reverses protect(). When `stored` is not in our form it is an older clear-text
// token: it is returned unchanged and *legacy is set, so the caller re-saves it.
// Returns an empty text when the protected token cannot be recovered; *lost (may
// be null) is then set when it never will be (a damaged seal, or one made by
// another user or machine), so the caller drops what it stored.
QString unprotect(const QString &stored, bool *legacy, bool *lost = nullptr);

// Forgets what `stored` refers to (the keyring entry on Linux).
void discard(const QString &stored);

} // namespace TokenStore
