/*
 * Serves framed JSON requests on a Unix socket and carries them out on one engine and one kill
 * switch. onNewConnection() admits a peer through peerAllowed() and gives it a buffer;
 * onReadyRead() cuts frames from that buffer and sends back what handle() returns. The op methods
 * share the running flag, tunnel key and kill switch state, whichever socket asks. The kill switch
 * is mirrored in the state file, from which reconcile() restores it before start() listens. Work
 * runs on one event loop, except that opStart() waits in a nested one.
 */
#include "helper/helperservice.h"

#include "backends/helperprotocol.h"
#include "backends/singboxbackend.h"
#include "backends/wireguardtunnel.h"
#include "helper/documentcheck.h"
#include "platform/dnsflush.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

// The two common fields are inserted last, so they win over a field of the same name passed in.
QJsonObject ok(QJsonObject fields = {})
{
    fields.insert(QStringLiteral("v"), HelperProtocol::kVersion);
    fields.insert(QStringLiteral("ok"), true);
    return fields;
}

QJsonObject failure(const QString &error)
{
    return QJsonObject{{"v", HelperProtocol::kVersion}, {"ok", false}, {"error", error}};
}

// A host as the kill switch takes it: an address or a DNS name, nothing else.
bool plausibleHost(const QString &host)
{
    // The length limit is that of a full DNS name; colons and brackets let IPv6 addresses through.
    // A name like vpn.example.org passes, while one with a space or a semicolon does not. An empty
    // host is accepted as well and means that no server is named.
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9.:_\\[\\]-]{1,253}$"));
    return host.isEmpty() || shape.match(host).hasMatch();
}

bool tableExists()
{
    const QString nft = QStandardPaths::findExecutable(QStringLiteral("nft"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    QProcess p;
    p.start(nft.isEmpty() ? QStringLiteral("nft") : nft,
            {QStringLiteral("list"), QStringLiteral("table"), QStringLiteral("inet"), QStringLiteral("lantu_killswitch")});
    // nft exits with an error when the table does not exist. A missing program or a run over 8
    // seconds also counts as no table.
    return p.waitForFinished(8000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

HelperService::HelperService(const Options &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_engine(new SingBoxBackend(this))
{
    m_engine->setTunnelMode(QStringLiteral("vpn"));
    // Connected before the waiting handlers of opStart(), and Qt calls handlers in the order of
    // connection, so the text is already stored when the wait there ends.
    connect(m_engine, &SingBoxBackend::errorOccurred, this, [this](const QString &text) { m_lastEngineError = text; });
}

HelperService::~HelperService()
{
    // Stopped on purpose (systemctl stop, package removal): the engine's host lifts
    // the kill switch as it goes, so nothing is left to put back.
    delete m_engine;
    m_engine = nullptr;
    // With no record, the next start() has no kill switch to restore. A killed helper never
    // reaches this line, and the file it leaves behind is what reconcile() reads.
    QFile::remove(m_options.stateFile);
}

bool HelperService::start(QString *error)
{
    // If the group is unknown, m_gid keeps the value gid_t(-1), which peerAllowed() takes as root
    // only.
    const QByteArray group = m_options.group.toLocal8Bit();
    if (const struct group *g = ::getgrnam(group.constData()))
        m_gid = g->gr_gid;
    else
        qWarning("group %s does not exist: only root may use the helper", group.constData());

    // Done before listening, so the first "hello" already reports a restored kill switch.
    reconcile();

    const QString dir = QFileInfo(m_options.socketPath).absolutePath();
    QDir().mkpath(dir);
    // A killed helper leaves its socket file behind, and listen() would fail on it as an address
    // in use.
    QLocalServer::removeServer(m_options.socketPath);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption | QLocalServer::GroupAccessOption);
    if (!m_server->listen(m_options.socketPath)) {
        *error = m_server->errorString();
        return false;
    }
    const QByteArray path = QFile::encodeName(m_options.socketPath);
    // Connecting to a Unix socket on Linux needs write permission on its file, so group members
    // get in only once the file belongs to their group with mode 0660.
    if (m_gid != gid_t(-1) && ::chown(path.constData(), 0, m_gid) != 0)
        qWarning("cannot give the socket to group %s", group.constData());
    ::chmod(path.constData(), 0660);
    connect(m_server, &QLocalServer::newConnection, this, &HelperService::onNewConnection);
    qInfo("listening on %s for root and group %s", path.constData(), group.constData());
    return true;
}

// A helper that was killed cannot have lifted its table. The table is one
// transaction, so it is whole or absent; with our record of it, it is put back
// as it was (still failing closed), without one it is removed.
void HelperService::reconcile()
{
    QFile state(m_options.stateFile);
    if (state.open(QIODevice::ReadOnly)) {
        const QJsonObject saved = QJsonDocument::fromJson(state.read(4096)).object();
        state.close();
        // Content that is not valid JSON yields an empty server, which plausibleHost() accepts, so
        // a damaged record still brings the kill switch back, only without a server.
        m_killSwitchServer = saved.value(QStringLiteral("server")).toString();
        if (plausibleHost(m_killSwitchServer)) {
            WireGuardTunnel::setKillSwitchStatic(true, QString(), m_killSwitchServer);
            m_killSwitch = true;
            qInfo("kill switch from the previous run kept in force");
            return;
        }
    }
    if (tableExists()) {
        // The table comes from an earlier process, so this one's flag does not know of it; the
        // flag is set to match before the rules are taken down.
        WireGuardTunnel::killSwitchActive() = true;
        WireGuardTunnel::disableKillSwitchRules();
        qInfo("kill switch table without a record removed");
    }
}

void HelperService::saveKillSwitch()
{
    if (!m_killSwitch) {
        QFile::remove(m_options.stateFile);
        return;
    }
    // QSaveFile writes a temporary file and renames it on commit, so a helper killed in between
    // leaves the old record whole rather than half a new one.
    QSaveFile file(m_options.stateFile);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(QJsonObject{{"server", m_killSwitchServer}}).toJson(QJsonDocument::Compact));
        if (!file.commit())
            qWarning("cannot record the kill switch in %s", qPrintable(m_options.stateFile));
    }
}

bool HelperService::peerAllowed(QLocalSocket *socket, QString *who) const
{
    // The kernel fills these in for the connecting process, so nothing the peer sends can alter
    // them.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    *who = QStringLiteral("uid %1 pid %2").arg(cred.uid).arg(cred.pid);
    if (cred.uid == 0)
        return true;
    if (m_gid == gid_t(-1))
        return false;
    if (cred.gid == m_gid)
        return true;
    // Membership as the system records it for the peer's user.
    std::vector<char> buf(16384);
    // The strings in pw point into buf, so buf must live until the last use of pw_name. An unknown
    // user is reported as success with found left null, hence both tests.
    passwd pw{};
    passwd *found = nullptr;
    if (::getpwuid_r(cred.uid, &pw, buf.data(), buf.size(), &found) != 0 || !found)
        return false;
    // count goes in as the room available and comes out as the number of groups. For a user in 70
    // groups the first call fails and sets count to 70, and the second call then fits.
    int count = 64;
    std::vector<gid_t> groups(count);
    if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) {
        groups.resize(count);
        if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0)
            return false;
    }
    // Runs to count, not to the vector's size: unused entries are zero, which is the gid of root's
    // group.
    for (int i = 0; i < count; ++i)
        if (groups[i] == m_gid)
            return true;
    return false;
}

void HelperService::onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        QString who;
        if (!peerAllowed(socket, &who)) {
            qWarning("refused %s: not root and not in group %s", qPrintable(who), qPrintable(m_options.group));
            reply(socket, failure(QStringLiteral("not allowed: join the group %1").arg(m_options.group)));
            socket->disconnectFromServer();
            socket->deleteLater();
            continue;
        }
        qInfo("window connected (%s)", qPrintable(who));
        // The buffer entry marks an admitted connection. onReadyRead() ignores a socket without
        // one, and a refused socket never gets one.
        m_buffers.insert(socket, QByteArray());
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
            if (m_running || m_killSwitch)
                qInfo("window gone; tunnel %s, kill switch %s until it comes back", m_running ? "kept" : "down",
                      m_killSwitch ? "in force" : "off");
        });
    }
}

void HelperService::onReadyRead(QLocalSocket *socket)
{
    auto it = m_buffers.find(socket);
    if (it == m_buffers.end())
        return;
    it->append(socket->readAll());
    // One read may bring several frames or part of one. Complete frames are answered in order, and
    // a partial one waits in the buffer for more bytes.
    for (;;) {
        QByteArray payload;
        const HelperProtocol::Take take = HelperProtocol::takeFrame(*it, &payload);
        if (take == HelperProtocol::Take::Incomplete)
            return;
        if (take == HelperProtocol::Take::Oversized) {
            // The stream cannot be followed after a bad length: answer and hang up.
            qWarning("frame over %d bytes refused", HelperProtocol::kMaxFrame);
            reply(socket, failure(QStringLiteral("frame too large (limit %1 bytes)").arg(HelperProtocol::kMaxFrame)));
            m_buffers.remove(socket);
            socket->disconnectFromServer();
            return;
        }
        QJsonParseError parseError{};
        const QJsonDocument doc = QJsonDocument::fromJson(payload, &parseError);
        // Bad JSON inside a complete frame leaves the frame boundaries intact, so the connection
        // stays open, unlike after an oversized frame.
        if (parseError.error != QJsonParseError::NoError || !doc.isObject())
            reply(socket, failure(QStringLiteral("request is not a JSON object")));
        else
            reply(socket, handle(doc.object()));
        // Handling a request can run a nested event loop, and replying can end in a disconnect
        // that removes the buffer. The old iterator may then be invalid, so it is looked up again.
        it = m_buffers.find(socket);
        if (it == m_buffers.end())
            return;
    }
}

void HelperService::reply(QLocalSocket *socket, const QJsonObject &message)
{
    socket->write(HelperProtocol::frame(message));
    socket->flush();
}

QJsonObject HelperService::handle(const QJsonObject &request)
{
    const QJsonValue v = request.value(QStringLiteral("v"));
    // Compared as a double, so a fractional version is refused instead of being cut to a whole
    // number; a missing or textual one fails the first test.
    if (!v.isDouble() || v.toDouble() != HelperProtocol::kVersion)
        return failure(QStringLiteral("unsupported protocol version (this helper speaks %1)").arg(HelperProtocol::kVersion));
    const QString op = request.value(QStringLiteral("op")).toString();
    if (op == QLatin1String("hello"))
        return opHello();
    if (op == QLatin1String("start"))
        return opStart(request);
    if (op == QLatin1String("stop"))
        return opStop();
    if (op == QLatin1String("status"))
        return opStatus();
    if (op == QLatin1String("killswitch"))
        return opKillSwitch(request);
    if (op == QLatin1String("flushdns")) {
        platform::flushDnsCache();
        return ok();
    }
    return failure(QStringLiteral("unknown op"));
}

QJsonObject HelperService::opHello() const
{
    return ok({{"running", m_running}, {"tunnel", m_tunnelKey}, {"killSwitch", m_killSwitch}});
}

QJsonObject HelperService::opStart(const QJsonObject &request)
{
    const QString key = request.value(QStringLiteral("tunnel")).toString();
    if (key.isEmpty() || key.size() > 256)
        return failure(QStringLiteral("tunnel key missing or too long"));
    if (!request.value(QStringLiteral("document")).isObject())
        return failure(QStringLiteral("document missing"));
    if (m_running)
        return failure(QStringLiteral("a tunnel is already running; stop it first"));
    QJsonObject document = request.value(QStringLiteral("document")).toObject();
    if (const QString refused = DocumentCheck::check(document, m_options.ruleSetDir); !refused.isEmpty()) {
        qWarning("document refused: %s", qPrintable(refused));
        return failure(QStringLiteral("document refused: ") + refused);
    }
    if (!m_engine->isAvailable())
        return failure(QStringLiteral("core library not loaded: ") + m_engine->loadError());

    bool started = false;
    // The engine may signal from inside startWithJson(), before the loop runs, when quit() has no
    // effect. This flag then skips the wait, which would otherwise last until the timer.
    bool done = false;
    QEventLoop wait;
    const auto conn = connect(m_engine, &SingBoxBackend::started, this, [&] {
        started = done = true;
        wait.quit();
    });
    const auto failed = connect(m_engine, &SingBoxBackend::errorOccurred, this, [&] {
        done = true;
        wait.quit();
    });
    m_lastEngineError.clear();
    m_engine->startWithJson(QString::fromUtf8(QJsonDocument(document).toJson(QJsonDocument::Compact)));
    // The engine's poll runs from timers; the answer waits for it, and no other
    // request is read meanwhile. The poll ends within about 3 s; the timer is a backstop.
    if (!done) {
        QTimer::singleShot(10000, &wait, &QEventLoop::quit);
        wait.exec(QEventLoop::ExcludeSocketNotifiers);
    }
    // Both handlers refer to local variables by reference, so they must be gone before this method
    // returns.
    disconnect(conn);
    disconnect(failed);
    if (!started) {
        qWarning("engine did not start: %s", qUtf8Printable(m_lastEngineError));
        // The window gets only this general text; the engine's own message goes to the log.
        return failure(QStringLiteral("engine failed to start"));
    }
    m_running = true;
    m_tunnelKey = key;
    qInfo("system tunnel up");
    return ok();
}

QJsonObject HelperService::opStop()
{
    // Called even when nothing runs, so a repeated stop is answered with ok. The key is needed
    // here and is cleared only afterwards.
    m_engine->stop(m_tunnelKey);
    if (m_running)
        qInfo("system tunnel down");
    m_running = false;
    m_tunnelKey.clear();
    return ok();
}

QJsonObject HelperService::opStatus()
{
    long long rx = 0;
    long long tx = 0;
    const int alive = m_running ? m_engine->queryStatus(m_tunnelKey, rx, tx) : 0;
    // JSON numbers are doubles, which hold byte counts exactly up to 2^53.
    return ok({{"alive", alive}, {"rx", double(rx)}, {"tx", double(tx)}});
}

QJsonObject HelperService::opKillSwitch(const QJsonObject &request)
{
    const QJsonValue on = request.value(QStringLiteral("on"));
    const QString server = request.value(QStringLiteral("server")).toString();
    if (!on.isBool())
        return failure(QStringLiteral("\"on\" must be true or false"));
    if (!plausibleHost(server))
        return failure(QStringLiteral("server is not an address or host name"));
    if (on.toBool()) {
        // Recorded first: a helper killed half-way still knows to keep it.
        m_killSwitch = true;
        m_killSwitchServer = server;
        saveKillSwitch();
        QString error;
        if (!WireGuardTunnel::setKillSwitchStatic(true, QString(), server, &error)) {
            // Refused rules change nothing: whatever was in force still is.
            m_killSwitch = WireGuardTunnel::killSwitchActive();
            if (!m_killSwitch)
                m_killSwitchServer.clear();
            // If no rules are in force, this deletes the record written above, so a restart does
            // not raise a kill switch that was refused.
            saveKillSwitch();
            return failure(QStringLiteral("kill switch not applied: ") + error);
        }
        qInfo("kill switch on");
    } else {
        WireGuardTunnel::setKillSwitchStatic(false, QString(), QString());
        m_killSwitch = false;
        m_killSwitchServer.clear();
        // The record goes last: a helper killed before this line still finds it and restores the
        // kill switch.
        saveKillSwitch();
        qInfo("kill switch off");
    }
    return ok();
}
