#include "platform/systemproxy.h"

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtDebug>

// GLib headers use "signals" as a field name.
#pragma push_macro("signals")
#undef signals
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>
#pragma pop_macro("signals")

#include <cstring>

// The desktop proxy settings (org.gnome.system.proxy), read and written
// in-process through GSettings. The three values map onto mode, http and https
// host/port and ignore-hosts; a value still at its schema default counts as
// absent, so restoring it is a reset rather than an explicit write of the
// default.
//
// Writes up to the next refresh() form one batch: one GSettings object per
// schema, in delayed-apply mode, applied together and synced by refresh() so
// other programs see the change at once. Reads within a batch see its writes.

namespace {

const char kProxy[] = "org.gnome.system.proxy";
const char kHttp[] = "org.gnome.system.proxy.http";
const char kHttps[] = "org.gnome.system.proxy.https";
const int kDefaultHttpPort = 8080;
const int kDefaultHttpsPort = 0;
const QStringList kDefaultIgnoreHosts = {QStringLiteral("localhost"), QStringLiteral("127.0.0.0/8"),
                                         QStringLiteral("::1")};

struct Batch
{
    GSettings *proxy = nullptr;
    GSettings *http = nullptr;
    GSettings *https = nullptr;
    bool changed = false;
};

QMutex g_mutex;
Batch g_batch;

// The three schemas, looked up once; null when the desktop schemas are not
// installed (g_settings_new would abort on a missing schema).
GSettingsSchema *schema(int which)
{
    static GSettingsSchema *schemas[3] = {};
    static const bool found = [] {
        GSettingsSchemaSource *source = g_settings_schema_source_get_default();
        const char *ids[3] = {kProxy, kHttp, kHttps};
        bool all = source != nullptr;
        for (int i = 0; all && i < 3; ++i) {
            schemas[i] = g_settings_schema_source_lookup(source, ids[i], TRUE);
            all = schemas[i] != nullptr;
        }
        if (!all)
            qWarning("SystemProxy: the org.gnome.system.proxy schemas are not installed, the desktop proxy setting is "
                     "left alone");
        return all;
    }();
    return found ? schemas[which] : nullptr;
}

// The keyfile backend keeps the whole file in memory and writes all of it
// back; a long-lived one would miss, and then overwrite, what other programs
// wrote meanwhile. A fresh one per batch reads the file as it is now.
GSettingsBackend *batchBackend()
{
    GSettingsBackend *standard = g_settings_backend_get_default();
    const bool keyfile = std::strcmp(G_OBJECT_TYPE_NAME(standard), "GKeyfileSettingsBackend") == 0;
    g_object_unref(standard);
    if (!keyfile)
        return nullptr;
    gchar *file = g_build_filename(g_get_user_config_dir(), "glib-2.0", "settings", "keyfile", nullptr);
    GSettingsBackend *fresh = g_keyfile_settings_backend_new(file, "/", nullptr);
    g_free(file);
    return fresh;
}

// Opens the batch on first use; false when there is nothing to talk to.
bool open()
{
    if (g_batch.proxy)
        return true;
    if (!schema(0))
        return false;
    // Change notifications go to a context nobody runs: the batch reads what
    // it needs when it needs it, and callbacks on another thread would race
    // its teardown.
    static GMainContext *quiet = g_main_context_new();
    g_main_context_push_thread_default(quiet);
    GSettingsBackend *backend = batchBackend();
    GSettings **owners[3] = {&g_batch.proxy, &g_batch.http, &g_batch.https};
    for (int i = 0; i < 3; ++i) {
        *owners[i] = g_settings_new_full(schema(i), backend, nullptr);
        g_settings_delay(*owners[i]);
    }
    if (backend)
        g_object_unref(backend);
    g_main_context_pop_thread_default(quiet);
    return true;
}

void close(bool apply)
{
    if (!g_batch.proxy)
        return;
    GSettings *all[3] = {g_batch.proxy, g_batch.http, g_batch.https};
    if (apply && g_batch.changed) {
        for (GSettings *settings : all)
            g_settings_apply(settings);
        g_settings_sync();
    }
    for (GSettings *settings : all)
        g_object_unref(settings);
    g_batch = Batch();
}

// A read outside a batch of writes leaves nothing open: the next read starts
// from what is stored then.
struct ReadScope
{
    ~ReadScope()
    {
        if (!g_batch.changed)
            close(false);
    }
};

GSettings *settingsFor(const char *id)
{
    if (!open())
        return nullptr;
    if (std::strcmp(id, kProxy) == 0)
        return g_batch.proxy;
    return std::strcmp(id, kHttp) == 0 ? g_batch.http : g_batch.https;
}

QString getString(const char *id, const char *key)
{
    GSettings *settings = settingsFor(id);
    if (!settings)
        return QString();
    gchar *value = g_settings_get_string(settings, key);
    const QString result = QString::fromUtf8(value);
    g_free(value);
    return result;
}

void setString(const char *id, const char *key, const QString &value)
{
    if (GSettings *settings = settingsFor(id)) {
        g_settings_set_string(settings, key, value.toUtf8().constData());
        g_batch.changed = true;
    }
}

void reset(const char *id, const char *key)
{
    if (GSettings *settings = settingsFor(id)) {
        g_settings_reset(settings, key);
        g_batch.changed = true;
    }
}

// One protocol's "host:port", empty while both are at their defaults.
QString readEntry(const char *id, int defaultPort)
{
    GSettings *settings = settingsFor(id);
    if (!settings)
        return QString();
    const QString host = getString(id, "host");
    const int port = g_settings_get_int(settings, "port");
    if (host.isEmpty() && port == defaultPort)
        return QString();
    return host + QLatin1Char(':') + QString::number(port);
}

void writeEntry(const char *id, const QString &server)
{
    if (server.isEmpty()) {
        reset(id, "host");
        reset(id, "port");
        return;
    }
    const int colon = server.lastIndexOf(QLatin1Char(':'));
    const QString host = colon >= 0 ? server.left(colon) : server;
    bool ok = false;
    const int port = colon >= 0 ? server.mid(colon + 1).toInt(&ok) : 0;
    if (host.isEmpty())
        reset(id, "host");
    else
        setString(id, "host", host);
    GSettings *settings = settingsFor(id);
    if (!settings)
        return;
    if (ok && port > 0 && port <= 65535) {
        g_settings_set_int(settings, "port", port);
        g_batch.changed = true;
    } else {
        reset(id, "port");
    }
}

} // namespace

namespace SystemProxy {

uint readEnable()
{
    QMutexLocker lock(&g_mutex);
    ReadScope scope;
    const QString value = getString(kProxy, "mode");
    if (value == QLatin1String("manual"))
        return 1;
    if (value == QLatin1String("auto"))
        return 2;
    return 0;
}

QString readServer()
{
    QMutexLocker lock(&g_mutex);
    ReadScope scope;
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
    QMutexLocker lock(&g_mutex);
    ReadScope scope;
    GSettings *settings = settingsFor(kProxy);
    if (!settings)
        return QString();
    QStringList hosts;
    gchar **values = g_settings_get_strv(settings, "ignore-hosts");
    for (gchar **v = values; v && *v; ++v)
        hosts.append(QString::fromUtf8(*v));
    g_strfreev(values);
    if (hosts == kDefaultIgnoreHosts)
        return QString();
    return hosts.join(QLatin1Char(';'));
}

void writeEnable(uint enable)
{
    QMutexLocker lock(&g_mutex);
    if (enable == 1)
        setString(kProxy, "mode", QStringLiteral("manual"));
    else if (enable == 2)
        setString(kProxy, "mode", QStringLiteral("auto"));
    else
        reset(kProxy, "mode");
}

void writeServer(const QString &server)
{
    QMutexLocker lock(&g_mutex);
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
    QMutexLocker lock(&g_mutex);
    if (bypass.isEmpty()) {
        reset(kProxy, "ignore-hosts");
        return;
    }
    GSettings *settings = settingsFor(kProxy);
    if (!settings)
        return;
    // "<local>" is the Windows token for intranet names; GNOME has no such entry.
    QList<QByteArray> entries;
    for (const QString &entry : bypass.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        if (entry != QLatin1String("<local>"))
            entries.append(entry.toUtf8());
    }
    QList<const gchar *> values;
    for (const QByteArray &entry : entries)
        values.append(entry.constData());
    values.append(nullptr);
    g_settings_set_strv(settings, "ignore-hosts", values.constData());
    g_batch.changed = true;
}

void refresh()
{
    QMutexLocker lock(&g_mutex);
    close(true);
}

} // namespace SystemProxy
