#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QFile;
class QJsonObject;
class QNetworkAccessManager;
class QNetworkReply;

// The self-updater: asks the service for the newest version of the build
// channel, downloads the announced installer, verifies it against the announced
// SHA-256 and starts it. AuthManager owns one and publishes its state.
class UpdateManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool updateAvailable READ updateAvailable NOTIFY updateChanged)
    Q_PROPERTY(QString updateVersion READ updateVersion NOTIFY updateChanged)
    Q_PROPERTY(QString updateNotes READ updateNotes NOTIFY updateChanged)
    Q_PROPERTY(QString updateState READ updateState NOTIFY updateChanged)
    Q_PROPERTY(int updateProgress READ updateProgress NOTIFY updateChanged)
    Q_PROPERTY(QString updateError READ updateError NOTIFY updateChanged)
    Q_PROPERTY(QString currentVersion READ currentVersion CONSTANT)

public:
    explicit UpdateManager(QNetworkAccessManager *network, QObject *parent = nullptr);
    ~UpdateManager() override;

    // Service base address without trailing slash; relative download addresses hang off it.
    void setApiBase(const QString &base) { m_apiBase = base; }

    bool updateAvailable() const { return m_available; }
    QString updateVersion() const { return m_version; }
    QString updateNotes() const { return m_notes; }
    QString updateState() const { return m_state; }
    int updateProgress() const { return m_progress; }
    QString updateError() const { return m_error; }
    QString currentVersion() const;

    // "test" when the first line of data/build_channel.txt is exactly "test", else "release".
    static QString updateChannel();
    // True when `announced` is newer than `current`, comparing the first three dot-separated numbers.
    static bool isNewerVersion(const QString &announced, const QString &current);
    // A version text that may go into a file name: letters, digits, '.', '-', '+', no "..".
    static bool isPlainVersion(const QString &version);
    static QString sha256OfFile(const QString &path);

    QString updateInstallerPath() const;
    QString installLocation() const;

    // The Ed25519 public key (32 bytes) releases must be signed with; the
    // built-in one unless a test sets another. Empty refuses every release.
    void setReleaseKey(const QByteArray &publicKey) { m_releaseKey = publicKey; }

    // Replaces the application quit that follows a started installer (tests).
    void setQuitHandler(std::function<void()> handler) { m_quit = std::move(handler); }

public slots:
    void checkForUpdates();
    void checkUpdatesInteractive();
    void startUpdateDownload();
    bool installUpdate();

signals:
    void updateChanged();
    void message(const QString &text);

private slots:
    void onVersionReply();
    void onDownloadReadyRead();
    void onDownloadProgress(qint64 received, qint64 total);
    void onUpdateDownloadReply();

private:
    void setState(const QString &state);
    void fail(const QString &text);
    void dropDownload();
    bool acceptSigned(const QJsonObject &reply, QJsonObject *metadata, QString *refusal) const;
    qint64 downloadLimit() const;
    void refuseOversize();

    QNetworkAccessManager *m_network;
    QString m_apiBase;
    QByteArray m_releaseKey;

    bool m_available = false;
    QString m_version;
    QString m_notes;
    QString m_state = QStringLiteral("idle");
    int m_progress = 0;
    QString m_error;
    QString m_downloadUrl;
    QString m_expectedSha256;
    qint64 m_expectedSize = 0;
    QString m_readyFile;
    bool m_checkRunning = false;
    bool m_interactive = false;
    QPointer<QNetworkReply> m_versionReply;

    QPointer<QNetworkReply> m_download;
    QFile *m_partial = nullptr;
    std::function<void()> m_quit;
};
