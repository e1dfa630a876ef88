#include "backends/helperbackend.h"

#include "backends/helperprotocol.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QtDebug>

namespace {

// Shown when the system tunnel cannot be had: names both ways out.
const char kNoHelper[] = "系统隧道需要 lantu-helper 服务：请安装澜途软件包并将当前用户加入 lantu 组，或在设置中改用本地代理模式";
const char kStartFailed[] = "sing-box 启动失败，请检查节点或权限";

} // namespace

HelperBackend::HelperBackend(QObject *parent)
    : SingBoxBackend(parent)
{
}

HelperBackend::~HelperBackend()
{
    // The helper keeps the tunnel and the kill switch of a window that closes
    // without disconnecting; quitting the window on purpose ends them.
    if (m_helperTunnel) {
        request({{"op", "killswitch"}, {"on", false}, {"server", ""}});
        request({{"op", "stop"}});
    }
}

QJsonObject HelperBackend::request(const QJsonObject &message, int timeoutMs)
{
    if (!m_socket)
        m_socket = new QLocalSocket(this);
    if (m_socket->state() != QLocalSocket::ConnectedState) {
        m_socket->abort();
        m_socket->connectToServer(HelperProtocol::socketPath());
        if (!m_socket->waitForConnected(1000))
            return {};
    }
    QJsonObject full = message;
    full.insert(QStringLiteral("v"), HelperProtocol::kVersion);
    m_socket->write(HelperProtocol::frame(full));
    if (!m_socket->waitForBytesWritten(timeoutMs))
        return {};

    QByteArray buffer;
    QByteArray payload;
    QElapsedTimer clock;
    clock.start();
    while (HelperProtocol::takeFrame(buffer, &payload) == HelperProtocol::Take::Incomplete) {
        const int left = timeoutMs - int(clock.elapsed());
        if (left <= 0 || !m_socket->waitForReadyRead(left)) {
            if (m_socket->bytesAvailable() == 0) {
                m_socket->abort();
                return {};
            }
        }
        buffer.append(m_socket->readAll());
    }
    const QJsonObject answer = QJsonDocument::fromJson(payload).object();
    if (!answer.value(QStringLiteral("ok")).toBool())
        qWarning().noquote() << "helper:" << answer.value(QStringLiteral("error")).toString();
    return answer;
}

bool HelperBackend::helperAnswers() const
{
    return !const_cast<HelperBackend *>(this)->request({{"op", "hello"}}, 2000).isEmpty();
}

bool HelperBackend::isAvailable() const
{
    // The system tunnel needs no library in this process when the helper hosts it;
    // without a helper the start itself says what is missing.
    if (tunnelMode() != QLatin1String("proxy"))
        return true;
    return SingBoxBackend::isAvailable();
}

void HelperBackend::startWithJson(const QString &json)
{
    if (tunnelMode() == QLatin1String("proxy")) {
        m_helperTunnel = false;
        SingBoxBackend::startWithJson(json);
        return;
    }
    const QJsonObject document = QJsonDocument::fromJson(json.toUtf8()).object();
    bool tun = false;
    for (const QJsonValue &inbound : document.value(QStringLiteral("inbounds")).toArray())
        tun = tun || inbound.toObject().value(QStringLiteral("type")).toString() == QLatin1String("tun");
    if (!tun) {
        // A document without a tunnel (TARN_PROXY_ONLY) needs no privilege.
        m_helperTunnel = false;
        SingBoxBackend::startWithJson(json);
        return;
    }
    const QJsonObject answer = request({{"op", "start"}, {"tunnel", m_nodeId.isEmpty() ? QStringLiteral("tunnel") : m_nodeId},
                                        {"document", document}},
                                       15000);
    if (answer.isEmpty()) {
        emit errorOccurred(QString::fromUtf8(kNoHelper));
        return;
    }
    if (!answer.value(QStringLiteral("ok")).toBool()) {
        const QString error = answer.value(QStringLiteral("error")).toString();
        emit errorOccurred(error.startsWith(QLatin1String("not allowed")) ? QString::fromUtf8(kNoHelper)
                                                                         : QString::fromUtf8(kStartFailed));
        return;
    }
    m_helperTunnel = true;
    // The window's own flush needs privileges an unprivileged window may lack.
    request({{"op", "flushdns"}});
    emit started();
}

void HelperBackend::stop(const QString &tunnelKey)
{
    if (!m_helperTunnel) {
        SingBoxBackend::stop(tunnelKey);
        return;
    }
    request({{"op", "stop"}});
    m_helperTunnel = false;
    emit stopped();
}

int HelperBackend::queryStatus(const QString &tunnelKey, long long &rxBytes, long long &txBytes)
{
    if (!m_helperTunnel)
        return SingBoxBackend::queryStatus(tunnelKey, rxBytes, txBytes);
    rxBytes = 0;
    txBytes = 0;
    const QJsonObject answer = request({{"op", "status"}});
    rxBytes = qint64(answer.value(QStringLiteral("rx")).toDouble());
    txBytes = qint64(answer.value(QStringLiteral("tx")).toDouble());
    return answer.value(QStringLiteral("alive")).toInt();
}

bool HelperBackend::setKillSwitch(bool on, const QString &unused, const QString &serverAddress)
{
    Q_UNUSED(unused);
    // Off is sent even without a tunnel of ours: it lifts one an earlier window left.
    if (on && !m_helperTunnel)
        return true;
    const QJsonObject answer = request({{"op", "killswitch"}, {"on", on}, {"server", serverAddress}});
    // Switching on counts only when the helper says the rules are in place.
    return !on || answer.value(QStringLiteral("ok")).toBool();
}

QString HelperBackend::leftRunning()
{
    const QJsonObject hello = request({{"op", "hello"}}, 2000);
    if (!hello.value(QStringLiteral("running")).toBool())
        return QString();
    m_helperTunnel = true;
    return hello.value(QStringLiteral("tunnel")).toString();
}

bool HelperBackend::killSwitchLeftOn()
{
    return request({{"op", "hello"}}, 2000).value(QStringLiteral("killSwitch")).toBool();
}
