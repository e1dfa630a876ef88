/*
 * Finds, downloads, verifies and starts new versions of the client. A check fetches the version
 * reply, acceptSigned settles its signature, channel and expiry, and a newer version goes straight
 * on to the download. The file is kept only if its SHA-256 matches the signed one. m_state runs
 * from idle through downloading and verifying to ready and installing, or to error, and decides
 * which calls do anything. Download slots compare the reply with m_download, so signals from a
 * dropped transfer are ignored.
 */
#include "update/updatemanager.h"

#include "account/replylimit.h"
#include "platform/appdirs.h"
#include "platform/installer.h"
#include "update/releasesignature.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#ifndef LANTU_VERSION
#define LANTU_VERSION "1.0.6"
#endif

namespace {

const char kInteractiveMark[] = "interactive";
// The version answer is a few hundred bytes; an installer is tens of megabytes.
constexpr qint64 kVersionReplyMax = 1 << 20;
// Limits the version request, whereas the download has only the stall limit below.
constexpr int kVersionDeadlineMs = 15000;
// 536,870,912 bytes: the cap when no usable size was signed, and also the largest signed size that
// is accepted.
constexpr qint64 kInstallerMax = qint64(512) << 20;
// A download may take long on a slow line, but not sit without a byte this long.
constexpr int kDownloadStallMs = 30000;

QString oversizeText()
{
    return QStringLiteral("安装包大小超出公布的大小，已停止下载");
}

QString noDigestText()
{
    return QStringLiteral("服务器未提供安装包校验值（SHA256），已停止更新，请到官网下载");
}

QString mismatchText()
{
    return QStringLiteral("安装包校验失败（SHA256 不一致），已自动丢弃，请重试或前往官网下载");
}

// In these states a new check or download must not start. "error" is not among them, so a failed
// download can be tried again.
bool isBusyState(const QString &state)
{
    return state == QLatin1String("downloading") || state == QLatin1String("verifying")
        || state == QLatin1String("installing");
}

// Yields at least three numbers, which isNewerVersion relies on when it indexes. "1.2" becomes 1,
// 2, 0. A piece that is not a whole number counts as 0, so "1.2.3-beta" also becomes 1, 2, 0.
QList<int> versionNumbers(const QString &version)
{
    QList<int> numbers;
    const QStringList pieces = version.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    for (const QString &piece : pieces) {
        bool ok = false;
        const int n = piece.toInt(&ok, 10);
        numbers.append(ok ? n : 0);
    }
    while (numbers.size() < 3)
        numbers.append(0);
    return numbers;
}

} // namespace

UpdateManager::UpdateManager(QNetworkAccessManager *network, QObject *parent)
    : QObject(parent)
    , m_network(network)
    , m_releaseKey(ReleaseSignature::builtInKey())
    , m_quit([] { QCoreApplication::quit(); })
{
}

UpdateManager::~UpdateManager()
{
    // Cuts the reply's connections to this object and closes the partial file before the members
    // go away.
    dropDownload();
}

QString UpdateManager::currentVersion() const
{
    return QStringLiteral(LANTU_VERSION);
}

QString UpdateManager::updateChannel()
{
    // A missing file, or a first line other than "test", means release. The signed metadata must
    // name the same channel, or acceptSigned refuses it.
    QFile file(AppDirs::dataDir() + QStringLiteral("/build_channel.txt"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QStringLiteral("release");
    const QString first = QString::fromUtf8(file.readLine()).trimmed();
    return first == QLatin1String("test") ? QStringLiteral("test") : QStringLiteral("release");
}

bool UpdateManager::isNewerVersion(const QString &announced, const QString &current)
{
    const QList<int> a = versionNumbers(announced);
    const QList<int> c = versionNumbers(current);
    for (int i = 0; i < 3; ++i) {
        if (a.at(i) != c.at(i))
            return a.at(i) > c.at(i);
    }
    return false;
}

bool UpdateManager::isPlainVersion(const QString &version)
{
    // Slashes, backslashes, spaces and the empty text fail the pattern. Dots are allowed, so ".."
    // needs the separate test.
    static const QRegularExpression plain(QStringLiteral("^[0-9A-Za-z.+-]+$"));
    return plain.match(version).hasMatch() && !version.contains(QLatin1String(".."));
}

QString UpdateManager::sha256OfFile(const QString &path)
{
    QFile file(path);
    // An empty result means that the file could not be opened or read. The hash is fed from the
    // device, so a large installer is not loaded into memory as a whole.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

QString UpdateManager::updateInstallerPath() const
{
    // m_version goes into the file name as it is, which is why onVersionReply lets only a plain
    // version reach it.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/updates")
        + QStringLiteral("/澜途-Setup-v") + m_version + platform::installerSuffix();
}

QString UpdateManager::installLocation() const
{
    const QString entry = updateChannel() == QLatin1String("test") ? QStringLiteral("澜途测试版") : QStringLiteral("澜途");
    const QString recorded = platform::recordedInstallLocation(entry);
    // A recorded directory that no longer exists is passed over in favour of the one this program
    // runs from.
    if (!recorded.isEmpty() && QFileInfo(recorded).isDir())
        return QDir::toNativeSeparators(recorded);
    return QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
}

void UpdateManager::checkForUpdates()
{
    if (m_checkRunning) {
        // The check under way answers the user who asked for this one.
        if (m_interactive && m_versionReply)
            m_versionReply->setProperty(kInteractiveMark, true);
        // The request has been handed to the running check. A flag left set would make a later
        // automatic check report to the user.
        m_interactive = false;
        return;
    }
    if (isBusyState(m_state))
        return;
    if (m_available && m_state == QLatin1String("ready"))
        return;

    // The wish to be told the outcome moves from the member to the reply, so it stays with this
    // one request.
    const bool interactive = m_interactive;
    m_interactive = false;
    // Cleared at the top of onVersionReply, ahead of its early returns, so a failed check does not
    // block the next.
    m_checkRunning = true;

    QUrl url(m_apiBase + QStringLiteral("/api/app/version"), QUrl::TolerantMode);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("channel"), updateChannel());
    url.setQuery(query);
    QNetworkRequest request(url);
    // Redirects are followed, except from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = m_network->get(request);
    ReplyLimit::apply(reply, kVersionReplyMax, kVersionDeadlineMs);
    reply->setProperty(kInteractiveMark, interactive);
    m_versionReply = reply;
    connect(reply, &QNetworkReply::finished, this, &UpdateManager::onVersionReply);
}

void UpdateManager::checkUpdatesInteractive()
{
    if (m_available) {
        // The update is already known, so listeners are just told to show it again.
        if (m_state == QLatin1String("ready") || isBusyState(m_state)) {
            emit updateChanged();
            return;
        }
        // After a failure the stored address and digest are used for another attempt, without
        // asking the service again.
        if (!m_error.isEmpty()) {
            startUpdateDownload();
            return;
        }
    }
    m_interactive = true;
    checkForUpdates();
}

void UpdateManager::onVersionReply()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    m_checkRunning = false;
    // A reply that was cut off may already carry status 200. Treating it as status 0 with an empty
    // body keeps half an answer from being parsed and selects the text message over the HTTP one.
    const bool cutOff = ReplyLimit::tooLarge(reply) || ReplyLimit::timedOut(reply);
    const QByteArray body = cutOff ? QByteArray() : reply->readAll();
    const int status = cutOff ? 0 : reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool interactive = reply->property(kInteractiveMark).toBool();
    const QString errorText = ReplyLimit::tooLarge(reply) ? QStringLiteral("Reply too large")
        : ReplyLimit::timedOut(reply)                     ? QStringLiteral("Request timed out")
                                                          : reply->errorString();
    // Deferred, because this slot runs inside the reply's own signal.
    reply->deleteLater();

    if (status != 200) {
        if (interactive) {
            if (status > 0)
                emit message(QStringLiteral("检查更新失败（HTTP %1），请稍后重试").arg(status));
            else
                emit message(QStringLiteral("检查更新失败：%1").arg(errorText));
        }
        // An automatic check fails silently; only a check the user asked for reports an error.
        return;
    }

    const QJsonObject o = QJsonDocument::fromJson(body).object();
    // An empty version is the service's "nothing to update": this build is current.
    if (o.value(QStringLiteral("version")).toString().trimmed().isEmpty()) {
        if (interactive)
            emit message(QStringLiteral("当前已是最新版本 v") + currentVersion());
        return;
    }
    // Whoever answers for the service could announce anything: only what the
    // release key signed is acted on, and that is settled before any download.
    QJsonObject release;
    QString refusal;
    if (!acceptSigned(o, &release, &refusal)) {
        qWarning("update refused: %s", qUtf8Printable(refusal));
        if (interactive)
            emit message(refusal);
        return;
    }
    // From here on the version comes from the signed text. The one in the outer reply only served
    // to recognise an empty announcement.
    const QString version = release.value(QStringLiteral("version")).toString().trimmed();
    // The version becomes part of a file name: anything but a plain version
    // text counts as no version at all.
    if (!version.isEmpty() && !isPlainVersion(version)) {
        if (interactive)
            emit message(QStringLiteral("检查更新失败：服务器返回的版本信息无效"));
        return;
    }

    // An empty version is the service announcing nothing: this build is current.
    if (version.isEmpty() || !isNewerVersion(version, currentVersion())) {
        if (interactive)
            emit message(QStringLiteral("当前已是最新版本 v") + currentVersion());
        return;
    }

    // The address and the notes come from the unsigned part of the reply. What the address
    // delivers still has to match the signed digest.
    QString url = o.value(QStringLiteral("url")).toString();
    // A path such as "/files/setup" is taken relative to the service's own address.
    if (url.startsWith(QLatin1Char('/')))
        url = m_apiBase + url;
    const QString scheme = QUrl(url).scheme().toLower();
    if (url.isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        if (interactive)
            emit message(QStringLiteral("检查更新失败：服务器返回的版本信息无效"));
        return;
    }

    m_available = true;
    m_version = version;
    m_notes = o.value(QStringLiteral("notes")).toString().trimmed();
    m_downloadUrl = url;
    m_expectedSha256 = release.value(QStringLiteral("sha256")).toString().trimmed();
    // The signed size, when there is one, is the most the download may bring.
    const qint64 size = release.value(QStringLiteral("size")).toInteger(0);
    // Zero stands for "no usable size" and makes downloadLimit() fall back to the general cap. A
    // signed size of 600 MiB is above that cap, so it becomes 0 and the limit is 512 MiB.
    m_expectedSize = size > 0 && size <= kInstallerMax ? size : 0;
    m_error.clear();
    m_progress = 0;
    m_readyFile.clear();
    // startUpdateDownload returns at once in a busy or ready state, so the state is reset before
    // it is called.
    m_state = QStringLiteral("idle");
    emit updateChanged();
    startUpdateDownload();
}

// The reply's "release" is the metadata as text and "signature" its Ed25519
// signature in base64. Accepted: a signature by the trusted key, this build's
// channel, not expired. Refused: the reason, as the user is told it.
bool UpdateManager::acceptSigned(const QJsonObject &reply, QJsonObject *metadata, QString *refusal) const
{
    if (m_releaseKey.isEmpty() || !ReleaseSignature::supported()) {
        *refusal = QStringLiteral("此版本未内置更新签名公钥，无法自动更新，请到官网下载新版本");
        return false;
    }
    // The signature covers these exact bytes, so the text is verified as received and parsed only
    // afterwards. JSON written out again could differ in spacing or key order.
    const QByteArray text = reply.value(QStringLiteral("release")).toString().toUtf8();
    const auto signature = QByteArray::fromBase64Encoding(reply.value(QStringLiteral("signature")).toString().toLatin1(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
    if (text.isEmpty() || !signature || !ReleaseSignature::verify(text, signature.decoded, m_releaseKey)) {
        *refusal = QStringLiteral("更新信息签名无效，已拒绝此次更新");
        return false;
    }
    const QJsonObject release = QJsonDocument::fromJson(text).object();
    // Missing fields refuse as well: an absent channel reads as empty and matches neither channel,
    // and an absent expiry reads as 0, which is in the past.
    if (release.value(QStringLiteral("channel")).toString() != updateChannel()) {
        *refusal = QStringLiteral("更新信息不属于本渠道，已拒绝此次更新");
        return false;
    }
    // An old signed announcement replayed later must not bring back a release.
    if (release.value(QStringLiteral("expires")).toInteger() <= QDateTime::currentSecsSinceEpoch()) {
        *refusal = QStringLiteral("更新信息已过期，已拒绝此次更新");
        return false;
    }
    *metadata = release;
    return true;
}

void UpdateManager::startUpdateDownload()
{
    if (!m_available || m_downloadUrl.isEmpty())
        return;
    if (isBusyState(m_state) || m_state == QLatin1String("ready"))
        return;

    // Nothing is ever run without a digest to check it against, so there is
    // no point in fetching it either.
    if (m_expectedSha256.isEmpty()) {
        fail(noDigestText());
        return;
    }

    const QString path = updateInstallerPath();
    QDir().mkpath(QFileInfo(path).absolutePath());

    if (QFileInfo::exists(path)) {
        // An installer fetched earlier is used again if its digest matches, and the state goes to
        // ready without any network traffic. Otherwise it is removed and fetched anew.
        if (sha256OfFile(path).compare(m_expectedSha256, Qt::CaseInsensitive) == 0) {
            m_readyFile = path;
            m_progress = 100;
            m_error.clear();
            m_state = QStringLiteral("ready");
            emit updateChanged();
            return;
        }
        QFile::remove(path);
    }

    dropDownload();

    // Data goes into a ".part" file, so the final name appears only after the digest has matched.
    const QString partialPath = path + QStringLiteral(".part");
    QFile::remove(partialPath);
    m_partial = new QFile(partialPath);
    if (!m_partial->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        delete m_partial;
        m_partial = nullptr;
        fail(QStringLiteral("无法写入更新文件，请检查磁盘空间或权限"));
        return;
    }

    m_progress = 0;
    m_error.clear();
    m_readyFile.clear();
    m_state = QStringLiteral("downloading");
    emit updateChanged();

    QNetworkRequest request{QUrl(m_downloadUrl)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("LantuUpdater/1.0"));
    request.setTransferTimeout(kDownloadStallMs);
    m_download = m_network->get(request);
    // Stops an oversized download as soon as its announced length is known. If the server sends no
    // length, the count in onDownloadReadyRead catches it. The lambda keeps its own reply pointer
    // to recognise a transfer that has since been replaced.
    connect(m_download, &QNetworkReply::metaDataChanged, this, [this, reply = m_download.data()] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (reply == m_download && length.isValid() && length.toLongLong() > downloadLimit())
            refuseOversize();
    });
    connect(m_download, &QNetworkReply::readyRead, this, &UpdateManager::onDownloadReadyRead);
    connect(m_download, &QNetworkReply::downloadProgress, this, &UpdateManager::onDownloadProgress);
    connect(m_download, &QNetworkReply::finished, this, &UpdateManager::onUpdateDownloadReply);
}

void UpdateManager::onDownloadReadyRead()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply || reply != m_download || !m_partial)
        return;
    m_partial->write(reply->readAll());
    if (m_partial->size() > downloadLimit())
        refuseOversize();
}

qint64 UpdateManager::downloadLimit() const
{
    return m_expectedSize > 0 ? m_expectedSize : kInstallerMax;
}

void UpdateManager::refuseOversize()
{
    // The name is taken first because dropDownload deletes m_partial. It also disconnects the
    // reply before aborting it, so the abort does not reach onUpdateDownloadReply and replace the
    // size message set below.
    const QString partialPath = m_partial ? m_partial->fileName() : QString();
    dropDownload();
    if (!partialPath.isEmpty())
        QFile::remove(partialPath);
    fail(oversizeText());
}

void UpdateManager::onDownloadProgress(qint64 received, qint64 total)
{
    // A total of zero or less means that the length is unknown, so no percentage can be worked
    // out.
    if (sender() != m_download || total <= 0)
        return;
    // Stops at 99 because 100 is kept for a verified file: 50 of 100 MiB gives 50, and all 100 MiB
    // still gives 99. The signal below is sent only when the whole number changes.
    const int progress = int(qBound(qint64(0), received * 100 / total, qint64(99)));
    if (progress != m_progress) {
        m_progress = progress;
        emit updateChanged();
    }
}

void UpdateManager::onUpdateDownloadReply()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    if (reply != m_download) {
        reply->deleteLater();
        return;
    }

    // Cleared first, so that later calls to dropDownload do not abort a reply that has already
    // finished.
    m_download = nullptr;
    QString partialPath;
    if (m_partial) {
        // Bytes that arrived after the last readyRead are still in the reply; without them the
        // digest would not match. Closing the file then flushes it before its size and hash are
        // taken.
        m_partial->write(reply->readAll());
        partialPath = m_partial->fileName();
        m_partial->close();
        delete m_partial;
        m_partial = nullptr;
    }
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorText = reply->errorString();
    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttr.isValid() ? statusAttr.toInt() : 0;
    reply->deleteLater();

    // A status of 0 means that the reply carried no HTTP status and is not a failure by itself.
    // Any other status except 200 is.
    const bool failed = error != QNetworkReply::NoError || (status != 200 && status != 0);
    if (failed || partialPath.isEmpty() || QFileInfo(partialPath).size() <= 0) {
        if (!partialPath.isEmpty())
            QFile::remove(partialPath);
        if (failed && status == 404)
            fail(QStringLiteral("服务器尚未放置该版本安装包（404），请稍后重试或到官网下载"));
        else
            fail(QStringLiteral("下载失败：%1").arg(errorText));
        return;
    }

    // The final piece was written above without passing the check in onDownloadReadyRead, so the
    // limit is applied once more.
    if (QFileInfo(partialPath).size() > downloadLimit()) {
        QFile::remove(partialPath);
        fail(oversizeText());
        return;
    }

    m_progress = 99;
    m_state = QStringLiteral("verifying");
    emit updateChanged();

    const QString digest = sha256OfFile(partialPath);
    if (digest.isEmpty() || digest.compare(m_expectedSha256, Qt::CaseInsensitive) != 0) {
        QFile::remove(partialPath);
        fail(mismatchText());
        return;
    }

    const QString path = updateInstallerPath();
    // QFile::rename does not overwrite, so an older file of that name has to go first.
    QFile::remove(path);
    if (!QFile::rename(partialPath, path)) {
        QFile::remove(partialPath);
        fail(QStringLiteral("保存更新包失败，请检查磁盘空间"));
        return;
    }
    m_readyFile = path;
    m_progress = 100;
    m_error.clear();
    m_state = QStringLiteral("ready");
    emit updateChanged();
}

bool UpdateManager::installUpdate()
{
    if (m_state != QLatin1String("ready") || m_readyFile.isEmpty() || !QFileInfo::exists(m_readyFile)) {
        emit message(QStringLiteral("更新包尚未就绪，请稍后重试"));
        return false;
    }
    // The file has sat on disk since it was verified; check it once more
    // right before it runs.
    if (m_expectedSha256.isEmpty()
        || sha256OfFile(m_readyFile).compare(m_expectedSha256, Qt::CaseInsensitive) != 0) {
        // Removed so that the next attempt downloads again instead of finding the changed file.
        QFile::remove(m_readyFile);
        m_readyFile.clear();
        fail(m_expectedSha256.isEmpty() ? noDigestText() : mismatchText());
        return false;
    }

    QStringList arguments{QStringLiteral("/S")};
    const QString location = installLocation();
    // /D= is added only when the location has no space: C:\Lantu gives "/S /D=C:\Lantu", while
    // C:\Program Files\Lantu gives just "/S".
    if (!location.isEmpty() && !location.contains(QLatin1Char(' ')))
        arguments << QStringLiteral("/D=") + location;

    if (!platform::startInstaller(m_readyFile, arguments)) {
        // Set before setState, which emits the signal listeners react to. The verified file stays
        // on disk, so another attempt finds it in startUpdateDownload and returns to ready without
        // a download.
        m_error = QStringLiteral("无法启动安装程序，请到官网下载安装包覆盖安装");
        setState(QStringLiteral("error"));
        return false;
    }
    setState(QStringLiteral("installing"));
    emit message(QStringLiteral("正在安装新版本，客户端即将自动重启…"));
    // The delay returns control to the event loop, so the message can be shown before the program
    // ends. With this object as context, the timer does not fire after its destruction.
    QTimer::singleShot(700, this, [this] {
        if (m_quit)
            m_quit();
    });
    return true;
}

void UpdateManager::setState(const QString &state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit updateChanged();
}

void UpdateManager::fail(const QString &text)
{
    // Emits even when the state is already "error", unlike setState, because the text may have
    // changed.
    m_progress = 0;
    m_error = text;
    m_state = QStringLiteral("error");
    emit updateChanged();
}

void UpdateManager::dropDownload()
{
    if (m_download) {
        QNetworkReply *reply = m_download;
        m_download = nullptr;
        // Must precede abort(), which itself emits finished and would otherwise run
        // onUpdateDownloadReply.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    if (m_partial) {
        // Only the handle is released. The ".part" file stays on disk until refuseOversize or the
        // next startUpdateDownload for that version removes it.
        m_partial->close();
        delete m_partial;
        m_partial = nullptr;
    }
}
