#pragma once

#include <QObject>
#include <QString>

class QSettings;

// Persistent user preferences, kept in settings.ini beside the executable.
// Every read goes to the file and every effective change is written through
// at once, so there is nothing to load or flush.
class SettingsManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int splitMode READ splitMode WRITE setSplitMode NOTIFY splitModeChanged)
    Q_PROPERTY(QString customRoutes READ customRoutes WRITE setCustomRoutes NOTIFY customRoutesChanged)
    Q_PROPERTY(QString dnsMode READ dnsMode WRITE setDnsMode NOTIFY dnsModeChanged)
    Q_PROPERTY(QString customDns READ customDns WRITE setCustomDns NOTIFY customDnsChanged)
    Q_PROPERTY(bool killSwitch READ killSwitch WRITE setKillSwitch NOTIFY killSwitchChanged)
    Q_PROPERTY(bool autoConnect READ autoConnect WRITE setAutoConnect NOTIFY autoConnectChanged)
    Q_PROPERTY(bool minimizeToTray READ minimizeToTray WRITE setMinimizeToTray NOTIFY minimizeToTrayChanged)
    Q_PROPERTY(bool startMinimized READ startMinimized WRITE setStartMinimized NOTIFY startMinimizedChanged)
    Q_PROPERTY(QString theme READ theme WRITE setTheme NOTIFY themeChanged)
    Q_PROPERTY(bool systemDark READ systemDark NOTIFY systemThemeChanged)
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged)
    Q_PROPERTY(int httpPort READ httpPort WRITE setHttpPort NOTIFY httpPortChanged)
    Q_PROPERTY(int socksPort READ socksPort WRITE setSocksPort NOTIFY socksPortChanged)
    Q_PROPERTY(bool allowLan READ allowLan WRITE setAllowLan NOTIFY allowLanChanged)
    Q_PROPERTY(QString tunnelMode READ tunnelMode WRITE setTunnelMode NOTIFY tunnelModeChanged)
    Q_PROPERTY(bool autoCheckUpdate READ autoCheckUpdate WRITE setAutoCheckUpdate NOTIFY autoCheckUpdateChanged)
    // Start at login: read from and written to the desktop's autostart entry, not settings.ini.
    Q_PROPERTY(bool autoStart READ autoStart WRITE setAutoStart NOTIFY autoStartChanged)
    // Optional sign-in for the proxy while it is shared with the network.
    Q_PROPERTY(QString lanUser READ lanUser WRITE setLanUser NOTIFY lanUserChanged)
    Q_PROPERTY(QString lanPassword READ lanPassword WRITE setLanPassword NOTIFY lanPasswordChanged)
    // Where the round trip after connecting goes, through the local proxy;
    // empty switches the check off.
    Q_PROPERTY(QString healthUrl READ healthUrl WRITE setHealthUrl NOTIFY healthUrlChanged)

public:
    // Stored and passed around as a plain int.
    enum SplitMode { Global = 0, Smart = 1, Custom = 2 };
    Q_ENUM(SplitMode)

    explicit SettingsManager(QObject *parent = nullptr);
    ~SettingsManager() override;

    int splitMode() const;
    QString customRoutes() const;
    QString dnsMode() const;
    QString customDns() const;
    bool killSwitch() const;
    bool autoConnect() const;
    bool minimizeToTray() const;
    bool startMinimized() const;
    QString theme() const;
    bool systemDark() const;
    QString language() const;
    int httpPort() const;
    int socksPort() const;
    bool allowLan() const;
    QString tunnelMode() const;
    // Whether this process may create the system tunnel; taken once at start.
    Q_INVOKABLE bool canCreateTunnel() const { return m_canCreateTunnel; }
    bool autoCheckUpdate() const;
    QString healthUrl() const;
    bool autoStart() const;
    QString lanUser() const;
    QString lanPassword() const;

    // The data directory (AppDirs) and its "/tunnels"; no trailing slash.
    QString dataDir() const;
    QString tunnelsDir() const;

signals:
    void splitModeChanged();
    void customRoutesChanged();
    void dnsModeChanged();
    void customDnsChanged();
    void killSwitchChanged();
    void autoConnectChanged();
    void minimizeToTrayChanged();
    void startMinimizedChanged();
    void themeChanged();
    void systemThemeChanged();
    void languageChanged();
    void httpPortChanged();
    void socksPortChanged();
    void allowLanChanged();
    void tunnelModeChanged();
    void autoCheckUpdateChanged();
    void autoStartChanged();
    void lanUserChanged();
    void lanPasswordChanged();
    void healthUrlChanged();

public slots:
    void setSplitMode(int value);
    void setCustomRoutes(const QString &value);
    void setDnsMode(const QString &value);
    void setCustomDns(const QString &value);
    void setKillSwitch(bool value);
    void setAutoConnect(bool value);
    void setMinimizeToTray(bool value);
    void setStartMinimized(bool value);
    void setTheme(const QString &value);
    void setLanguage(const QString &value);
    void setHttpPort(int value);
    void setSocksPort(int value);
    void setAllowLan(bool value);
    void setTunnelMode(const QString &value);
    void setAutoCheckUpdate(bool value);
    void setHealthUrl(const QString &value);
    void setAutoStart(bool value);
    void setLanUser(const QString &value);
    void setLanPassword(const QString &value);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watchSystemTheme();
    void store(const QString &key, const QVariant &value);
    void migrate();

    QSettings *m_settings;
    bool m_themeChangeSeen = false;
    bool m_canCreateTunnel = false;
};
