/*
 * Keeps the user's settings in one INI file and signals each change. Getters read through
 * m_settings with a default for an absent key, so there is no second copy to keep in step. Setters
 * compare the new value, normalised where a rule exists, with what the getter returns and do
 * nothing when equal; otherwise store() writes it and the signal follows. Theme, language, tunnel
 * mode and health address are normalised on reading too, so a hand-edited file yields only known
 * values. Start at sign-in is the exception: it lives with the system, behind Autostart.
 */
#include "settings/settingsmanager.h"

#include "platform/appdirs.h"
#include "platform/autostart.h"
#include "platform/tunnelcapability.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSettings>
#include <QStyleHints>
#include <QTimer>
#include <QUrl>
#include <QWindow>

namespace {

constexpr int kDefaultHttpPort = 22307;
constexpr int kDefaultSocksPort = 22308;
const QString kDefaultDns = QStringLiteral("8.8.8.8");
// Answers 204 with no body from everywhere; reached through the node only.
const QString kDefaultHealthUrl = QStringLiteral("https://www.gstatic.com/generate_204");

// An http or https address with a host, trimmed; empty stays empty (off);
// anything else is the default.
QString normalisedHealthUrl(const QString &value)
{
    const QString trimmed = value.trimmed();
    if (trimmed.isEmpty())
        return trimmed;
    const QUrl url(trimmed, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return kDefaultHealthUrl;
    return trimmed;
}

QString normalisedTheme(const QString &value)
{
    // The match is exact and case-sensitive, so "Light" or an unknown word becomes "dark".
    return value == QLatin1String("light") ? value : QStringLiteral("dark");
}

QString normalisedLanguage(const QString &value)
{
    if (value == QLatin1String("en") || value == QLatin1String("zh_TW"))
        return value;
    // "zh_CN" itself takes this way too, together with every unknown or empty value.
    return QStringLiteral("zh_CN");
}

QString normalisedTunnelMode(const QString &value)
{
    // Only the exact word "proxy" selects that mode; empty or unknown text means "vpn".
    return value == QLatin1String("proxy") ? value : QStringLiteral("vpn");
}

int normalisedPort(int value, int fallback)
{
    // A port outside 1024 to 65535 is replaced, not clamped: 80 gives the fallback, while 1024 and
    // 65535 are kept.
    return (value < 1024 || value > 65535) ? fallback : value;
}

// QSettings rewrites a file it could only partly read without the parts it
// skipped; the user's bytes go beside it first, under a name of their own.
void keepUnreadableCopy(const QString &path)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = path + QStringLiteral(".unreadable-") + stamp;
    // A second copy within the same second gets "-1", the next "-2". A free name is needed because
    // QFile::copy refuses to overwrite an existing file.
    for (int n = 1; QFileInfo::exists(target); ++n)
        target = path + QStringLiteral(".unreadable-") + stamp + QLatin1Char('-') + QString::number(n);
    QFile::copy(path, target);
}

} // namespace

// The order matters: the file is parsed first, an unreadable one is copied aside, and only then
// may migrate() write to it. Later, the copy would hold the rewritten file.
SettingsManager::SettingsManager(QObject *parent)
    : QObject(parent)
    , m_settings(new QSettings(AppDirs::settingsFile(), QSettings::IniFormat))
    , m_canCreateTunnel(::canCreateTunnel())
{
    // Failures are left to the parts that write into these directories.
    QDir().mkpath(dataDir());
    QDir().mkpath(tunnelsDir());

    m_settings->allKeys(); // parses every section, so a format error shows now
    if (m_settings->status() == QSettings::FormatError)
        keepUnreadableCopy(m_settings->fileName());

    migrate();

    watchSystemTheme();
}

// The OS switching between light and dark only needs re-announcing; nothing is stored.
void SettingsManager::watchSystemTheme()
{
    // Null without an application object or with a plain QCoreApplication. Theme changes are then
    // not watched, so the application has to exist before this object is built.
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app)
        return;
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    connect(QGuiApplication::styleHints(), &QStyleHints::colorSchemeChanged,
            this, &SettingsManager::systemThemeChanged);
#else
    // Qt 6.4 has no colour-scheme signal; the platform sends ThemeChange to each window.
    app->installEventFilter(this);
#endif
}

// Sees the events of the whole application, but is installed only for Qt before 6.5. It consumes
// nothing of its own: each event goes on to the base class.
bool SettingsManager::eventFilter(QObject *watched, QEvent *event)
{
    // isWindowType() has to be tested before the cast, which is unchecked. A window with a parent
    // is skipped, as its top-level window gets the event as well.
    if (event->type() == QEvent::ThemeChange && watched->isWindowType()
        && !static_cast<QWindow *>(watched)->parent() && !m_themeChangeSeen) {
        // One switch reaches every top-level window in the same pass; announce it once.
        m_themeChangeSeen = true;
        // The zero timer clears the flag once control is back in the event loop. With three
        // windows, the first sets the flag and emits, the other two are passed over, and the next
        // switch is announced again.
        QTimer::singleShot(0, this, [this] { m_themeChangeSeen = false; });
        emit systemThemeChanged();
    }
    return QObject::eventFilter(watched, event);
}

SettingsManager::~SettingsManager()
{
    // Created without a parent, so it is deleted by hand; its destructor writes out anything still
    // pending.
    delete m_settings;
}

// One-time corrections of older settings files; each marker stays set afterwards.
void SettingsManager::migrate()
{
    QSettings &s = *m_settings;

    if (!s.value(QStringLiteral("migrated/dnsV2"), false).toBool()) {
        s.setValue(QStringLiteral("network/dnsMode"), QStringLiteral("custom"));
        const QString dnsKey = QStringLiteral("network/customDns");
        if (!s.contains(dnsKey) || s.value(dnsKey).toString().trimmed().isEmpty())
            s.setValue(dnsKey, kDefaultDns);
        s.setValue(QStringLiteral("migrated/dnsV2"), true);
        s.sync();
    }

    // Moves a stored Global to Smart once. With the marker set, a user who picks Global afterwards
    // keeps it. A missing value reads as Smart and stays absent.
    if (!s.value(QStringLiteral("migrated/speedV3"), false).toBool()) {
        if (s.value(QStringLiteral("network/splitMode"), int(Smart)).toInt() == Global)
            s.setValue(QStringLiteral("network/splitMode"), int(Smart));
        s.setValue(QStringLiteral("migrated/speedV3"), true);
        s.sync();
    }

    // A stored "proxy" is turned to "vpn" once; a later choice of "proxy" stays. A missing key is
    // not filled in, so the default in tunnelMode() still decides for a new file.
    if (!s.value(QStringLiteral("migrated/tunnelV4"), false).toBool()) {
        if (s.value(QStringLiteral("network/tunnelMode"), QStringLiteral("vpn")).toString()
            == QLatin1String("proxy"))
            s.setValue(QStringLiteral("network/tunnelMode"), QStringLiteral("vpn"));
        s.setValue(QStringLiteral("migrated/tunnelV4"), true);
        s.sync();
    }
}

void SettingsManager::store(const QString &key, const QVariant &value)
{
    // A failed write is not reported: the value then lasts for this run only.
    m_settings->setValue(key, value);
    // Written out at once rather than at some later event loop pass, so the attempt is over before
    // the setter emits its signal.
    m_settings->sync();
}

QString SettingsManager::dataDir() const
{
    return AppDirs::dataDir();
}

QString SettingsManager::tunnelsDir() const
{
    // Lies inside dataDir() and moves with it.
    return dataDir() + QStringLiteral("/tunnels");
}

int SettingsManager::splitMode() const
{
    return m_settings->value(QStringLiteral("network/splitMode"), int(Smart)).toInt();
}

QString SettingsManager::customRoutes() const
{
    return m_settings->value(QStringLiteral("network/customRoutes"), QString()).toString();
}

QString SettingsManager::dnsMode() const
{
    return m_settings->value(QStringLiteral("network/dnsMode"), QStringLiteral("custom")).toString();
}

// The default stands in for an absent key only. A stored empty text comes back empty, which keeps
// the check switched off across restarts.
QString SettingsManager::healthUrl() const
{
    return normalisedHealthUrl(m_settings->value(QStringLiteral("network/healthUrl"), kDefaultHealthUrl).toString());
}

void SettingsManager::setHealthUrl(const QString &value)
{
    const QString normalised = normalisedHealthUrl(value);
    // Compared after normalising: an unusable address entered while the default is in force equals
    // it, so nothing is written or announced.
    if (normalised == healthUrl())
        return;
    store(QStringLiteral("network/healthUrl"), normalised);
    emit healthUrlChanged();
}

QString SettingsManager::customDns() const
{
    // The default covers an absent key only; a stored blank text is returned as it is.
    return m_settings->value(QStringLiteral("network/customDns"), kDefaultDns).toString();
}

bool SettingsManager::killSwitch() const
{
    return m_settings->value(QStringLiteral("network/killSwitch"), false).toBool();
}

bool SettingsManager::autoConnect() const
{
    return m_settings->value(QStringLiteral("app/autoConnect"), false).toBool();
}

bool SettingsManager::minimizeToTray() const
{
    return m_settings->value(QStringLiteral("app/minimizeToTray"), true).toBool();
}

bool SettingsManager::startMinimized() const
{
    return m_settings->value(QStringLiteral("app/startMinimized"), false).toBool();
}

QString SettingsManager::theme() const
{
    return normalisedTheme(m_settings->value(QStringLiteral("ui/theme"), QStringLiteral("dark")).toString());
}

bool SettingsManager::systemDark() const
{
    // Derived from the stored theme, not from the colour scheme the OS reports.
    return theme() != QLatin1String("light");
}

QString SettingsManager::language() const
{
    return normalisedLanguage(
        m_settings->value(QStringLiteral("ui/language"), QStringLiteral("zh_CN")).toString());
}

int SettingsManager::httpPort() const
{
    return m_settings->value(QStringLiteral("proxy/httpPort"), kDefaultHttpPort).toInt();
}

int SettingsManager::socksPort() const
{
    return m_settings->value(QStringLiteral("proxy/socksPort"), kDefaultSocksPort).toInt();
}

bool SettingsManager::allowLan() const
{
    // The key is named share, not allowLan; the user name and password sit beside it as shareUser
    // and sharePassword. Renaming a key would lose what existing files hold.
    return m_settings->value(QStringLiteral("proxy/share"), false).toBool();
}

QString SettingsManager::tunnelMode() const
{
#ifdef Q_OS_LINUX
    // Until a privileged helper exists, a process that cannot create the tunnel starts
    // in the mode that works for it; a stored choice still wins.
    const QString fallback = m_canCreateTunnel ? QStringLiteral("vpn") : QStringLiteral("proxy");
#else
    // Elsewhere the default is "vpn" even when this process cannot create the tunnel.
    const QString fallback = QStringLiteral("vpn");
#endif
    return normalisedTunnelMode(m_settings->value(QStringLiteral("network/tunnelMode"), fallback).toString());
}

bool SettingsManager::autoCheckUpdate() const
{
    return m_settings->value(QStringLiteral("app/autoCheckUpdate"), true).toBool();
}

void SettingsManager::setSplitMode(int value)
{
    // The range test relies on Global being the lowest and Custom the highest mode, so a new mode
    // has to go between them or this test has to change. Anything outside becomes Smart.
    if (value < Global || value > Custom)
        value = Smart;
    if (value == splitMode())
        return;
    store(QStringLiteral("network/splitMode"), value);
    emit splitModeChanged();
}

void SettingsManager::setCustomRoutes(const QString &value)
{
    if (value == customRoutes())
        return;
    store(QStringLiteral("network/customRoutes"), value);
    emit customRoutesChanged();
}

void SettingsManager::setDnsMode(const QString &value)
{
    if (value == dnsMode())
        return;
    store(QStringLiteral("network/dnsMode"), value);
    emit dnsModeChanged();
}

void SettingsManager::setCustomDns(const QString &value)
{
    if (value == customDns())
        return;
    store(QStringLiteral("network/customDns"), value);
    emit customDnsChanged();
}

void SettingsManager::setKillSwitch(bool value)
{
    // On a new file, false equals the getter's default: nothing is written and the key stays
    // absent.
    if (value == killSwitch())
        return;
    store(QStringLiteral("network/killSwitch"), value);
    emit killSwitchChanged();
}

void SettingsManager::setAutoConnect(bool value)
{
    if (value == autoConnect())
        return;
    store(QStringLiteral("app/autoConnect"), value);
    emit autoConnectChanged();
}

void SettingsManager::setMinimizeToTray(bool value)
{
    if (value == minimizeToTray())
        return;
    store(QStringLiteral("app/minimizeToTray"), value);
    emit minimizeToTrayChanged();
}

void SettingsManager::setStartMinimized(bool value)
{
    if (value == startMinimized())
        return;
    store(QStringLiteral("app/startMinimized"), value);
    emit startMinimizedChanged();
}

void SettingsManager::setTheme(const QString &value)
{
    const QString v = normalisedTheme(value);
    if (v == theme())
        return;
    store(QStringLiteral("ui/theme"), v);
    emit themeChanged();
    // systemDark() is computed from the theme, so whoever reads it has to be told as well.
    emit systemThemeChanged();
}

void SettingsManager::setLanguage(const QString &value)
{
    const QString v = normalisedLanguage(value);
    if (v == language())
        return;
    store(QStringLiteral("ui/language"), v);
    emit languageChanged();
}

void SettingsManager::setHttpPort(int value)
{
    // Done before the comparison: 80 becomes 22307, and if that port is already in use here as the
    // setting, nothing is written.
    value = normalisedPort(value, kDefaultHttpPort);
    if (value == httpPort())
        return;
    store(QStringLiteral("proxy/httpPort"), value);
    emit httpPortChanged();
}

void SettingsManager::setSocksPort(int value)
{
    value = normalisedPort(value, kDefaultSocksPort);
    if (value == socksPort())
        return;
    store(QStringLiteral("proxy/socksPort"), value);
    emit socksPortChanged();
}

void SettingsManager::setAllowLan(bool value)
{
    if (value == allowLan())
        return;
    store(QStringLiteral("proxy/share"), value);
    emit allowLanChanged();
}

void SettingsManager::setTunnelMode(const QString &value)
{
    const QString v = normalisedTunnelMode(value);
    // Choosing the mode that already applies by default stores nothing, so the default goes on
    // deciding at later starts.
    if (v == tunnelMode())
        return;
    store(QStringLiteral("network/tunnelMode"), v);
    emit tunnelModeChanged();
}

void SettingsManager::setAutoCheckUpdate(bool value)
{
    if (value == autoCheckUpdate())
        return;
    store(QStringLiteral("app/autoCheckUpdate"), value);
    emit autoCheckUpdateChanged();
}

QString SettingsManager::lanUser() const
{
    return m_settings->value(QStringLiteral("proxy/shareUser")).toString();
}

QString SettingsManager::lanPassword() const
{
    return m_settings->value(QStringLiteral("proxy/sharePassword")).toString();
}

void SettingsManager::setLanUser(const QString &value)
{
    // Surrounding spaces are dropped here, whereas setLanPassword() keeps the password exactly as
    // typed.
    const QString user = value.trimmed();
    if (user == lanUser())
        return;
    store(QStringLiteral("proxy/shareUser"), user);
    emit lanUserChanged();
}

void SettingsManager::setLanPassword(const QString &value)
{
    if (value == lanPassword())
        return;
    // A file that holds a password is its owner's alone; later rewrites keep the mode.
    QFile::setPermissions(m_settings->fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    store(QStringLiteral("proxy/sharePassword"), value);
    // Repeated because the file may not have existed before store() created it, in which case the
    // first call had nothing to restrict.
    QFile::setPermissions(m_settings->fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    emit lanPasswordChanged();
}

bool SettingsManager::autoStart() const
{
    // Asked of the system each time and not kept in the INI file, so an entry removed outside the
    // program shows as off.
    return Autostart::isEnabled();
}

void SettingsManager::setAutoStart(bool value)
{
    if (value == autoStart())
        return;
    if (!Autostart::setEnabled(value))
        qWarning("autostart: the entry could not be %s", value ? "written" : "removed");
    // Announced either way, so a switch that failed flips back to what is really there.
    emit autoStartChanged();
}
