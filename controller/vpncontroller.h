#pragma once

#include "backends/singboxbackend.h"
#include "backends/vpnbackend.h"
#include "controller/healthprobe.h"
#include "catalogue/serverprofile.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

class AuthManager;
class ServerModel;
class SettingsManager;

// The one object that connects and disconnects. It owns the tunnel backend,
// keeps the connection state, the active server and the traffic counters, and
// publishes them to the window ("VPN") and the tray.
class VpnController : public QObject
{
    Q_OBJECT
    // VpnBackend::State as a plain number
    Q_PROPERTY(int state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString stateText READ stateText NOTIFY stateChanged)
    Q_PROPERTY(QString activeServerId READ activeServerId NOTIFY activeServerChanged)
    Q_PROPERTY(QString activeServerName READ activeServerName NOTIFY activeServerChanged)
    // row of the active server in the catalogue, -1 when it is not listed
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY activeServerChanged)
    Q_PROPERTY(qint64 rxBytes READ rxBytes NOTIFY trafficChanged)
    Q_PROPERTY(qint64 txBytes READ txBytes NOTIFY trafficChanged)
    Q_PROPERTY(QString rxText READ rxText NOTIFY trafficChanged)
    Q_PROPERTY(QString txText READ txText NOTIFY trafficChanged)
    Q_PROPERTY(qint64 sessionSeconds READ sessionSeconds NOTIFY sessionChanged)
    Q_PROPERTY(QString sessionText READ sessionText NOTIFY sessionChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY stateChanged)
    Q_PROPERTY(bool backendAvailable READ backendAvailable NOTIFY backendAvailableChanged)
    Q_PROPERTY(bool connected READ connected NOTIFY stateChanged)
    // Set while connected when the round trip through the node failed; the
    // state stays Connected (the core runs), the window shows the line.
    Q_PROPERTY(QString nodeWarning READ nodeWarning NOTIFY nodeWarningChanged)

public:
    VpnController(SettingsManager *settings, ServerModel *model, QObject *parent = nullptr);

    // The account client is created after the controller; until it is set no
    // sign-in check is made.
    void setAuthManager(AuthManager *auth);

    int state() const { return m_state; }
    QString stateText() const;
    QString activeServerId() const { return m_activeServerId; }
    QString activeServerName() const { return m_activeServerName; }
    int selectedIndex() const;
    qint64 rxBytes() const { return m_rxBytes; }
    qint64 txBytes() const { return m_txBytes; }
    QString rxText() const { return formatBytes(m_rxBytes); }
    QString txText() const { return formatBytes(m_txBytes); }
    qint64 sessionSeconds() const { return m_sessionSeconds; }
    QString sessionText() const { return formatDuration(m_sessionSeconds); }
    QString lastError() const { return m_lastError; }
    bool backendAvailable() const;
    bool connected() const { return m_state == VpnBackend::Connected; }
    QString nodeWarning() const { return m_nodeWarning; }

    VpnBackend *backend() const { return m_backend; }
    // Replaces the backend while no connection is under way.
    void setBackend(VpnBackend *backend);

    ServerProfile profileById(const QString &id, bool *found = nullptr) const;
    // What the core backend needs to know about a server.
    static SingBoxBackend::NodeConfig nodeConfigFor(const ServerProfile &profile);

    static QString formatBytes(qint64 bytes);
    static QString formatDuration(qint64 seconds);

signals:
    void stateChanged();
    void activeServerChanged();
    void trafficChanged();
    void sessionChanged();
    void stateMessage(const QString &text);
    void backendAvailableChanged();
    void nodeWarningChanged();

public slots:
    // At start-up, once the window is there: repairs what a run that ended
    // without cleaning up left behind. A kill switch it left stays in force when
    // a connect follows (connectFollows) and is replaced by it; otherwise, or
    // when that connect fails, it is lifted with a notice.
    void recoverEarlierRun(bool connectFollows);
    // For aboutToQuit: the kill switch off, the system proxy back.
    void releaseSystemState();
    void connectToServer(const QString &serverId);
    void connectToIndex(int index);
    void selectIndex(int index);
    void disconnect();
    void toggle();

private slots:
    void onBackendStarted();
    void onBackendStopped();
    void onBackendError(const QString &message);
    void pollStatus();
    void onSettingsChanged();
    void onProxySettingsChanged();
    void onTunnelModeChanged();
    void onLanAuthChanged();
    void onServerCountChanged();
    void onHealthProbeFinished(bool answered, const QString &cause);

private:
    void setState(VpnBackend::State state, const QString &message = QString());
    void liftAdoptedKillSwitch();
    void resetTraffic();
    void ensureRuleSets();
    void attachBackend(VpnBackend *backend);
    void adoptLeftTunnel();
    void reconnectIfConnected();
    SingBoxBackend *coreBackend() const;
    bool signedOut() const;
    void startHealthProbe();
    void setNodeWarning(const QString &text);

    SettingsManager *m_settings = nullptr;
    ServerModel *m_model = nullptr;
    AuthManager *m_auth = nullptr;
    VpnBackend *m_backend = nullptr;
    int m_state = VpnBackend::Disconnected;
    QString m_activeServerId;
    QString m_activeServerName;
    QString m_lastError;
    QString m_tunnelName;
    qint64 m_rxBytes = 0;
    qint64 m_txBytes = 0;
    QTimer m_pollTimer;
    // A kill switch an earlier run left, waiting for the start-up connect.
    bool m_adoptedKillSwitch = false;
    QElapsedTimer m_sessionClock;
    qint64 m_sessionSeconds = 0;
    HealthProbe m_healthProbe;
    QString m_nodeWarning;
    qint64 m_coreLogMark = 0; // size of the core's log when the probe began
};
