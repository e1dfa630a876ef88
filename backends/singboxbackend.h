#pragma once

#include "backends/vpnbackend.h"

#include <QByteArray>
#include <QHash>
#include <QLibrary>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>

// Hosts the proxy core library in-process: loads it, hands it one JSON
// document and polls it until it runs. The poll is timer-driven and the
// desktop proxy is applied on a worker thread, so a connect never stalls the
// window; started() or errorOccurred() arrive from the event loop.
class SingBoxBackend : public VpnBackend
{
    Q_OBJECT
public:
    enum Protocol {
        WireGuard = 0,
        VMess = 1,
        VLESS = 2,
        Trojan = 3,
        Shadowsocks = 4,
        Hysteria2 = 5,
    };
    Q_ENUM(Protocol)

    struct NodeConfig
    {
        QString id;
        QString name;
        int protocol = 0;
        QString server;
        int port = 0;
        QString uuid;
        QString password;
        QString method;
        QString security;
        QString network;
        QString tls;
        QString serverName;
        bool insecure = false;
        QString privateKey;
        QString publicKey;
        QString localAddress;
        qint64 expireTime = 0;
        // Transport (VMess, VLESS, Trojan): network selects it.
        QString path;
        QString hostHeader;
        QString serviceName;
        // TLS details.
        QString alpn; // comma-separated
        QString fingerprint;
        QString realityPublicKey;
        QString realityShortId;
        QString flow; // VLESS
        // Hysteria2.
        QString obfs;
        QString obfsPassword;
        int upMbps = 0;
        int downMbps = 0;
        // WireGuard; localAddress may hold several comma-separated addresses.
        QString allowedIps;
        int keepalive = 0;
        QString reserved;
        int mtu = 0;
    };

    explicit SingBoxBackend(QObject *parent = nullptr);
    ~SingBoxBackend() override;

    QString loadError() const;
    bool isAvailable() const override;

    void setProxyPorts(int httpPort, int socksPort, bool lanSharing);
    // Sign-in for the shared proxy while LAN sharing is on; an empty user asks for none.
    void setLanAuth(const QString &user, const QString &password);
    // This machine's own addresses, kept from LAN neighbours; start refreshes them.
    void setLocalAddresses(const QStringList &addresses);
    void setTunnelMode(const QString &mode);
    QString tunnelMode() const { return m_tunnelMode; }
    void setRuleSetDir(const QString &dir);

    void startWithNode(const NodeConfig &node, int splitMode, const QString &customRoutes,
                       const QString &dnsMode, const QString &customDns);
    // Virtual so the helper-backed host can send the system tunnel's document elsewhere.
    virtual void startWithJson(const QString &json);

    QString writeConfig(const ServerProfile &profile, int splitMode, const QString &customRoutes,
                        const QString &dnsMode, const QString &customDns, const QString &dir) override;
    void start(const QString &configPath, const QString &tunnelKey) override;
    void stop(const QString &tunnelKey) override;
    int queryStatus(const QString &tunnelKey, long long &rxBytes, long long &txBytes) override;
    bool setKillSwitch(bool on, const QString &unused, const QString &serverAddress) override;

    void applySystemProxy(bool enable);
    // Lifts the kill switch and puts the system proxy back: for quitting, also
    // when the process will be killed right after (a Windows session end).
    void releaseSystemState();
    // At start-up: puts back the system proxy setting a run that ended without
    // cleaning up left pointing at its port. True when it did.
    static bool repairSystemProxy();

    QString buildConfigJson(const NodeConfig &node, int splitMode, const QString &customRoutes,
                            const QString &dnsMode, const QString &customDns) const;
    static QString splitRulesJson(int splitMode, const QString &customRoutes);

    // The engine's refusal of a document, said in the user's terms.
    static QString refusalText(const QString &engineText);

protected:
    // The id of the node of the last startWithNode: the tunnel key.
    QString m_nodeId;

private:
    using StartFn = quintptr (*)(const char *);
    using StatusFn = int (*)(void *, void *);
    using StopFn = void (*)();
    using FreeFn = void (*)(char *);

    using CheckFn = char *(*)(const char *);

    bool loadLibrary();
    void pollStart();
    void failStart();
    void finishStart(quint64 generation);
    // An export the library may lack (see kOptionalExports); null when absent.
    QFunctionPointer optionalExport(const char *name) const;
    // Empty when the document may be started; otherwise the text to show.
    QString checkDocument(const QByteArray &utf8);

    QLibrary m_library;
    QString m_loadError;
    QString m_lastConfigPath;
    bool m_running = false;
    int m_httpPort = 22307;
    int m_socksPort = 22308;
    bool m_lanSharing = false;
    QString m_lanUser;
    QString m_lanPassword;
    QStringList m_localAddresses;
    QString m_tunnelMode = QStringLiteral("vpn");
    QString m_ruleSetDir;
    // System proxy values saved by the first enable, put back by the disable.
    bool m_proxyApplied = false;
    uint m_savedProxyEnable = 0;
    QString m_savedProxyServer;
    QString m_savedProxyOverride;
    QMutex m_proxyMutex;
    // One thread, so proxy changes happen in the order they were asked for.
    QThreadPool m_proxyPool;
    // The start poll: a look, then 75 ms to the next one.
    QTimer m_pollTimer;
    int m_polls = 0;
    bool m_seenStarting = false;
    // Bumped by every start and stop; late work of an earlier start is dropped.
    quint64 m_startGeneration = 0;
    StartFn m_startFn = nullptr;
    StatusFn m_statusFn = nullptr;
    StopFn m_stopFn = nullptr;
    FreeFn m_freeFn = nullptr;
    QHash<QByteArray, QFunctionPointer> m_optionalExports;
};
