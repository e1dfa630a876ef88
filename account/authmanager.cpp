/*
 * Talks JSON over HTTP to the account service, keeps the resulting session in members and caches
 * it in auth.ini. Requests leave through postJson, getPublic or getAuthorized under a size and
 * time limit, and their finished replies go through readReply before a handler judges them; the
 * logout request is the exception, its answer is dropped. A login or a cached token starts a
 * periodic validate, and a successful one stores fresh account data and then asks for the node
 * list. A kick, a logout and a rejected token all end in forceLogout. The token drives most of
 * this: it must be set before state is saved or the watcher starts, and a request that needs it
 * must be built before it is cleared.
 */
#include "account/authmanager.h"

#include "account/deviceidentity.h"
#include "account/replylimit.h"
#include "account/sessionwatcher.h"
#include "platform/appdirs.h"
#include "platform/tokenstore.h"
#include "update/updatemanager.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QSettings>
#include <QTimer>
#include <QUrl>

namespace {

const QString kDefaultBase = QStringLiteral("http://127.0.0.1:8899");
// Each successful check also triggers a silent subscription refresh, so a shorter interval
// multiplies two requests, one of them with a possibly large reply.
constexpr int kValidateIntervalMs = 60000;
constexpr int kLoginRetryDelayMs = 800;
// How long the window shows a notice.
constexpr int kNoticeMs = 3000;
// No account reply needs more than a few kilobytes; a node list may be long.
constexpr qint64 kAccountReplyMax = 1 << 20;
// 16 << 20 is 16777216 bytes. The notice in onSubscribeReply spells out 16 MiB, so the two have to
// change together.
constexpr qint64 kSubscriptionReplyMax = 16 << 20;
constexpr int kAccountDeadlineMs = 15000;
constexpr int kSubscriptionDeadlineMs = 30000;
// The notice in onSubscribeReply repeats this number as text; change both.
constexpr int kMaxNodes = 10000;

// Names of dynamic properties set on a reply. They carry the context of one request to its
// handler, so overlapping requests don't need to share a member for it.
const char kPropLoginBody[] = "loginBody";
const char kPropGuest[] = "guest";
const char kPropLoginRetried[] = "loginRetried";
const char kPropSilent[] = "silent";

QString guestName()
{
    return QStringLiteral("游客");
}

QString dataDirPath()
{
    return AppDirs::dataDir();
}

// The environment variable wins over the first line of api_base.txt, which wins over the built-in
// default. A blank value counts as absent, and a file that can't be opened leaves the default in
// place.
QString chooseApiBase()
{
    QString base = kDefaultBase;
    const QString env = qEnvironmentVariable("TARN_API_BASE").trimmed();
    if (!env.isEmpty()) {
        base = env;
    } else {
        QFile file(dataDirPath() + QStringLiteral("/api_base.txt"));
        if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            const QString line = QString::fromUtf8(file.readLine()).trimmed();
            if (!line.isEmpty())
                base = line;
        }
    }
    // Request paths start with a slash and are appended directly, so trailing slashes are removed
    // here; a base ending in two of them loses both.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

// Accepts a time as a JSON number or as text and cuts off fractions: "1700000000.9" fails as an
// integer, parses as a double and gives 1700000000. Null, other types and unparsable text give 0,
// which expireText shows as having no expiry.
qint64 toEpochSeconds(const QJsonValue &v)
{
    if (v.isDouble())
        return qint64(v.toDouble());
    if (v.isString()) {
        const QString text = v.toString().trimmed();
        bool ok = false;
        // Integers are tried first because a double can't hold every 64-bit value exactly.
        const qint64 n = text.toLongLong(&ok);
        if (ok)
            return n;
        const double d = text.toDouble(&ok);
        if (ok)
            return qint64(d);
    }
    return 0;
}

// A value QSettings reads back exactly: always quoted, so commas, semicolons
// and surrounding spaces stay part of it.
QByteArray iniValue(const QString &value)
{
    // Example: the four characters @a"b become "@@a\"b" including the outer quotes. Control
    // characters without a case below are dropped, so a value can't break out of its line in the
    // file.
    QString out;
    out.reserve(value.size() + 2);
    out += QLatin1Char('"');
    if (value.startsWith(QLatin1Char('@')))
        out += QLatin1Char('@'); // a leading @ marks a typed value to QSettings
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '"': out += QLatin1String("\\\""); break;
        case '\\': out += QLatin1String("\\\\"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\t': out += QLatin1String("\\t"); break;
        default:
            if (c.unicode() >= 0x20)
                out += c;
        }
    }
    out += QLatin1Char('"');
    return out.toUtf8();
}

} // namespace

// Outcome of one request as readReply sees it, passed by the handlers to the text helpers. It
// lives on the handler's stack and doesn't own the reply.
struct AuthManager::ReplyData
{
    QNetworkReply *reply = nullptr;
    // 0 means that no HTTP status counts: none arrived, or the reply was cut off by its limit.
    int status = 0;
    QJsonObject obj;
    // Needs both HTTP 200 and a true "success" in the body, so a 200 alone is not a success.
    bool ok = false;
    bool networkError = false;
    bool tooLarge = false;
    QString errorString;
};

// The order matters: the base is chosen before the updater and the watcher receive it, the cached
// state is loaded before m_loggedIn is tested, and the watcher exists before the first validate,
// whose rejection would reach forceLogout and stop it.
AuthManager::AuthManager(QObject *parent)
    : QObject(parent)
    , m_validateTimer(new QTimer(this))
{
    m_apiBase = chooseApiBase();
    m_apiDomains = QStringList{m_apiBase};
    qInfo().noquote() << "[Auth] 后台地址:" << m_apiBase;

    m_deviceId = DeviceIdentity::deviceId();

    loadState();

    m_watcher = new SessionWatcher(this);
    connect(m_watcher, &SessionWatcher::kicked, this, &AuthManager::onKicked);

    m_updater = new UpdateManager(&m_nam, this);
    m_updater->setApiBase(m_apiBase);
    // The base can change after construction, so the updater is told again on each change.
    connect(this, &AuthManager::apiBaseChanged, m_updater, [this] { m_updater->setApiBase(m_apiBase); });
    connect(m_updater, &UpdateManager::updateChanged, this, &AuthManager::updateChanged);
    connect(m_updater, &UpdateManager::message, this, &AuthManager::message);

    m_validateTimer->setObjectName(QStringLiteral("validateTimer"));
    m_validateTimer->setInterval(kValidateIntervalMs);
    connect(m_validateTimer, &QTimer::timeout, this, &AuthManager::validate);

    // A cached token counts as signed in at once and is checked afterwards. Starting without a
    // network therefore keeps the session, because onValidateReply ends it on 401 or 403 but not
    // on a missing answer.
    if (m_loggedIn) {
        m_validateTimer->start();
        validate();
        // Guests get neither the invitation request nor the session watcher; onLoginReply makes
        // the same distinction.
        if (!m_guest) {
            fetchInvite();
            m_watcher->start(m_apiBase, m_token);
        }
    }
}

AuthManager::~AuthManager() = default;

// ---- self-update ----

bool AuthManager::updateAvailable() const { return m_updater->updateAvailable(); }
QString AuthManager::updateVersion() const { return m_updater->updateVersion(); }
QString AuthManager::updateNotes() const { return m_updater->updateNotes(); }
QString AuthManager::updateState() const { return m_updater->updateState(); }
int AuthManager::updateProgress() const { return m_updater->updateProgress(); }
QString AuthManager::updateError() const { return m_updater->updateError(); }
QString AuthManager::currentVersion() const { return m_updater->currentVersion(); }
QString AuthManager::updateChannel() const { return UpdateManager::updateChannel(); }
QString AuthManager::updateInstallerPath() const { return m_updater->updateInstallerPath(); }
QString AuthManager::installLocation() const { return m_updater->installLocation(); }
void AuthManager::checkForUpdates() { m_updater->checkForUpdates(); }
void AuthManager::checkUpdatesInteractive() { m_updater->checkUpdatesInteractive(); }
void AuthManager::startUpdateDownload() { m_updater->startUpdateDownload(); }
bool AuthManager::installUpdate() { return m_updater->installUpdate(); }

QString AuthManager::authFilePath()
{
    return dataDirPath() + QStringLiteral("/auth.ini");
}

// ---- base address and request rules ----

void AuthManager::setApiBase(const QString &base)
{
    // The base is stored as given. It should come without a trailing slash, since request paths
    // bring their own.
    if (base == m_apiBase)
        return;
    m_apiBase = base;
    emit apiBaseChanged();
}

void AuthManager::setApiDomains(const QStringList &domains)
{
    // An empty list is ignored so that a usable base remains. Otherwise the first entry becomes
    // the active base, and apiBaseChanged is emitted only if that differs from the current one.
    if (domains.isEmpty())
        return;
    m_apiDomains = domains;
    if (domains.first() != m_apiBase) {
        m_apiBase = domains.first();
        emit apiBaseChanged();
    }
}

void AuthManager::setLastError(const QString &text)
{
    // Setting the same text again emits nothing, which also keeps a two-way binding on this
    // property from looping.
    if (text == m_lastError)
        return;
    m_lastError = text;
    emit authChanged();
}

QNetworkReply *AuthManager::postJson(const QString &path, const QJsonObject &body)
{
    return postJson(path, body, kAccountReplyMax, kAccountDeadlineMs);
}

// The bearer header goes out whenever a token is held, whichever path is called. It is copied into
// the request here, so clearing m_token afterwards doesn't affect a request already sent. The
// caller has to connect finished, and the reply is released by whatever handles that signal.
QNetworkReply *AuthManager::postJson(const QString &path, const QJsonObject &body, qint64 maxBytes, int deadlineMs)
{
    QNetworkRequest request(QUrl(m_apiBase + path, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    if (!m_token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + m_token.toUtf8());
    QNetworkReply *reply = m_nam.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    // readReply later asks ReplyLimit whether this reply was cut off, so the limit is applied
    // before the reply is handed out.
    ReplyLimit::apply(reply, maxBytes, deadlineMs);
    return reply;
}

// Sends no token even when signed in, which lets it work before any login. Returns null without a
// base address, so callers check before connecting.
QNetworkReply *AuthManager::getPublic(const QString &path)
{
    if (m_apiBase.isEmpty())
        return nullptr;
    QNetworkRequest request(QUrl(m_apiBase + path, QUrl::TolerantMode));
    request.setRawHeader("Accept", "application/json");
    QNetworkReply *reply = m_nam.get(request);
    ReplyLimit::apply(reply, kAccountReplyMax, kAccountDeadlineMs);
    return reply;
}

QNetworkReply *AuthManager::getAuthorized(const QString &path)
{
    // Null means signed out and nothing was sent; callers then skip the connect, so no handler
    // runs.
    if (!m_loggedIn || m_token.isEmpty())
        return nullptr;
    QNetworkRequest request(QUrl(m_apiBase + path, QUrl::TolerantMode));
    request.setRawHeader("Authorization", "Bearer " + m_token.toUtf8());
    QNetworkReply *reply = m_nam.get(request);
    ReplyLimit::apply(reply, kAccountReplyMax, kAccountDeadlineMs);
    return reply;
}

// Returns false only when the sender is not a network reply. A failed request still returns true
// with the failure described in `out`, so handlers must look at ok, status and networkError. It
// relies on sender(), so handlers have to be run as slots by the reply's own signal.
bool AuthManager::readReply(QObject *sender, ReplyData *out)
{
    auto *reply = qobject_cast<QNetworkReply *>(sender);
    if (!reply)
        return false;
    out->reply = reply;
    // Deletion waits for the event loop, so the handler can still read the properties set on the
    // reply. Anything needed later, as in the login retry, must be copied out first.
    reply->deleteLater();
    out->tooLarge = ReplyLimit::tooLarge(reply);
    if (out->tooLarge || ReplyLimit::timedOut(reply)) {
        // Cut off: whatever arrived is not the answer, and no status counts.
        out->networkError = true;
        out->errorString = out->tooLarge ? QStringLiteral("Reply too large") : QStringLiteral("Request timed out");
        return true;
    }
    const QByteArray body = reply->readAll();
    // Without a response the attribute is an invalid variant, which converts to 0.
    out->status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // An HTTP error status is an answer; only a missing answer is a network error.
    out->networkError = reply->error() != QNetworkReply::NoError && out->status == 0;
    out->errorString = reply->errorString();
    // A body that isn't a JSON object yields an empty object; lookups then give empty strings and
    // ok stays false.
    out->obj = QJsonDocument::fromJson(body).object();
    // A "success" that isn't a JSON boolean, such as 1 or "true", falls back to false.
    out->ok = out->status == 200 && out->obj.value(QLatin1String("success")).toBool(false);
    return true;
}

QString AuthManager::networkErrorText(const ReplyData &reply) const
{
    return QStringLiteral("无法连接授权服务器 %1（%2）").arg(m_apiBase, reply.errorString);
}

// Picks the first text available: the service's message, its detail, the size limit, the
// connection error, then the caller's fallback. The size test has to come before the network one,
// because readReply sets networkError for an oversized reply too.
QString AuthManager::failureText(const ReplyData &reply, const QString &fallback) const
{
    QString text = reply.obj.value(QLatin1String("message")).toString();
    if (text.isEmpty())
        text = reply.obj.value(QLatin1String("detail")).toString();
    if (text.isEmpty() && reply.tooLarge)
        text = QStringLiteral("服务器回复过大，已停止接收");
    if (text.isEmpty() && reply.networkError)
        text = networkErrorText(reply);
    if (text.isEmpty())
        text = fallback;
    return text;
}

// ---- sign-in, registration, session ----

void AuthManager::login(const QString &account, const QString &password)
{
    m_lastError.clear();
    const QJsonObject body{
        {QStringLiteral("account"), account},
        {QStringLiteral("password"), password},
        {QStringLiteral("device_id"), m_deviceId},
    };
    sendLogin(body, false, false);
}

// The device id is the only thing sent to identify a guest; the guest flag travels with the reply
// and selects the guest handling in onLoginReply.
void AuthManager::guestLogin()
{
    m_lastError.clear();
    const QJsonObject body{{QStringLiteral("device_id"), m_deviceId}};
    sendLogin(body, true, false);
    emit authChanged();
}

// Serves both first attempts and the retry. The complete body is attached to the reply so that
// onLoginReply can send the same request again without keeping the password in a member.
void AuthManager::sendLogin(const QJsonObject &body, bool guest, bool retried)
{
    QNetworkReply *reply = postJson(guest ? QStringLiteral("/api/auth/guest") : QStringLiteral("/api/auth/login"), body);
    reply->setProperty(kPropLoginBody, body);
    reply->setProperty(kPropGuest, guest);
    // An unset property reads as false, so a first attempt needs no mark.
    if (retried)
        reply->setProperty(kPropLoginRetried, true);
    connect(reply, &QNetworkReply::finished, this, &AuthManager::onLoginReply);
}

void AuthManager::onLoginReply()
{
    ReplyData r;
    if (!readReply(sender(), &r))
        return;
    const bool guest = r.reply->property(kPropGuest).toBool();

    // Retries once, and only when no HTTP status came back; a timed-out request qualifies, an
    // oversized one doesn't. With a 15000 ms deadline per attempt and the 800 ms pause, the final
    // failure can take about 30.8 seconds to show.
    if (r.status == 0 && r.networkError && !r.tooLarge && !r.reply->property(kPropLoginRetried).toBool()) {
        const QJsonObject body = r.reply->property(kPropLoginBody).toJsonObject();
        m_lastError = QStringLiteral("连接中断，正在重试…");
        emit message(m_lastError);
        emit authChanged();
        // Passing `this` as context drops the pending retry if the manager is destroyed. The body
        // is captured by value because the old reply is gone by then.
        QTimer::singleShot(kLoginRetryDelayMs, this, [this, body, guest] { sendLogin(body, guest, true); });
        return;
    }

    const QString token = r.obj.value(QLatin1String("token")).toString();
    if (r.ok && !token.isEmpty()) {
        m_lastError.clear();
        // Set before applyUserInfo, which uses it to force the guest name and writes it to the
        // file.
        m_guest = guest;
        const QString email = r.obj.value(QLatin1String("email")).toString();
        const QString name = guest ? guestName() : r.obj.value(QLatin1String("name")).toString();
        m_loggedIn = true;
        m_userName = name;
        m_userEmail = email;
        // Must be in place before the calls below: applyUserInfo saves it, while the invitation,
        // watcher and subscription calls send or pass it on.
        m_token = token;
        emit authChanged();

        applyUserInfo(r.obj.value(QLatin1String("user")).toObject(),
                      r.obj.value(QLatin1String("plan")).toObject());

        // Drops an invitation left from an earlier account before a new one is requested; a guest
        // would otherwise keep seeing it.
        resetInvite();
        // Restarts the full interval, so the first check comes a minute after this login.
        m_validateTimer->start();

        if (!guest) {
            fetchInvite();
            m_watcher->start(m_apiBase, m_token);
            emit loginSucceeded();
            emit message(QStringLiteral("登录成功"));
        } else {
            emit loginSucceeded();
            emit message(QStringLiteral("已进入游客体验"));
        }
        // Has to follow applyUserInfo, whose save is where a failure to protect the new token is
        // noticed.
        tellSessionNotKept();
        requestSubscription(true);
        return;
    }

    if (r.ok) {
        // A success without a token is no session; its message may well say "signed in".
        m_lastError = QStringLiteral("登录失败");
    } else if (r.status == 200) {
        QString text = r.obj.value(QLatin1String("message")).toString();
        if (text.isEmpty())
            text = r.obj.value(QLatin1String("detail")).toString();
        if (text.isEmpty())
            text = QStringLiteral("登录失败");
        m_lastError = text;
    } else {
        // Without a text from the service, an HTTP 500 shows as the fallback with 500 in it, and a
        // missing answer shows the connection error.
        m_lastError = failureText(r, QStringLiteral("登录失败 (HTTP %1)").arg(r.status));
    }
    emit loginFailed(m_lastError);
    emit authChanged();
}

void AuthManager::registerUser(const QString &account, const QString &password, const QString &email)
{
    const QJsonObject body{
        {QStringLiteral("account"), account},
        {QStringLiteral("password"), password},
        {QStringLiteral("email"), email},
        {QStringLiteral("device_id"), m_deviceId},
    };
    QNetworkReply *reply = postJson(QStringLiteral("/api/auth/register"), body);
    connect(reply, &QNetworkReply::finished, this, &AuthManager::onRegisterReply);
}

// Success creates no session: the user still has to log in. Failure is reported through
// loginFailed, so listeners of that signal see registration errors as well.
void AuthManager::onRegisterReply()
{
    ReplyData r;
    if (!readReply(sender(), &r))
        return;
    if (r.ok) {
        if (!m_lastError.isEmpty())
            m_lastError.clear();
        emit authChanged();
        emit message(QStringLiteral("注册成功，请登录"));
        emit registerSucceeded();
        return;
    }
    m_lastError = failureText(r, QStringLiteral("注册失败 (HTTP %1)").arg(r.status));
    emit loginFailed(m_lastError);
    emit authChanged();
}

void AuthManager::validate()
{
    // The timer, the constructor and outside callers all come through here, so the signed-in test
    // is made here and not left to them.
    if (!m_loggedIn)
        return;
    QNetworkReply *reply = postJson(QStringLiteral("/api/auth/validate"),
                                    QJsonObject{{QStringLiteral("device_id"), m_deviceId}});
    connect(reply, &QNetworkReply::finished, this, &AuthManager::onValidateReply);
}

void AuthManager::onValidateReply()
{
    ReplyData r;
    if (!readReply(sender(), &r))
        return;
    // Only an explicit rejection ends the session. The empty text makes forceLogout emit loggedOut
    // without a message.
    if (r.status == 401 || r.status == 403) {
        forceLogout(QString());
        return;
    }
    if (r.ok) {
        applyUserInfo(r.obj.value(QLatin1String("user")).toObject(),
                      r.obj.value(QLatin1String("plan")).toObject());
        // This is what keeps the node list current: each successful check is followed by a silent
        // refresh.
        requestSubscription(true);
        return;
    }
    if (r.status == 200)
        return;
    // The service may just be down: stay signed in.
    emit authChanged();
}

// A missing name or email keeps the previous value, but the plan is replaced as a whole: without a
// plan object its name becomes empty and the expiry 0. State is saved before authChanged is
// emitted.
void AuthManager::applyUserInfo(const QJsonObject &user, const QJsonObject &plan)
{
    const QJsonValue name = user.value(QLatin1String("name"));
    if (name.isString())
        m_userName = name.toString();
    // Comes after the service's name so that it overrides it for guests.
    if (m_guest)
        m_userName = guestName();
    const QJsonValue email = user.value(QLatin1String("email"));
    if (email.isString())
        m_userEmail = email.toString();
    // Going through a variant also accepts a number: a plan named 3 becomes "3", where toString on
    // the JSON value would give an empty text.
    m_planName = plan.value(QLatin1String("name")).toVariant().toString();
    m_expireTime = toEpochSeconds(plan.value(QLatin1String("expire_time")));
    saveState();
    emit authChanged();
}

void AuthManager::forceLogout(const QString &text)
{
    // The tunnel, the proxy and the desktop proxy setting go before the session does.
    emit aboutToLogOut();
    m_watcher->stop();
    // Lets the next session show the node limit notice again.
    m_nodeCapNoticed = false;

    m_token.clear();
    m_guest = false;
    m_planName.clear();
    m_loggedIn = false;
    m_userName.clear();
    m_userEmail.clear();
    emit authChanged();

    m_expireTime = 0;
    resetInvite();
    resetMessages();
    // With the token already empty, this discards the stored form and writes an empty one, so the
    // next start is signed out. The profile fields and expiry have to be cleared before it, or the
    // old values would stay in the file.
    saveState();
    m_validateTimer->stop();

    m_lastError = text;
    emit loggedOut();
    if (!text.isEmpty())
        emit message(text);
}

void AuthManager::logout()
{
    if (m_loggedIn && !m_token.isEmpty()) {
        // Best effort: the token is revoked when the service can be reached;
        // the sign-out here never waits for it or depends on the answer.
        QNetworkReply *reply = postJson(QStringLiteral("/api/auth/logout"),
                                        QJsonObject{{QStringLiteral("device_id"), m_deviceId}});
        // No handler reads this answer, so the reply deletes itself instead of going through
        // readReply.
        connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    }
    // Runs after the request is built, because postJson takes the token from m_token, which
    // forceLogout clears.
    forceLogout(QStringLiteral("已退出登录"));
}

void AuthManager::onKicked(const QString &reason)
{
    // The reason is not shown; a kick ends the session without a message.
    Q_UNUSED(reason);
    forceLogout(QString());
}

// Zero and negative times mean no expiry, while 1 already counts as a date and shows as expired. A
// past time is given as a date, a future one to the minute, both in the local time zone.
QString AuthManager::expireText() const
{
    if (m_expireTime < 1)
        return QStringLiteral("无有效期");
    const QDateTime when = QDateTime::fromSecsSinceEpoch(m_expireTime).toLocalTime();
    if (when < QDateTime::currentDateTime())
        return QStringLiteral("已过期 ") + when.toString(QStringLiteral("yyyy-MM-dd"));
    return when.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// Looks at the sign-in alone; an expired plan doesn't block here. `reason` may be null and is left
// untouched when the answer is yes.
bool AuthManager::canConnect(QString *reason) const
{
    if (m_loggedIn)
        return true;
    if (reason)
        *reason = QStringLiteral("请先登录");
    return false;
}

// ---- subscription ----

void AuthManager::refreshSubscription()
{
    requestSubscription(false);
}

// `silent` marks refreshes the user didn't ask for, after a login or a validation, and suppresses
// the routine notices. It is stored on the reply because a silent and a requested refresh can be
// under way together.
void AuthManager::requestSubscription(bool silent)
{
    if (!m_loggedIn) {
        if (!silent)
            emit message(QStringLiteral("请先登录"));
        return;
    }
    QNetworkReply *reply = postJson(QStringLiteral("/api/subscribe"),
                                    QJsonObject{{QStringLiteral("device_id"), m_deviceId}},
                                    kSubscriptionReplyMax, kSubscriptionDeadlineMs);
    reply->setProperty(kPropSilent, silent);
    connect(reply, &QNetworkReply::finished, this, &AuthManager::onSubscribeReply);
}

void AuthManager::onSubscribeReply()
{
    ReplyData r;
    if (!readReply(sender(), &r))
        return;
    // Unlike in onValidateReply, a 403 here doesn't end the session. It is reported even for a
    // silent refresh.
    if (r.status == 403) {
        m_lastError = QStringLiteral("订阅已到期或无权限");
        emit authChanged();
        emit message(m_lastError);
        return;
    }
    if (r.tooLarge) {
        // Shown for the silent refresh too: the list would otherwise just stop updating.
        emit message(QStringLiteral("订阅数据超过 16 MiB，已忽略"));
        return;
    }
    const bool silent = r.reply->property(kPropSilent).toBool();
    if (r.ok) {
        QJsonArray nodes = r.obj.value(QLatin1String("nodes")).toArray();
        // Extra nodes are cut from the end, keeping the service's order: of 10003 nodes the last 3
        // go, while exactly 10000 pass without a notice.
        if (nodes.size() > kMaxNodes) {
            while (nodes.size() > kMaxNodes)
                nodes.removeLast();
            // Once per session, not at every minute's refresh.
            if (!m_nodeCapNoticed || !silent)
                emit message(QStringLiteral("节点数量超过 10000 个，仅保留前 10000 个"));
            m_nodeCapNoticed = true;
        }
        // The list isn't kept here, so listeners must take it from the signal. A successful reply
        // without nodes emits an empty list.
        emit subscriptionReady(nodes);
        if (!silent)
            emit message(QStringLiteral("已更新 ") + QString::number(nodes.size()) + QStringLiteral(" 个节点"));
        return;
    }
    if (r.status == 200)
        return;
    if (!silent)
        emit message(QStringLiteral("获取订阅失败 (HTTP %1)").arg(r.status));
}

// ---- invitation ----

void AuthManager::fetchInvite()
{
    QNetworkReply *reply = getAuthorized(QStringLiteral("/api/invite/me"));
    if (reply)
        connect(reply, &QNetworkReply::finished, this, &AuthManager::onInviteReply);
}

void AuthManager::onInviteReply()
{
    ReplyData r;
    if (!readReply(sender(), &r))
        return;
    // Only a successful answer for a still signed-in user is kept.
    if (!r.ok || !m_loggedIn)
        return;
    // Leaves the invitation data alone, without the reply's status flag, for the comparison and
    // for invite().
    r.obj.remove(QStringLiteral("success"));
    if (r.obj == m_invite)
        return;
    m_invite = r.obj;
    emit inviteChanged();
}

void AuthManager::resetInvite()
{
    if (m_invite.isEmpty())
        return;
    m_invite = QJsonObject();
    emit inviteChanged();
}

// ---- cached state ----

void AuthManager::loadState()
{
    // Without a readable file the members keep their defaults, which means signed out.
    const QString path = authFilePath();
    if (!QFile::exists(path))
        return;
    QSettings ini(path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError)
        return;
    const QString stored = ini.value(QStringLiteral("auth/token")).toString();
    m_userName = ini.value(QStringLiteral("auth/name")).toString();
    m_userEmail = ini.value(QStringLiteral("auth/email")).toString();
    m_planName = ini.value(QStringLiteral("auth/plan")).toString();
    m_expireTime = ini.value(QStringLiteral("auth/expire")).toLongLong();
    m_guest = ini.value(QStringLiteral("auth/guest")).toBool();

    bool legacy = false;
    bool lost = false;
    m_token = TokenStore::unprotect(stored, &legacy, &lost);
    // The sign-in state isn't stored separately; it follows from whether a token could be
    // recovered.
    m_loggedIn = !m_token.isEmpty();
    if (lost) {
        // Never readable again: signed out, and the dead seal leaves the file.
        m_storedToken.clear();
        m_storedFor.clear();
        saveState();
    } else if (legacy) {
        // A clear-text token from an older version: protect it now and take it
        // out of the file.
        m_storedToken.clear();
        // With both members empty, saveState sees a token not yet protected and calls protect
        // without a previous form, instead of passing the clear text as one.
        m_storedFor.clear();
        saveState();
    } else {
        // Remembering the pair lets later saves reuse the stored form. If no token came back but
        // it wasn't reported lost, the file stays as it is, so a later start can try again.
        m_storedToken = stored;
        m_storedFor = m_token;
    }
}

void AuthManager::saveState()
{
    // Protecting the token may wait on the secret service, and replies handled
    // meanwhile may save again; the outer call then writes the newest state.
    if (m_saving) {
        m_saveAgain = true;
        return;
    }
    // Example: while token A is being protected, a logout clears m_token and calls saveState,
    // which just sets m_saveAgain. The outer call then skips writing A, goes round again, discards
    // A's stored form and writes the empty state.
    m_saving = true;
    do {
        m_saveAgain = false;
        // A copy, because m_token may change while protect waits; m_storedFor must name the token
        // that was really protected.
        const QString token = m_token;
        if (token.isEmpty()) {
            if (!m_storedToken.isEmpty())
                TokenStore::discard(m_storedToken);
            m_storedToken.clear();
            m_storedFor.clear();
        } else if (token != m_storedFor) {
            const QString previous = m_storedToken;
            m_storedToken = TokenStore::protect(token, previous);
            // The previous form belongs to a token no longer in use, so it is discarded when no
            // new one takes its place.
            if (m_storedToken.isEmpty() && !previous.isEmpty())
                TokenStore::discard(previous);
            // An empty token goes into the file in this case; the session lasts until the program
            // ends, and tellSessionNotKept informs the user.
            if (m_storedToken.isEmpty())
                m_sessionNotKept = true;
            // Also remembered when protection failed, so it is tried once per token.
            m_storedFor = token;
        }
        // Skipped when a newer save is waiting, so an outdated state doesn't reach the file.
        if (!m_saveAgain)
            writeStateFile(m_storedToken);
    } while (m_saveAgain);
    m_saving = false;
}

// Receives the protected form, not m_token itself, or an empty string when there is none to keep.
// The section and key names must match those read in loadState.
bool AuthManager::writeStateFile(const QString &storedToken)
{
    if (!QDir().mkpath(dataDirPath())) {
        qWarning().noquote() << "[Auth] cannot create" << dataDirPath();
        return false;
    }
    QByteArray text = "[auth]\n";
    text += "token=" + iniValue(storedToken) + '\n';
    text += "name=" + iniValue(m_userName) + '\n';
    text += "email=" + iniValue(m_userEmail) + '\n';
    text += "plan=" + iniValue(m_planName) + '\n';
    text += "expire=" + QByteArray::number(m_expireTime) + '\n';
    text += QByteArray("guest=") + (m_guest ? "true" : "false") + '\n';

    // QSaveFile writes to a temporary file and replaces auth.ini on commit, so a failed save
    // leaves the earlier file intact.
    QSaveFile file(authFilePath());
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning().noquote() << "[Auth] cannot write" << authFilePath() << file.errorString();
        return false;
    }
    // Set before any content is written, so the data is restricted to the owner from the start.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(text);
    // Also fails if the write above did, which is why that result isn't tested separately.
    if (!file.commit()) {
        qWarning().noquote() << "[Auth] cannot write" << authFilePath() << file.errorString();
        return false;
    }
    return true;
}

// ---- support messages and plans ----

// What one message may hold; the service refuses longer ones too.
constexpr int kMaxMessageLength = 500;

void AuthManager::fetchMessages()
{
    QNetworkReply *reply = getAuthorized(QStringLiteral("/api/messages"));
    if (reply)
        connect(reply, &QNetworkReply::finished, this, &AuthManager::onMessagesReply);
}

void AuthManager::onMessagesReply()
{
    ReplyData r;
    if (!readReply(sender(), &r))
        return;
    // A list that arrives after sign-out belongs to nobody.
    if (!r.ok || !m_loggedIn)
        return;
    setMessages(r.obj.value(QLatin1String("messages")));
}

void AuthManager::sendMessage(const QString &text)
{
    const QString content = text.trimmed();
    // One message at a time: while m_msgSending is set, further calls are ignored, as are blank
    // texts and calls without a session.
    if (m_msgSending || content.isEmpty() || !m_loggedIn || m_token.isEmpty())
        return;
    // size() counts UTF-16 units, so an emoji outside the basic plane counts as two and 250 of
    // them fill the limit.
    if (content.size() > kMaxMessageLength) {
        emit message(QStringLiteral("留言最多 500 字"));
        return;
    }
    QNetworkReply *reply = postJson(QStringLiteral("/api/messages"), QJsonObject{{QStringLiteral("content"), content}});
    m_msgSending = true;
    emit msgSendingChanged();
    connect(reply, &QNetworkReply::finished, this, &AuthManager::onSendMessageReply);
}

void AuthManager::onSendMessageReply()
{
    ReplyData r;
    if (!readReply(sender(), &r))
        return;
    // Cleared before any outcome is examined; otherwise a failed submission would block later
    // ones.
    m_msgSending = false;
    emit msgSendingChanged();
    if (!m_loggedIn)
        return;
    if (!r.ok) {
        // An HTTP error without a message shows its status, such as 500. With a message, or with
        // no status at all, failureText picks the wording.
        emit message(r.status > 0 && r.obj.value(QLatin1String("message")).toString().isEmpty()
                         ? QStringLiteral("留言提交失败 (HTTP %1)").arg(r.status)
                         : failureText(r, QStringLiteral("留言提交失败")));
        return;
    }
    // The reply to a submission carries the message list itself, so no separate fetch follows.
    setMessages(r.obj.value(QLatin1String("messages")));
    emit message(QStringLiteral("留言已提交，客服会尽快回复"));
}

// Replaces the whole list, skipping entries without text. Anything that isn't an array counts as
// an empty list. An unchanged result emits nothing, which spares views a rebuild on repeated
// fetches.
void AuthManager::setMessages(const QJsonValue &list)
{
    QVariantList messages;
    const QJsonArray items = list.toArray();
    for (const QJsonValue &v : items) {
        const QJsonObject o = v.toObject();
        const QString content = o.value(QLatin1String("content")).toString();
        if (content.isEmpty())
            continue;
        messages.append(QVariantMap{
            {QStringLiteral("id"), o.value(QLatin1String("id")).toVariant()},
            {QStringLiteral("content"), content},
            {QStringLiteral("reply"), o.value(QLatin1String("reply")).toString()},
            {QStringLiteral("created"), o.value(QLatin1String("created")).toVariant()},
            {QStringLiteral("replied"), o.value(QLatin1String("replied")).toVariant()},
        });
    }
    if (messages == m_messages)
        return;
    m_messages = messages;
    emit messagesChanged();
}

void AuthManager::resetMessages()
{
    // Handled before the early return below, because a first message can be on its way while the
    // list is still empty.
    if (m_msgSending) {
        m_msgSending = false;
        emit msgSendingChanged();
    }
    if (m_messages.isEmpty())
        return;
    m_messages.clear();
    emit messagesChanged();
}

void AuthManager::fetchPlans()
{
    QNetworkReply *reply = getPublic(QStringLiteral("/api/plans"));
    if (reply)
        connect(reply, &QNetworkReply::finished, this, &AuthManager::onPlansReply);
}

void AuthManager::onPlansReply()
{
    ReplyData r;
    if (!readReply(sender(), &r))
        return;
    // A failed fetch keeps the plans already shown.
    if (!r.ok)
        return;
    QVariantList plans;
    const QJsonArray items = r.obj.value(QLatin1String("plans")).toArray();
    for (const QJsonValue &v : items) {
        const QJsonObject o = v.toObject();
        const QString name = o.value(QLatin1String("name")).toString().trimmed();
        if (name.isEmpty())
            continue;
        // Types are strict here: days given as the text "30" become 0, and a price given as a
        // number becomes empty.
        plans.append(QVariantMap{
            {QStringLiteral("name"), name},
            {QStringLiteral("days"), o.value(QLatin1String("days")).toInt()},
            {QStringLiteral("price"), o.value(QLatin1String("price")).toString()},
        });
    }
    if (plans == m_plans)
        return;
    m_plans = plans;
    emit plansChanged();
}

// Without a secret service the token cannot be kept, so the next start asks to
// sign in again. Said once a run, after the sign-in notice has had its time.
void AuthManager::tellSessionNotKept()
{
    // The first flag is set by saveState when protection fails, the second limits the notice to
    // once per run.
    if (!m_sessionNotKept || m_sessionNotKeptTold)
        return;
    m_sessionNotKeptTold = true;
    // 3000 + 200 gives 3200 ms. The sign-in is checked again when the timer fires, since the user
    // may have signed out meanwhile.
    QTimer::singleShot(kNoticeMs + 200, this, [this] {
        if (m_loggedIn)
            emit message(QStringLiteral("没有系统密钥服务，下次启动需重新登录"));
    });
}
