#pragma once

#include <QObject>
#include <QString>

struct ServerProfile;

// Abstract tunnel engine. The controller holds one implementation through this
// base and moves its own State on the three signals below.
class VpnBackend : public QObject
{
    Q_OBJECT
public:
    enum State {
        Disconnected = 0,
        Connecting = 1,
        Connected = 2,
        Disconnecting = 3,
        Error = 4,
    };
    Q_ENUM(State)

    explicit VpnBackend(QObject *parent = nullptr) : QObject(parent) {}

    virtual bool isAvailable() const = 0;
    // Writes the engine's file for the profile into `dir`; empty result on failure.
    virtual QString writeConfig(const ServerProfile &profile, int splitMode, const QString &customRoutes,
                                const QString &dnsMode, const QString &customDns, const QString &dir) = 0;
    // Ends with exactly one of started() or errorOccurred().
    virtual void start(const QString &configPath, const QString &tunnelKey) = 0;
    // Always ends with stopped(), whether or not anything ran.
    virtual void stop(const QString &tunnelKey) = 0;
    // Counters are zeroed first; result > 0 while the tunnel is alive.
    virtual int queryStatus(const QString &tunnelKey, long long &rxBytes, long long &txBytes) = 0;
    // False when switching on failed: the machine is not protected.
    virtual bool setKillSwitch(bool on, const QString &unused, const QString &serverAddress) = 0;
    // A tunnel an earlier run of the window left running (its key), and whether a
    // kill switch it left is still in force; only a backend that outlives the
    // window (the Linux helper) has either.
    virtual QString leftRunning() { return QString(); }
    virtual bool killSwitchLeftOn() { return false; }

signals:
    void started();
    void stopped();
    void errorOccurred(const QString &message);
};
