#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include "catalogue/serverprofile.h"

class SettingsManager;

// The server catalogue: the user's own WireGuard peers followed by the nodes the
// account service delivers, published as a list model and kept in servers.json.
class ServerModel : public QAbstractListModel
{
    Q_OBJECT
    // Number of profiles.
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // Bumped whenever a latency result is stored, so views can rebuild cheaply.
    Q_PROPERTY(int pingRevision READ pingRevision NOTIFY pingRevisionChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1, // 257
        NameRole,
        EndpointRole,
        AddressRole,
        PingRole,
        PingTextRole,
        ProtocolRole,
        FromSubscriptionRole, // 264
    };
    Q_ENUM(Role)

    explicit ServerModel(QObject *parent = nullptr);
    explicit ServerModel(SettingsManager *settings, QObject *parent = nullptr);
    // Writes latency results still waiting for their save.
    ~ServerModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_servers.size()); }
    int pingRevision() const { return m_pingRevision; }

    Q_INVOKABLE QVariantMap serverAt(int index) const;
    Q_INVOKABLE QString serverIdAt(int index) const;

    Q_INVOKABLE bool importConfigText(const QString &text, const QString &name);
    Q_INVOKABLE bool importFile(const QString &path);
    Q_INVOKABLE int importSubscription(const QString &jsonArray);
    // Share links the user pasted (vmess://, vless://, trojan://, ss://, hy2://,
    // wireguard://, or a base64 body of them), added as the user's own profiles.
    // Answers {"imported": n, "failures": [{"line": n, "reason": text}, ...]}.
    Q_INVOKABLE QVariantMap importLinks(const QString &text);
    Q_INVOKABLE void clearSubscriptionServers();
    Q_INVOKABLE bool removeAt(int index);
    Q_INVOKABLE bool renameAt(int index, const QString &name);

    Q_INVOKABLE void pingAt(int index);
    Q_INVOKABLE void pingAll();

    // Parses WireGuard configuration text; *ok tells whether the result can connect.
    static ServerProfile parseProfile(const QString &text, const QString &name, bool *ok = nullptr);
    // "host:port", "[v6]:port" or a bare host -> the host alone.
    static QString hostFromEndpoint(const QString &endpoint);
    // "未测速" for a negative value, otherwise "<n> ms".
    static QString pingText(int pingMs);

    QString dataDir() const;
    QString storagePath() const;

    // Read-only view for the rest of the client (controller, tests).
    const QList<ServerProfile> &servers() const { return m_servers; }

signals:
    void countChanged();
    void pingRevisionChanged();
    void message(const QString &text);

private:
    void load();
    bool save();
    bool setAsideUnreadableFile();
    void removeSubscriptionRows();
    void pingOne(int row);
    void applyPingResult(int row, int pingMs);
    void probeFinished();

    QList<ServerProfile> m_servers;
    SettingsManager *m_settings = nullptr;
    int m_pingRevision = 0;
    // servers.json existed but held no array: keep it for the user before overwriting.
    bool m_setAsidePending = false;
    // Latency results are saved at most once a second while they arrive, and at
    // once when the last outstanding probe has reported: one save per result made
    // pingAll's disk traffic grow with the square of the catalogue.
    int m_probesOutstanding = 0;
    bool m_pingSavePending = false;
    QTimer m_pingSaveTimer;
};
