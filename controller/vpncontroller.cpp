/*
 * Takes one VPN connection from a chosen server to a live tunnel and back, over an exchangeable
 * backend. A connect looks the server up in the model, copies its map into a profile and hands
 * that to the backend, as a node config for the sing-box core or as a written config file for
 * other backends. The backend's started, stopped and error signals then move the state on through
 * setState(), which also ends polling and the health probe when the tunnel is no longer connected.
 * While connected, a one-second timer reads the traffic counters, and a change to a connection
 * setting reconnects.
 */
#include "controller/vpncontroller.h"

#include "account/authmanager.h"
#include "backends/helperbackend.h"
#include "backends/restorepoint.h"
#include "backends/wireguardtunnel.h"
#include "catalogue/servermodel.h"
#include "platform/dnsflush.h"
#include "platform/firewall.h"
#include "platform/tunnelcapability.h"
#include "settings/settingsmanager.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QVariantMap>


namespace {

// ensureRuleSets() builds both the resource path under :/assets/ and the target path in the data
// directory from these names, so they must match the bundled assets exactly.
const char *const kRuleSetFiles[] = {"geoip-cn.srs", "geosite-cn.srs"};

// How long the round trip after connecting may take before the node counts
// as not answering.
constexpr int kHealthTimeoutMs = 5000;

// The last error line the core wrote since `from` (its log is captured from
// standard error): it names what the node did (certificate, authentication,
// time-out) in the engine's words.
QString lastCoreError(const QString &path, qint64 from)
{
    QFile log(path);
    if (!log.open(QIODevice::ReadOnly))
        return QString();
    const qint64 size = log.size();
    // Only the end matters; a long session's log is not read whole.
    const qint64 start = qMax(from, size - 64 * 1024);
    // With a mark of 1000 and a log of 200000 bytes, start is 134464, so the first line read may
    // be cut in the middle. A log that has not grown past the mark gives an empty result.
    if (start >= size || !log.seek(start))
        return QString();
    const QList<QByteArray> lines = log.readAll().split('\n');
    // Searched from the end, so the newest matching line wins and earlier errors of the same
    // stretch are passed over.
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        if (it->contains("ERROR") || it->contains("FATAL"))
            return QString::fromUtf8(it->trimmed());
    }
    return QString();
}

// A port outside 1024 to 65535, such as 0, makes startHealthProbe() pass over that inbound and try
// its next choice.
bool validProxyPort(int port)
{
    return port >= 1024 && port <= 65535;
}

} // namespace

VpnController::VpnController(SettingsManager *settings, ServerModel *model, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_model(model)
{
    m_pollTimer.setInterval(1000);
    connect(&m_pollTimer, &QTimer::timeout, this, &VpnController::pollStatus);
    connect(&m_healthProbe, &HealthProbe::finished, this, &VpnController::onHealthProbeFinished);

#ifdef Q_OS_LINUX
    // A window that may not create a tunnel reaches the system tunnel through lantu-helper.
    if (!canCreateTunnel())
        attachBackend(new HelperBackend(this));
    else
#endif
        attachBackend(new SingBoxBackend(this));

    if (m_settings) {
        // The handlers differ in what they do first. Split, DNS and route changes only reconnect;
        // port, sharing and tunnel mode changes are also pushed to the core, even with no
        // connection up; the LAN user and password matter only while sharing is on.
        connect(m_settings, &SettingsManager::splitModeChanged, this, &VpnController::onSettingsChanged);
        connect(m_settings, &SettingsManager::dnsModeChanged, this, &VpnController::onSettingsChanged);
        connect(m_settings, &SettingsManager::customDnsChanged, this, &VpnController::onSettingsChanged);
        connect(m_settings, &SettingsManager::customRoutesChanged, this, &VpnController::onSettingsChanged);
        connect(m_settings, &SettingsManager::httpPortChanged, this, &VpnController::onProxySettingsChanged);
        connect(m_settings, &SettingsManager::socksPortChanged, this, &VpnController::onProxySettingsChanged);
        connect(m_settings, &SettingsManager::allowLanChanged, this, &VpnController::onProxySettingsChanged);
        connect(m_settings, &SettingsManager::lanUserChanged, this, &VpnController::onLanAuthChanged);
        connect(m_settings, &SettingsManager::lanPasswordChanged, this, &VpnController::onLanAuthChanged);
        connect(m_settings, &SettingsManager::tunnelModeChanged, this, &VpnController::onTunnelModeChanged);

        // Set in the constructor, so that the directory is in place before a caller can reach
        // recoverEarlierRun(), which asks RestorePoint for saved state.
        RestorePoint::setDirectory(m_settings->dataDir());
        if (SingBoxBackend *core = coreBackend()) {
            core->setProxyPorts(m_settings->httpPort(), m_settings->socksPort(), m_settings->allowLan());
            core->setTunnelMode(m_settings->tunnelMode());
            core->setRuleSetDir(m_settings->dataDir());
        }
    }

    if (m_model) {
        connect(m_model, &ServerModel::countChanged, this, &VpnController::onServerCountChanged);
        // Called once by hand, because a model filled before this point has already sent its
        // countChanged and would otherwise leave no server selected.
        onServerCountChanged();
    }
    emit backendAvailableChanged();
    // Comes after the model has been read: the lookup of the tunnel's name needs its rows, and the
    // server of a running tunnel must replace the first row that was just selected by default.
    adoptLeftTunnel();
}

// The helper keeps a tunnel and its kill switch when the window dies; a new window
// shows them as they are instead of claiming to be disconnected.
void VpnController::adoptLeftTunnel()
{
    const QString key = m_backend->leftRunning();
    if (!key.isEmpty()) {
        bool found = false;
        const ServerProfile profile = profileById(key, &found);
        // connectToServer() starts tunnels under the server's id, so the key serves as both server
        // id and tunnel name. A key that the model does not hold is still adopted, with an empty
        // name.
        m_activeServerId = key;
        m_activeServerName = found ? profile.name : QString();
        m_tunnelName = key;
        emit activeServerChanged();
        // The state is set directly and onBackendStarted() does not run, so adopting a tunnel
        // neither sets up a kill switch nor starts a health probe. Session time counts from the
        // adoption, not from when the tunnel first came up.
        setState(VpnBackend::Connected);
        qInfo("VpnController: the system tunnel of an earlier run is still up");
        resetTraffic();
        m_pollTimer.start();
        return;
    }
    // Reached only when no tunnel was left running. The Error state matters here: it is the one in
    // which disconnect() lifts a left-over kill switch, and it still allows a new connect.
    if (m_backend->killSwitchLeftOn())
        setState(VpnBackend::Error, QStringLiteral("断线保护仍在生效，网络已阻断，请重新连接"));
}

void VpnController::setAuthManager(AuthManager *auth)
{
    // The former manager is cut off first, so that only the current one can end the connection.
    // The QObject:: prefix is needed because this class's own disconnect() hides the inherited
    // one.
    if (m_auth)
        QObject::disconnect(m_auth, nullptr, this, nullptr);
    m_auth = auth;
    // Whatever ends the session (sign-out, a kick, an expired plan) ends the
    // connection first: tunnel, local proxy, desktop proxy setting and kill switch.
    if (m_auth)
        connect(m_auth, &AuthManager::aboutToLogOut, this, &VpnController::disconnect);
}

QString VpnController::stateText() const
{
    switch (m_state) {
    case VpnBackend::Disconnected: return QStringLiteral("未连接");
    case VpnBackend::Connecting: return QStringLiteral("连接中");
    case VpnBackend::Connected: return QStringLiteral("已连接");
    case VpnBackend::Disconnecting: return QStringLiteral("断开中");
    case VpnBackend::Error: return QStringLiteral("连接失败");
    }
    return QString();
}

// Worked out from the server id at each call instead of being stored, so a list that is reordered
// or refreshed cannot leave a stale row number. Gives -1 when nothing is selected or the id is not
// in the model.
int VpnController::selectedIndex() const
{
    if (m_activeServerId.isEmpty() || !m_model)
        return -1;
    for (int row = 0; row < m_model->count(); ++row) {
        if (m_model->serverIdAt(row) == m_activeServerId)
            return row;
    }
    return -1;
}

bool VpnController::backendAvailable() const
{
    return m_backend && m_backend->isAvailable();
}

// Takes ownership by becoming the backend's parent. The three signals connected here are how the
// outcome of a start or stop comes back to the controller.
void VpnController::attachBackend(VpnBackend *backend)
{
    m_backend = backend;
    m_backend->setParent(this);
    connect(m_backend, &VpnBackend::started, this, &VpnController::onBackendStarted);
    connect(m_backend, &VpnBackend::stopped, this, &VpnController::onBackendStopped);
    connect(m_backend, &VpnBackend::errorOccurred, this, &VpnController::onBackendError);
}

// Swaps the backend only in the Disconnected and Error states, since in the others the present
// backend may still be holding a tunnel. When the swap is refused, the backend passed in is
// neither adopted nor deleted.
void VpnController::setBackend(VpnBackend *backend)
{
    if (!backend || backend == m_backend)
        return;
    if (m_state != VpnBackend::Disconnected && m_state != VpnBackend::Error)
        return;
    if (m_backend) {
        // Disconnected before deleteLater(), because the old backend lives on until the event loop
        // deletes it and a late signal from it would change the state of the new one.
        QObject::disconnect(m_backend, nullptr, this, nullptr);
        m_backend->deleteLater();
    }
    attachBackend(backend);
    emit backendAvailableChanged();
    adoptLeftTunnel();
}

// Null when the backend is of another kind as well as when there is none, so callers use the
// result both as a check and to choose between the core's path and the general one.
SingBoxBackend *VpnController::coreBackend() const
{
    return qobject_cast<SingBoxBackend *>(m_backend);
}

// With no AuthManager set, nobody counts as signed out and connecting needs no login.
bool VpnController::signedOut() const
{
    return m_auth && !m_auth->loggedIn();
}

// Cleans up what an earlier run left on the system. If the recorded kill switch is no longer in
// the firewall, only the record is dropped. If it is, it is adopted, and with connectFollows it
// stays in force until onBackendStarted() replaces or lifts it, or until setState() reaches Error
// or Disconnected, so that no gap opens before the new tunnel.
void VpnController::recoverEarlierRun(bool connectFollows)
{
    SingBoxBackend::repairSystemProxy();
    if (!RestorePoint::firewallSaved())
        return;
    const QJsonObject saved = RestorePoint::firewallState();
    if (!Firewall::killSwitchPresent(saved)) {
        RestorePoint::clearFirewall();
        return;
    }
    qInfo("VpnController: a kill switch an earlier run left is in force");
    WireGuardTunnel::adoptKillSwitch(saved);
    m_adoptedKillSwitch = true;
    if (!connectFollows)
        liftAdoptedKillSwitch();
}

void VpnController::liftAdoptedKillSwitch()
{
    // Cleared before the signal below: a listener that causes another state change must not make
    // setState() lift the rules a second time.
    m_adoptedKillSwitch = false;
    WireGuardTunnel::disableKillSwitchRules();
    qInfo("VpnController: the kill switch an earlier run left was lifted");
    emit stateMessage(QStringLiteral("上次运行留下的断线保护已解除"));
}

void VpnController::releaseSystemState()
{
    if (SingBoxBackend *core = coreBackend())
        core->releaseSystemState();
    else
        WireGuardTunnel::disableKillSwitchRules();
}

// Sends stateChanged for a new state or a changed error text, and stateMessage for every call with
// a text. A connect that fails twice in the same way therefore sends stateMessage twice but
// stateChanged once. m_state and m_lastError are updated before stateChanged goes out, so
// listeners read the new values.
void VpnController::setState(VpnBackend::State state, const QString &message)
{
    // The connect a left-over kill switch waited for did not come.
    if (m_adoptedKillSwitch && (state == VpnBackend::Error || state == VpnBackend::Disconnected))
        liftAdoptedKillSwitch();
    if (state != m_state) {
        m_state = state;
        if (state == VpnBackend::Error) {
            // an error without a text keeps the previous one
            if (!message.isEmpty() && message != m_lastError)
                m_lastError = message;
        } else {
            m_lastError.clear();
        }
        // the poll only makes sense on a live tunnel
        if (state != VpnBackend::Connected) {
            m_pollTimer.stop();
            // A cancelled probe emits no finished(), so a late result cannot bring back the
            // warning that is cleared on the next line.
            m_healthProbe.cancel();
            setNodeWarning(QString());
        }
        emit stateChanged();
    } else if (state == VpnBackend::Error) {
        if (message.isEmpty())
            return;
        if (message != m_lastError) {
            m_lastError = message;
            emit stateChanged();
        }
    } else if (!m_lastError.isEmpty()) {
        m_lastError.clear();
        emit stateChanged();
    }

    if (state == VpnBackend::Error && !message.isEmpty())
        qWarning("VpnController: %s", qUtf8Printable(message));
    // repeated failures are still worth telling the user about
    if (!message.isEmpty())
        emit stateMessage(message);
}

// Connects to the selected server, or to the first row when none is selected. While a disconnect
// is under way the call does nothing, so a quick second press does not start a connection.
void VpnController::toggle()
{
    if (m_state == VpnBackend::Connecting || m_state == VpnBackend::Connected) {
        disconnect();
        return;
    }
    if (m_state == VpnBackend::Disconnecting)
        return;
    if (!m_activeServerId.isEmpty()) {
        connectToServer(m_activeServerId);
        return;
    }
    if (m_model && m_model->count() > 0) {
        const QString first = m_model->serverIdAt(0);
        if (!first.isEmpty())
            connectToServer(first);
        return;
    }
    if (signedOut())
        setState(VpnBackend::Error, QStringLiteral("请先登录"));
    else
        setState(VpnBackend::Error, QStringLiteral("暂无可用节点，请检查网络后刷新节点或重新登录"));
}

// Checks login, backend, server and expiry in that order and reports the first failure. The active
// server is replaced only after all of them pass, so a refused connect leaves the former selection
// as it was.
void VpnController::connectToServer(const QString &serverId)
{
    if (m_state == VpnBackend::Connecting || m_state == VpnBackend::Connected)
        return;
    if (signedOut()) {
        setState(VpnBackend::Error, QStringLiteral("请先登录"));
        return;
    }
    if (!m_backend || !m_backend->isAvailable()) {
        QString text = QStringLiteral("sing-box 核心未就绪");
        if (SingBoxBackend *core = coreBackend(); core && !core->loadError().isEmpty())
            text += QStringLiteral(": ") + core->loadError();
        setState(VpnBackend::Error, text);
        return;
    }

    bool found = false;
    const ServerProfile profile = profileById(serverId, &found);
    if (!found) {
        setState(VpnBackend::Error, QStringLiteral("节点不存在"));
        return;
    }
    // Seconds since the epoch; 0 or less means that no expiry is checked. A node whose time equals
    // the present second may still connect.
    if (profile.expireTime > 0 && profile.expireTime < QDateTime::currentSecsSinceEpoch()) {
        setState(VpnBackend::Error, QStringLiteral("该节点已到期"));
        return;
    }

    // setState() clears the text as well, but only after activeServerChanged has gone out, and
    // listeners to that signal should not read the error of an earlier attempt.
    m_lastError.clear();
    m_activeServerId = profile.id;
    m_activeServerName = profile.name;
    emit activeServerChanged();
    // Must come before the backend is told to start: if a backend reports its result from within
    // the start call, setting Connecting afterwards would overwrite that result.
    setState(VpnBackend::Connecting);
    m_tunnelName = profile.id;
    const QString where = profile.host.isEmpty() ? profile.endpoint
                                                 : QStringLiteral("%1:%2").arg(profile.host).arg(profile.port);
    qInfo("VpnController: connecting to \"%s\" (%s %s)", qUtf8Printable(profile.name),
          qUtf8Printable(profile.protocol), qUtf8Printable(where));

    const int splitMode = m_settings ? m_settings->splitMode() : 1;
    const QString customRoutes = m_settings ? m_settings->customRoutes() : QString();
    const QString dnsMode = m_settings ? m_settings->dnsMode() : QStringLiteral("custom");
    const QString customDns = m_settings ? m_settings->customDns() : QStringLiteral("8.8.8.8");

    if (SingBoxBackend *core = coreBackend()) {
        const SingBoxBackend::NodeConfig node = nodeConfigFor(profile);
        // Copies missing rule files into the data directory before the core, which is pointed at
        // that directory below, is started.
        ensureRuleSets();
        // Pushed again at each start because the constructor and the change handlers do not hand
        // over the LAN user and password; this is the one call that does, so a change to them
        // takes effect through a reconnect.
        if (m_settings) {
            core->setProxyPorts(m_settings->httpPort(), m_settings->socksPort(), m_settings->allowLan());
            core->setLanAuth(m_settings->lanUser(), m_settings->lanPassword());
            core->setTunnelMode(m_settings->tunnelMode());
            core->setRuleSetDir(m_settings->dataDir());
        }
        core->startWithNode(node, splitMode, customRoutes, dnsMode, customDns);
        return;
    }

    // Other backends work from a file: writeConfig() returns its path, an empty path counts as
    // failure, and the tunnel is started under the server's id.
    const QString tunnelsDir = m_settings ? m_settings->tunnelsDir() : QStringLiteral("data/tunnels");
    const QString path = m_backend->writeConfig(profile, splitMode, customRoutes, dnsMode, customDns, tunnelsDir);
    if (path.isEmpty()) {
        setState(VpnBackend::Error, QStringLiteral("生成配置失败"));
        return;
    }
    m_backend->start(path, m_tunnelName);
}

void VpnController::connectToIndex(int index)
{
    if (!m_model)
        return;
    const QString id = m_model->serverIdAt(index);
    if (!id.isEmpty())
        connectToServer(id);
}

// Changes the selection without connecting. An index outside the model, such as -1, clears it when
// no connection is up or being made; a row with an empty id changes nothing.
void VpnController::selectIndex(int index)
{
    if (m_model && index >= 0 && index < m_model->count()) {
        const QString id = m_model->serverIdAt(index);
        if (!id.isEmpty() && id != m_activeServerId) {
            m_activeServerId = id;
            m_activeServerName = m_model->serverAt(index).value(QStringLiteral("name")).toString();
            emit activeServerChanged();
        }
        return;
    }
    // a live connection keeps its server even when the row is gone
    if (m_state != VpnBackend::Connecting && m_state != VpnBackend::Connected && !m_activeServerId.isEmpty()) {
        m_activeServerId.clear();
        m_activeServerName.clear();
        emit activeServerChanged();
    }
}

void VpnController::disconnect()
{
    // Lifting a kill switch an earlier run left is the one thing to do without a tunnel.
    if (m_state == VpnBackend::Error && m_backend && m_backend->killSwitchLeftOn()) {
        m_backend->setKillSwitch(false, QString(), QString());
        setState(VpnBackend::Disconnected);
        return;
    }
    if (m_state == VpnBackend::Disconnected || m_state == VpnBackend::Error)
        return;
    // Set before stop(), so that a backend which reports stopped at once is not put back to
    // Disconnecting afterwards. The step to Disconnected comes from onBackendStopped().
    setState(VpnBackend::Disconnecting);
    qInfo("VpnController: disconnecting");
    if (m_backend) {
        // The kill switch goes before the tunnel, because rules that outlast the tunnel would keep
        // the network blocked after an intended disconnect.
        m_backend->setKillSwitch(false, QString(), QString());
        m_backend->stop(m_tunnelName);
    }
}

void VpnController::onServerCountChanged()
{
    if (!m_model)
        return;
    const bool busy = m_state == VpnBackend::Connecting || m_state == VpnBackend::Connected;
    if (m_model->count() == 0) {
        if (!m_activeServerId.isEmpty() && !busy) {
            m_activeServerId.clear();
            m_activeServerName.clear();
            emit activeServerChanged();
        }
        return;
    }
    // The selection follows the id, not the row: after a refresh that moves the server from row 0
    // to row 5 it stays selected, and the first row is chosen only if the id is gone.
    if (m_activeServerId.isEmpty() || selectedIndex() < 0)
        selectIndex(0);
}

void VpnController::onBackendStarted()
{
    // The kill switch comes before "connected": a connection asked to be
    // protected is not announced until it is.
    bool found = false;
    const ServerProfile profile = profileById(m_activeServerId, &found);
    // Proxy mode takes no kill switch, even when the setting is on.
    if (found && m_settings && m_settings->killSwitch() && m_settings->tunnelMode() != QLatin1String("proxy") && m_backend) {
        // the same host rule as the latency probe, so "[::1]:443" keeps its address
        if (!m_backend->setKillSwitch(true, profile.address, ServerModel::hostFromEndpoint(profile.endpoint))) {
            // An unprotected tunnel is taken down instead of being announced. Error is set last
            // because a stopped signal sent from within stop() sets Disconnected, which would
            // clear the error text.
            setState(VpnBackend::Disconnecting);
            m_backend->stop(m_tunnelName);
            setState(VpnBackend::Error, QStringLiteral("断线保护（Kill Switch）未能启用，连接已断开"));
            return;
        }
        // Our new rules replaced the ones a crashed run left.
        m_adoptedKillSwitch = false;
    }
    // Still set when this connection does not use a kill switch of its own; the left-over rules
    // then go before the connection is announced.
    if (m_adoptedKillSwitch)
        liftAdoptedKillSwitch();

    setState(VpnBackend::Connected, QStringLiteral("连接成功"));
    qInfo("VpnController: connected to \"%s\"", qUtf8Printable(m_activeServerName));
    // Answers cached before the tunnel came up may not suit the network path now in use, so names
    // are looked up afresh.
    platform::flushDnsCache();

    resetTraffic();
    m_pollTimer.start();
    startHealthProbe();
}

void VpnController::startHealthProbe()
{
    // The round trip goes through the core's own inbounds; other backends have none.
    const QString url = m_settings ? m_settings->healthUrl() : QString();
    // Without settings the address is empty, so every use of m_settings below this line has a
    // valid pointer.
    if (url.isEmpty() || !coreBackend())
        return;
    // Through the client's own proxy, so the request takes the node's road
    // whatever the tunnel mode is; the inbounds are those of the document.
    QNetworkProxy proxy;
    // The first match wins. With HTTP port 8080 the probe uses HTTP on 8080; with HTTP port 0 and
    // SOCKS port 8081 it uses SOCKS5 on 8081; with both at 0 it uses HTTP on 1080 in proxy mode,
    // and in other modes there is no probe.
    if (qEnvironmentVariableIsSet("TARN_PROXY_ONLY"))
        proxy = QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 7890);
    else if (validProxyPort(m_settings->httpPort()))
        proxy = QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), quint16(m_settings->httpPort()));
    else if (validProxyPort(m_settings->socksPort()))
        proxy = QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), quint16(m_settings->socksPort()));
    else if (m_settings->tunnelMode() == QLatin1String("proxy"))
        proxy = QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 1080);
    else
        return;
    const QString coreLog = m_settings->dataDir() + QStringLiteral("/singbox.log");
    // Taken before the probe starts, so that lastCoreError() reports only what the core wrote
    // during this round trip and not an error from an earlier session. A missing log gives 0.
    m_coreLogMark = QFileInfo(coreLog).size();
    m_healthProbe.start(QUrl(url), proxy, kHealthTimeoutMs);
}

// A failed probe changes no state: the tunnel stays up and the user gets a warning, while the
// cause and the core's last error go to the log.
void VpnController::onHealthProbeFinished(bool answered, const QString &cause)
{
    if (m_state != VpnBackend::Connected)
        return;
    if (answered) {
        qInfo("VpnController: the node answered the round trip");
        return;
    }
    const QString core = m_settings ? lastCoreError(m_settings->dataDir() + QStringLiteral("/singbox.log"), m_coreLogMark)
                                    : QString();
    qWarning("VpnController: connected, but the node does not answer: %s%s%s", qUtf8Printable(cause),
             core.isEmpty() ? "" : "; core: ", qUtf8Printable(core));
    setNodeWarning(QStringLiteral("已连接，但节点没有响应"));
}

void VpnController::setNodeWarning(const QString &text)
{
    if (text == m_nodeWarning)
        return;
    m_nodeWarning = text;
    emit nodeWarningChanged();
}

void VpnController::onBackendStopped()
{
    setState(VpnBackend::Disconnected);
    qInfo("VpnController: disconnected");
    // setState() stops the timer only when the state changes, so it is stopped here too for a
    // signal that arrives in the Disconnected state.
    m_pollTimer.stop();
    resetTraffic();
}

void VpnController::onBackendError(const QString &message)
{
    setState(VpnBackend::Error, message);
    m_pollTimer.stop();
}

void VpnController::pollStatus()
{
    if (!m_backend)
        return;
    long long rx = 0;
    long long tx = 0;
    // A result of 0 or less counts as a lost tunnel, and the counters are then left at their last
    // good values.
    if (m_backend->queryStatus(m_tunnelName, rx, tx) <= 0) {
        setState(VpnBackend::Error, QStringLiteral("隧道握手超时，连接已中断"));
        m_pollTimer.stop();
        return;
    }
    // Assigned, not added up: the totals shown are whatever the backend last reported.
    m_rxBytes = rx;
    m_txBytes = tx;
    emit trafficChanged();
    // Read from the clock instead of counting ticks, so a late or missed poll loses no time: 61900
    // ms gives 61 seconds.
    m_sessionSeconds = m_sessionClock.elapsed() / 1000;
    emit sessionChanged();
}

void VpnController::reconnectIfConnected()
{
    if (m_state != VpnBackend::Connected || m_activeServerId.isEmpty())
        return;
    // Copied first, because disconnect() emits signals and a listener may change the selection
    // before the connect below.
    const QString id = m_activeServerId;
    disconnect();
    connectToServer(id);
}

void VpnController::onSettingsChanged()
{
    reconnectIfConnected();
}

void VpnController::onProxySettingsChanged()
{
    if (SingBoxBackend *core = coreBackend(); core && m_settings)
        core->setProxyPorts(m_settings->httpPort(), m_settings->socksPort(), m_settings->allowLan());
    reconnectIfConnected();
}

void VpnController::onLanAuthChanged()
{
    // Only a shared proxy asks for it; a loopback-only one has nothing to change.
    if (m_settings && m_settings->allowLan())
        reconnectIfConnected();
}

void VpnController::onTunnelModeChanged()
{
    if (SingBoxBackend *core = coreBackend(); core && m_settings)
        core->setTunnelMode(m_settings->tunnelMode());
    reconnectIfConnected();
}

void VpnController::ensureRuleSets()
{
    if (!m_settings)
        return;
    const QString dir = m_settings->dataDir();
    QDir().mkpath(dir);
    for (const char *name : kRuleSetFiles) {
        const QString target = dir + QLatin1Char('/') + QLatin1String(name);
        const QString resource = QStringLiteral(":/assets/") + QLatin1String(name);
        // A file already in the data directory is never overwritten, so a copy the user has
        // replaced survives, while a deleted one comes back at the next connect through the core.
        if (QFile::exists(target) || !QFile::exists(resource))
            continue;
        // copies of resources come out read-only; the user's own copy is owner read-write
        if (QFile::copy(resource, target))
            QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
}

// Used at both ends of a session, so the display returns to zero at once instead of at the next
// poll.
void VpnController::resetTraffic()
{
    m_rxBytes = 0;
    m_txBytes = 0;
    m_sessionSeconds = 0;
    m_sessionClock.restart();
    emit trafficChanged();
    emit sessionChanged();
}

// Looks the id up row by row and takes the first match. An unknown id gives a default profile with
// *found false, so callers must check found before they use the result.
ServerProfile VpnController::profileById(const QString &id, bool *found) const
{
    ServerProfile profile;
    if (found)
        *found = false;
    if (!m_model)
        return profile;

    int row = -1;
    for (int i = 0; i < m_model->count(); ++i) {
        if (m_model->serverIdAt(i) == id) {
            row = i;
            break;
        }
    }
    if (row < 0)
        return profile;

    const QVariantMap map = m_model->serverAt(row);
    auto text = [&map](const char *key) { return map.value(QLatin1String(key)).toString(); };
    auto has = [&map](const char *key) { return map.contains(QLatin1String(key)); };

    profile.id = text("id");
    profile.name = text("name");
    profile.protocol = text("protocol");
    // A record that names no protocol is taken as WireGuard.
    if (profile.protocol.isEmpty())
        profile.protocol = QStringLiteral("wireguard");
    profile.privateKey = text("privateKey");
    profile.publicKey = text("publicKey");
    profile.address = text("address");
    profile.endpoint = text("endpoint");
    profile.allowedIps = text("allowedIps");
    profile.dns = text("dns");
    // Guarded by has() so that a missing key leaves the default of ServerProfile in place; port,
    // insecure and expireTime are treated alike. The bandwidth and mtu values further down have no
    // guard and become 0 when missing.
    if (has("keepalive"))
        profile.keepalive = map.value(QStringLiteral("keepalive")).toInt();
    profile.host = text("host");
    if (has("port"))
        profile.port = map.value(QStringLiteral("port")).toInt();
    profile.uuid = text("uuid");
    profile.password = text("password");
    profile.method = text("method");
    profile.security = text("security");
    profile.network = text("network");
    profile.tls = text("tls");
    profile.serverName = text("serverName");
    if (has("insecure"))
        profile.insecure = map.value(QStringLiteral("insecure")).toBool();
    if (has("expireTime"))
        profile.expireTime = map.value(QStringLiteral("expireTime")).toLongLong();
    profile.path = text("path");
    profile.hostHeader = text("hostHeader");
    profile.serviceName = text("serviceName");
    profile.alpn = text("alpn");
    profile.fingerprint = text("fingerprint");
    profile.realityPublicKey = text("realityPublicKey");
    profile.realityShortId = text("realityShortId");
    profile.flow = text("flow");
    profile.obfs = text("obfs");
    profile.obfsPassword = text("obfsPassword");
    profile.upMbps = map.value(QStringLiteral("upMbps")).toInt();
    profile.downMbps = map.value(QStringLiteral("downMbps")).toInt();
    profile.reserved = text("reserved");
    profile.mtu = map.value(QStringLiteral("mtu")).toInt();

    if (found)
        *found = true;
    return profile;
}

SingBoxBackend::NodeConfig VpnController::nodeConfigFor(const ServerProfile &profile)
{
    SingBoxBackend::NodeConfig node;
    node.id = profile.id;
    node.name = profile.name;

    // Compared in lower case, so "VMess" and "vmess" are the same. A name that matches none of the
    // five below falls through to WireGuard.
    const QString protocol = profile.protocol.toLower();
    if (protocol == QLatin1String("vmess"))
        node.protocol = SingBoxBackend::VMess;
    else if (protocol == QLatin1String("vless"))
        node.protocol = SingBoxBackend::VLESS;
    else if (protocol == QLatin1String("trojan"))
        node.protocol = SingBoxBackend::Trojan;
    else if (protocol == QLatin1String("shadowsocks"))
        node.protocol = SingBoxBackend::Shadowsocks;
    else if (protocol == QLatin1String("hysteria2"))
        node.protocol = SingBoxBackend::Hysteria2;
    else
        node.protocol = SingBoxBackend::WireGuard;

    node.server = profile.host.isEmpty() ? profile.endpoint : profile.host;
    // A port that is missing, 0 or negative becomes 443.
    node.port = profile.port > 0 ? profile.port : 443;
    node.uuid = profile.uuid;
    node.password = profile.password;
    node.method = profile.method;
    node.security = profile.security;
    node.network = profile.network;
    node.tls = profile.tls;
    node.serverName = profile.serverName;
    node.insecure = profile.insecure;
    node.privateKey = profile.privateKey;
    node.publicKey = profile.publicKey;
    node.localAddress = profile.address;
    node.expireTime = profile.expireTime;
    node.path = profile.path;
    node.hostHeader = profile.hostHeader;
    node.serviceName = profile.serviceName;
    node.alpn = profile.alpn;
    node.fingerprint = profile.fingerprint;
    node.realityPublicKey = profile.realityPublicKey;
    node.realityShortId = profile.realityShortId;
    node.flow = profile.flow;
    node.obfs = profile.obfs;
    node.obfsPassword = profile.obfsPassword;
    node.upMbps = profile.upMbps;
    node.downMbps = profile.downMbps;
    // WireGuard details the engine needs beyond the keys: without them a
    // service's restricted peer or its reserved bytes would be ignored.
    node.allowedIps = profile.allowedIps;
    node.keepalive = profile.keepalive;
    node.reserved = profile.reserved;
    node.mtu = profile.mtu;
    return node;
}

// Divides by 1024 until the value is below it or TB is reached: 1023 gives "1023 B", 1536 gives
// "1.50 KB", and 1024 TB stays "1024.00 TB". Zero and negative counts give "0 B".
QString VpnController::formatBytes(qint64 bytes)
{
    if (bytes < 1)
        return QStringLiteral("0 B");
    static const char *const units[] = {"B", "KB", "MB", "GB", "TB"};
    double value = double(bytes);
    int unit = 0;
    while (value >= 1024.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    return QString::number(value, 'f', unit == 0 ? 0 : 2) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

// Hours appear only from one hour up: 125 gives "02:05" and 3725 gives "01:02:05". Two digits are
// a minimum width, so 100 hours show as "100:00:00".
QString VpnController::formatDuration(qint64 seconds)
{
    const qint64 hours = seconds / 3600;
    const qint64 minutes = (seconds % 3600) / 60;
    const qint64 secs = seconds % 60;
    const QLatin1Char zero('0');
    if (hours < 1)
        return QStringLiteral("%1:%2").arg(minutes, 2, 10, zero).arg(secs, 2, 10, zero);
    return QStringLiteral("%1:%2:%3").arg(hours, 2, 10, zero).arg(minutes, 2, 10, zero).arg(secs, 2, 10, zero);
}
