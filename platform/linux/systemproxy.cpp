#include "platform/systemproxy.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QtDebug>

// The desktop proxy settings (org.gnome.system.proxy) through the gsettings
// program. The three values map onto mode, http and https host/port and
// ignore-hosts; a value still at its schema default counts as absent, so
// restoring it is a reset rather than an explicit write of the default.

namespace {

const QString kProxy = QStringLiteral("org.gnome.system.proxy");
const QString kHttp = QStringLiteral("org.gnome.system.proxy.http");
const QString kHttps = QStringLiteral("org.gnome.system.proxy.https");
const int kDefaultHttpPort = 8080;
const int kDefaultHttpsPort = 0;
const QStringList kDefaultIgnoreHosts = {QStringLiteral("localhost"), QStringLiteral("127.0.0.0/8"),
                                         QStringLiteral("::1")};
const int kTimeoutMs = 5000;

QString gsettingsProgram()
{
    static const QString program = [] {
        const QString found = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
        if (found.isEmpty())
            qWarning("SystemProxy: gsettings not found, the desktop proxy setting is left alone");
        return found;
    }();
    return program;
}

bool gsettings(const QStringList &args, QString *output = nullptr)
{
    const QString program = gsettingsProgram();
    if (program.isEmpty())
        return false;
    QProcess process;
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, args, QIODevice::ReadOnly);
    if (!process.waitForStarted(kTimeoutMs))
        return false;
    if (!process.waitForFinished(kTimeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    if (output)
        *output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QString get(const QString &schema, const QString &key)
{
    QString out;
    return gsettings({QStringLiteral("get"), schema, key}, &out) ? out : QString();
}

void set(const QString &schema, const QString &key, const QString &value)
{
    gsettings({QStringLiteral("set"), schema, key, value});
}

void reset(const QString &schema, const QString &key)
{
    gsettings({QStringLiteral("reset"), schema, key});
}

// The quoted strings of a GVariant text ('a' or ['a', "b"]), unescaped.
QStringList parseStrings(const QString &text)
{
    QStringList result;
    for (int i = 0; i < text.size(); ++i) {
        const QChar quote = text.at(i);
        if (quote != QLatin1Char('\'') && quote != QLatin1Char('"'))
            continue;
        QString value;
        for (++i; i < text.size() && text.at(i) != quote; ++i) {
            if (text.at(i) == QLatin1Char('\\') && i + 1 < text.size())
                ++i;
            value.append(text.at(i));
        }
        result.append(value);
    }
    return result;
}

QString quote(const QString &value)
{
    QString escaped = value;
    escaped.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    escaped.replace(QLatin1String("'"), QLatin1String("\\'"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

// One protocol's "host:port", empty while both are at their defaults.
QString readEntry(const QString &schema, int defaultPort)
{
    const QString host = parseStrings(get(schema, QStringLiteral("host"))).value(0);
    bool ok = false;
    int port = get(schema, QStringLiteral("port")).toInt(&ok);
    if (!ok)
        port = defaultPort;
    if (host.isEmpty() && port == defaultPort)
        return QString();
    return host + QLatin1Char(':') + QString::number(port);
}

void writeEntry(const QString &schema, const QString &server)
{
    if (server.isEmpty()) {
        reset(schema, QStringLiteral("host"));
        reset(schema, QStringLiteral("port"));
        return;
    }
    const int colon = server.lastIndexOf(QLatin1Char(':'));
    const QString host = colon >= 0 ? server.left(colon) : server;
    bool ok = false;
    const int port = colon >= 0 ? server.mid(colon + 1).toInt(&ok) : 0;
    if (host.isEmpty())
        reset(schema, QStringLiteral("host"));
    else
        set(schema, QStringLiteral("host"), quote(host));
    if (ok && port > 0 && port <= 65535)
        set(schema, QStringLiteral("port"), QString::number(port));
    else
        reset(schema, QStringLiteral("port"));
}

} // namespace

namespace SystemProxy {

uint readEnable()
{
    const QStringList mode = parseStrings(get(kProxy, QStringLiteral("mode")));
    const QString value = mode.value(0);
    if (value == QLatin1String("manual"))
        return 1;
    if (value == QLatin1String("auto"))
        return 2;
    return 0;
}

QString readServer()
{
    const QString http = readEntry(kHttp, kDefaultHttpPort);
    const QString https = readEntry(kHttps, kDefaultHttpsPort);
    if (http == https)
        return http;
    // Different servers per protocol: the per-protocol form, absent ones left out.
    QStringList parts;
    if (!http.isEmpty())
        parts << QStringLiteral("http=") + http;
    if (!https.isEmpty())
        parts << QStringLiteral("https=") + https;
    return parts.join(QLatin1Char(';'));
}

QString readBypass()
{
    const QStringList hosts = parseStrings(get(kProxy, QStringLiteral("ignore-hosts")));
    if (hosts == kDefaultIgnoreHosts)
        return QString();
    return hosts.join(QLatin1Char(';'));
}

void writeEnable(uint enable)
{
    if (enable == 1)
        set(kProxy, QStringLiteral("mode"), quote(QStringLiteral("manual")));
    else if (enable == 2)
        set(kProxy, QStringLiteral("mode"), quote(QStringLiteral("auto")));
    else
        reset(kProxy, QStringLiteral("mode"));
}

void writeServer(const QString &server)
{
    // A bare "host:port" serves every protocol, as on Windows; HTTPS traffic
    // would otherwise pass the proxy by.
    if (!server.contains(QLatin1Char('='))) {
        writeEntry(kHttp, server);
        writeEntry(kHttps, server);
        return;
    }
    QString http;
    QString https;
    for (const QString &part : server.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString protocol = part.section(QLatin1Char('='), 0, 0).trimmed();
        const QString value = part.section(QLatin1Char('='), 1).trimmed();
        if (protocol == QLatin1String("http"))
            http = value;
        else if (protocol == QLatin1String("https"))
            https = value;
    }
    writeEntry(kHttp, http);
    writeEntry(kHttps, https);
}

void writeBypass(const QString &bypass)
{
    // "<local>" is the Windows token for intranet names; GNOME has no such entry.
    QStringList entries;
    for (const QString &entry : bypass.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        if (entry != QLatin1String("<local>"))
            entries.append(quote(entry));
    }
    if (bypass.isEmpty()) {
        reset(kProxy, QStringLiteral("ignore-hosts"));
        return;
    }
    set(kProxy, QStringLiteral("ignore-hosts"),
        entries.isEmpty() ? QStringLiteral("@as []") : QLatin1Char('[') + entries.join(QLatin1String(", ")) + QLatin1Char(']'));
}

void refresh()
{
    // gsettings writes take effect for every reader at once.
}

} // namespace SystemProxy
