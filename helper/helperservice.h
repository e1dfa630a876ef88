#pragma once

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QStringList>

#include <sys/types.h>

class QLocalServer;
class QLocalSocket;
class SingBoxBackend;

// lantu-helper's whole job: one Unix socket, peers checked by their kernel
// credentials, one engine for the system tunnel and the kill switch's table.
// The tunnel and the kill switch outlive the window that asked for them; a
// window that comes back finds them with "hello".
class HelperService : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        QString socketPath;   // /run/lantu/helper.sock
        QString group;        // members may use the helper (root always may)
        QString ruleSetDir;   // the helper's own rule-set files
        QString stateFile;    // the kill switch's servers, for a restart of the helper
    };

    explicit HelperService(const Options &options, QObject *parent = nullptr);
    ~HelperService() override;

    // Puts back what a killed helper left (the kill switch), then listens.
    bool start(QString *error);

    // The reply to one request; public so the rules can be tested without a socket.
    QJsonObject handle(const QJsonObject &request);

private:
    void onNewConnection();
    void onReadyRead(QLocalSocket *socket);
    bool peerAllowed(QLocalSocket *socket, QString *who) const;
    void reply(QLocalSocket *socket, const QJsonObject &message);
    void reconcile();
    void saveKillSwitch();

    QJsonObject opHello() const;
    QJsonObject opStart(const QJsonObject &request);
    QJsonObject opStop();
    QJsonObject opStatus();
    QJsonObject opKillSwitch(const QJsonObject &request);

    Options m_options;
    gid_t m_gid = gid_t(-1);
    QLocalServer *m_server = nullptr;
    SingBoxBackend *m_engine = nullptr;
    QHash<QLocalSocket *, QByteArray> m_buffers;
    bool m_running = false;
    QString m_tunnelKey;
    bool m_killSwitch = false;
    QString m_killSwitchServer;
    QString m_lastEngineError;
};
