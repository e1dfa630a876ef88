#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QObject>
#include <QVariantList>
#include <QString>
#include <QStringList>

class QNetworkReply;
class QTimer;
class SessionWatcher;
class UpdateManager;

// Client of the account service: base address and request rules, sign-in and
// the cached session, device identity, node subscription, session watcher.
class AuthManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool loggedIn READ loggedIn NOTIFY authChanged)
    Q_PROPERTY(QString userName READ userName NOTIFY authChanged)
    Q_PROPERTY(QString userEmail READ userEmail NOTIFY authChanged)
    Q_PROPERTY(bool guest READ guest NOTIFY authChanged)
    Q_PROPERTY(QString planName READ planName NOTIFY authChanged)
    Q_PROPERTY(qint64 expireTime READ expireTime NOTIFY authChanged)
    Q_PROPERTY(QString expireText READ expireText NOTIFY authChanged)
    Q_PROPERTY(QString lastError READ lastError WRITE setLastError NOTIFY authChanged)
    Q_PROPERTY(QString deviceId READ deviceId CONSTANT)
    Q_PROPERTY(QString apiBase READ apiBase WRITE setApiBase NOTIFY apiBaseChanged)
    // Self-update state; all notify through updateChanged.
    Q_PROPERTY(bool updateAvailable READ updateAvailable NOTIFY updateChanged)
    Q_PROPERTY(QString updateVersion READ updateVersion NOTIFY updateChanged)
    Q_PROPERTY(QString updateNotes READ updateNotes NOTIFY updateChanged)
    Q_PROPERTY(QString updateState READ updateState NOTIFY updateChanged)
    Q_PROPERTY(int updateProgress READ updateProgress NOTIFY updateChanged)
    Q_PROPERTY(QString updateError READ updateError NOTIFY updateChanged)
    Q_PROPERTY(QString currentVersion READ currentVersion CONSTANT)
    Q_PROPERTY(QVariantList messages READ messages NOTIFY messagesChanged)
    Q_PROPERTY(bool msgSending READ msgSending NOTIFY msgSendingChanged)
    Q_PROPERTY(QVariantList plans READ plans NOTIFY plansChanged)

public:
    explicit AuthManager(QObject *parent = nullptr);
    ~AuthManager() override;

    QString apiBase() const { return m_apiBase; }
    void setApiBase(const QString &base);
    Q_INVOKABLE QStringList apiDomains() const { return m_apiDomains; }
    void setApiDomains(const QStringList &domains);

    QString lastError() const { return m_lastError; }
    void setLastError(const QString &text);

    bool loggedIn() const { return m_loggedIn; }
    QString userName() const { return m_userName; }
    QString userEmail() const { return m_userEmail; }
    bool guest() const { return m_guest; }
    QString planName() const { return m_planName; }
    qint64 expireTime() const { return m_expireTime; }
    QString expireText() const;
    QString deviceId() const { return m_deviceId; }
    QString token() const { return m_token; }

    // Whether a connection may be made; `reason` gets the notice when not.
    bool canConnect(QString *reason = nullptr) const;

    // The invitation data as the service last sent it.
    QJsonObject invite() const { return m_invite; }

    // "<application dir>/data/auth.ini"
    static QString authFilePath();

    // Self-update, carried out by the owned UpdateManager.
    bool updateAvailable() const;
    QString updateVersion() const;
    QString updateNotes() const;
    QString updateState() const;
    int updateProgress() const;
    QString updateError() const;
    QString currentVersion() const;
    Q_INVOKABLE QString updateChannel() const;
    QString updateInstallerPath() const;
    QString installLocation() const;
    UpdateManager *updater() const { return m_updater; }

    // The support inbox: the user's messages ({id, content, reply, created, replied}),
    // oldest first, as the service last sent them; and the operator's plans
    // ({name, days, price}).
    QVariantList messages() const { return m_messages; }
    bool msgSending() const { return m_msgSending; }
    QVariantList plans() const { return m_plans; }

public slots:
    void login(const QString &account, const QString &password);
    void registerUser(const QString &account, const QString &password, const QString &email);
    void guestLogin();
    void logout();
    void validate();
    void refreshSubscription();
    void fetchInvite();
    void checkForUpdates();
    void checkUpdatesInteractive();
    void startUpdateDownload();
    bool installUpdate();
    void fetchMessages();
    void sendMessage(const QString &text);
    void fetchPlans();

signals:
    void authChanged();
    void apiBaseChanged();
    void loginSucceeded();
    void loginFailed(const QString &message);
    void registerSucceeded();
    void loggedOut();
    void subscriptionReady(const QJsonArray &nodes);
    void orderCreated(const QString &orderNo, int amountCents);
    void orderStatusChanged(const QString &orderNo, const QString &status);
    void orderPaid();
    void message(const QString &text);
    void messagesChanged();
    void msgSendingChanged();
    void inviteChanged();
    void payConfigChanged();
    void plansChanged();
    void updateChanged();
    // Emitted first thing when the session ends (sign-out, kick, rejected token),
    // while the token is still held: the connection is ended before the session.
    void aboutToLogOut();

private slots:
    void onLoginReply();
    void onRegisterReply();
    void onValidateReply();
    void onSubscribeReply();
    void onInviteReply();
    void onKicked(const QString &reason);
    void onMessagesReply();
    void onSendMessageReply();
    void onPlansReply();

private:
    struct ReplyData;

    QNetworkReply *postJson(const QString &path, const QJsonObject &body);
    QNetworkReply *postJson(const QString &path, const QJsonObject &body, qint64 maxBytes, int deadlineMs);
    QNetworkReply *getPublic(const QString &path);
    QNetworkReply *getAuthorized(const QString &path);
    bool readReply(QObject *sender, ReplyData *out);
    QString failureText(const ReplyData &reply, const QString &fallback) const;
    QString networkErrorText(const ReplyData &reply) const;
    void sendLogin(const QJsonObject &body, bool guest, bool retried);

    void applyUserInfo(const QJsonObject &user, const QJsonObject &plan);
    void requestSubscription(bool silent);
    void forceLogout(const QString &text);
    void resetInvite();
    void loadState();
    void saveState();
    bool writeStateFile(const QString &storedToken);

    QNetworkAccessManager m_nam;
    UpdateManager *m_updater = nullptr;
    QString m_apiBase;
    QStringList m_apiDomains;
    QString m_lastError;

    bool m_loggedIn = false;
    QString m_userName;
    QString m_userEmail;
    QString m_token;
    bool m_guest = false;
    QString m_planName;
    qint64 m_expireTime = 0;
    QString m_deviceId;
    QJsonObject m_invite;
    bool m_nodeCapNoticed = false;

    // What auth/token holds and for which token, so that the protected form is
    // only produced again when the token changes.
    QString m_storedToken;
    QString m_storedFor;
    bool m_saving = false;
    bool m_saveAgain = false;

    QTimer *m_validateTimer;
    SessionWatcher *m_watcher;

    QVariantList m_messages;
    bool m_msgSending = false;
    QVariantList m_plans;
    void setMessages(const QJsonValue &list);
    void resetMessages();

    bool m_sessionNotKept = false;     // the last token could not be protected
    bool m_sessionNotKeptTold = false;
    void tellSessionNotKept();
};
