#include "platform/tokenstore.h"

#include <QDebug>
#include <QEventLoop>
#include <QTimer>
#include <QUuid>
#include <qt6keychain/keychain.h>

namespace {

const QString kService = QStringLiteral("Lantu");
const QString kPrefix = QStringLiteral("keyring:");
// A secret service that is there answers in well under a second; one that is
// being activated may take a while, but the UI must not hang on it forever.
constexpr int kTimeoutMs = 8000;

bool isReference(const QString &stored)
{
    return stored.startsWith(kPrefix) && stored.size() > kPrefix.size();
}

// The jobs are asynchronous; callers need the answer before they go on.
bool runJob(QKeychain::Job *job)
{
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    bool finished = false;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(kTimeoutMs);
    job->start();
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return finished;
}

} // namespace

namespace TokenStore {

QString protect(const QString &token, const QString &previous)
{
    if (token.isEmpty())
        return {};
    const QString ref = isReference(previous)
        ? previous
        : kPrefix + QUuid::createUuid().toString(QUuid::Id128);
    auto *job = new QKeychain::WritePasswordJob(kService);
    job->setKey(ref.mid(kPrefix.size()));
    job->setTextData(token);
    const bool finished = runJob(job);
    const bool ok = finished && job->error() == QKeychain::NoError;
    if (!ok) {
        qWarning().noquote() << "[TokenStore] secret service unavailable, the session is not kept:"
                             << (finished ? job->errorString() : QStringLiteral("timed out"));
    }
    // A job that timed out may still finish later; let it clean up after itself.
    if (finished)
        job->deleteLater();
    else
        job->setAutoDelete(true);
    return ok ? ref : QString();
}

// A keyring that cannot answer now may answer later: the reference is kept.
QString unprotect(const QString &stored, bool *legacy, bool *lost)
{
    if (legacy)
        *legacy = false;
    if (lost)
        *lost = false;
    if (stored.isEmpty())
        return {};
    if (!isReference(stored)) {
        if (legacy)
            *legacy = true;
        return stored;
    }
    auto *job = new QKeychain::ReadPasswordJob(kService);
    job->setKey(stored.mid(kPrefix.size()));
    const bool finished = runJob(job);
    QString token;
    if (finished && job->error() == QKeychain::NoError) {
        token = job->textData();
    } else {
        qWarning().noquote() << "[TokenStore] stored session not found in the secret service:"
                             << (finished ? job->errorString() : QStringLiteral("timed out"));
    }
    if (finished)
        job->deleteLater();
    else
        job->setAutoDelete(true);
    return token;
}

void discard(const QString &stored)
{
    if (!isReference(stored))
        return;
    auto *job = new QKeychain::DeletePasswordJob(kService);
    job->setKey(stored.mid(kPrefix.size()));
    const bool finished = runJob(job);
    if (finished && job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        qWarning().noquote() << "[TokenStore] could not remove the stored session:" << job->errorString();
    if (finished)
        job->deleteLater();
    else
        job->setAutoDelete(true);
}

} // namespace TokenStore
