#pragma once

#include "backends/singboxbackend.h"

#include <QByteArray>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QNetworkProxy>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpServer>

namespace CoreTest {

QString toolPath(const QString &program);
// The rule-set files as the client ships them.
QString assetPath(const QString &file);
// A TCP port nothing listens on right now.
int freePort();
bool canConnect(const QHostAddress &address, int port);

// The node description the client makes from a service node record.
SingBoxBackend::NodeConfig nodeFromRecord(const QJsonObject &record);

// lantu-testserver in a child process, optionally under a prefix such as
// "ip netns exec NS".
class TestServer
{
public:
    TestServer();
    ~TestServer();
    bool start(const QStringList &args, const QStringList &prefix = {});
    void kill();
    QList<QJsonObject> nodes() const { return m_nodes; }
    // The node of a protocol or of an extra kind ("vless-reality").
    QJsonObject node(const QString &kind) const;
    // Where a node's client reaches the server host's loopback address.
    QString loopbackFor(const QString &protocol) const;
    // Connections the server accepted, by kind (through its counters endpoint
    // when reachable, else from its log).
    QMap<QString, int> counts();
    // "accepted <protocol> connection to <destination>" lines seen so far.
    QStringList acceptedLog();
    QString error() const { return m_error; }

private:
    QProcess m_process;
    QList<QJsonObject> m_nodes;
    QString m_counters;
    QString m_wireguardGateway;
    QByteArray m_stderr;
    QString m_error;
};

// Serves "hello <path> from <local address>" to every request, on any address.
class EchoHttpServer : public QObject
{
    Q_OBJECT
public:
    bool listen(const QHostAddress &address = QHostAddress::Any, quint16 port = 0);
    quint16 port() const { return m_server.serverPort(); }
    int served() const { return m_served; }

private:
    QTcpServer m_server;
    int m_served = 0;
};

struct Reply {
    bool ok = false;
    int status = 0;
    QByteArray body;
    QString error;
};
// One GET, through the given proxy (NoProxy for a plain request), with a time-out.
Reply get(const QString &url, const QNetworkProxy &proxy, int timeoutMs = 10000);

} // namespace CoreTest
