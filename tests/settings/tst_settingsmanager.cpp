/*
 * Tests the settings store from two sides: through its properties and signals, and through the
 * settings.ini it keeps beside the test executable. init() clears that file, its set-aside copies
 * and the data folder, so a test starts like a first run unless it writes a file of its own. The
 * helpers look at the file without the store's getters, which lets a test tell a stored value from
 * the value the getter makes of it. Building a store can itself write, because migration runs
 * then, so tests take their snapshots of the file after that. The last test runs a separate probe
 * program, since privileges belong to a whole process.
 */
#include "settings/settingsmanager.h"
#include "platform/appdirs.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaProperty>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QWindow>

#include <memory>

#include <unistd.h>

namespace {

QString iniPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/settings.ini");
}

// A missing file gives the same empty result as an empty one, so comparing two results shows a
// change of content only.
QByteArray fileBytes()
{
    QFile f(iniPath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Gives bare file names; callers put the folder in front before they open or remove one.
QStringList asideCopies()
{
    return QDir(QCoreApplication::applicationDirPath())
        .entryList({QStringLiteral("settings.ini.unreadable-*")}, QDir::Files);
}

// Raw view of the file, bypassing the store's own mappings.
QVariant raw(const QString &key)
{
    return QSettings(iniPath(), QSettings::IniFormat).value(key);
}

// Prepares or changes the file behind the store's back, with no normalising. sync() puts the
// entries on disk before the function returns.
void writeRaw(const QList<QPair<QString, QVariant>> &entries)
{
    QSettings s(iniPath(), QSettings::IniFormat);
    for (const auto &[k, v] : entries)
        s.setValue(k, v);
    s.sync();
}

// Every notify signal of the object, counted.
class AllSignals
{
public:
    explicit AllSignals(QObject *obj)
    {
        const QMetaObject *mo = obj->metaObject();
        // Starting at methodOffset() leaves out what QObject declares, such as destroyed(), so
        // only the signals of the object's own class are counted.
        for (int i = mo->methodOffset(); i < mo->methodCount(); ++i) {
            const QMetaMethod m = mo->method(i);
            // QSignalSpy cannot be copied or moved, so the vector holds pointers to the spies.
            if (m.methodType() == QMetaMethod::Signal)
                m_spies.emplace_back(std::make_unique<QSignalSpy>(obj, m));
        }
    }
    int total() const
    {
        int n = 0;
        for (const auto &s : m_spies)
            n += s->count();
        return n;
    }

private:
    std::vector<std::unique_ptr<QSignalSpy>> m_spies;
};

} // namespace

class TestSettingsManager : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and also before each row of a data table, so
    // rows cannot influence one another through the file.
    void init()
    {
        QFile::remove(iniPath());
        for (const QString &name : asideCopies())
            QFile::remove(QCoreApplication::applicationDirPath() + QLatin1Char('/') + name);
        QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/data")).removeRecursively();
    }

    // Defaults come from the getters and are not written out. A first start leaves just five keys:
    // three migration markers and the two DNS values that the migration sets.
    void missingFileGivesDefaultsAndOnlyMigrationKeys()
    {
        SettingsManager s;
        QCOMPARE(s.splitMode(), int(SettingsManager::Smart));
        QCOMPARE(s.customRoutes(), QString());
        QCOMPARE(s.dnsMode(), QStringLiteral("custom"));
        QCOMPARE(s.customDns(), QStringLiteral("8.8.8.8"));
        QCOMPARE(s.killSwitch(), false);
        QCOMPARE(s.autoConnect(), false);
        QCOMPARE(s.minimizeToTray(), true);
        QCOMPARE(s.startMinimized(), false);
        QCOMPARE(s.theme(), QStringLiteral("dark"));
        QCOMPARE(s.systemDark(), true);
        QCOMPARE(s.language(), QStringLiteral("zh_CN"));
        QCOMPARE(s.httpPort(), 22307);
        QCOMPARE(s.socksPort(), 22308);
        QCOMPARE(s.allowLan(), false);
        QCOMPARE(s.tunnelMode(), QStringLiteral("vpn"));
        QCOMPARE(s.autoCheckUpdate(), true);

        const QString app = QCoreApplication::applicationDirPath();
        QCOMPARE(s.dataDir(), app + QStringLiteral("/data"));
        QCOMPARE(s.tunnelsDir(), app + QStringLiteral("/data/tunnels"));
        // The folder was removed by init(), so finding it here shows that the store creates it.
        QVERIFY(QFileInfo(s.tunnelsDir()).isDir());

        QSettings file(iniPath(), QSettings::IniFormat);
        QStringList keys = file.allKeys();
        // Sorted, so the comparison does not rest on the order in which QSettings lists its keys.
        keys.sort();
        QCOMPARE(keys, (QStringList{"migrated/dnsV2", "migrated/speedV3", "migrated/tunnelV4",
                                    "network/customDns", "network/dnsMode"}));

        // Changing one setting adds one key, the sixth, and leaves the other defaults unwritten.
        // The property is allowLan, but its key is proxy/share.
        s.setAllowLan(true);
        file.sync();
        QCOMPARE(file.allKeys().size(), 6);
        QCOMPARE(file.value("proxy/share").toBool(), true);
    }

    // A writable folder of the user's own keeps everything beside the executable; an
    // installed one (unwritable, or under /usr even for root) uses the XDG folders.
    void appDirsChoice_data()
    {
        QTest::addColumn<QString>("appDir");
        // Whether the folder can be written is passed in and not probed, so the rows can use paths
        // that do not exist on the test machine.
        QTest::addColumn<bool>("writable");
        QTest::addColumn<bool>("beside");
        QTest::newRow("build folder") << "/home/u/lantu/build/bin" << true << true;
        QTest::newRow("portable unpack") << "/opt/lantu" << true << true;
        QTest::newRow("read-only unpack") << "/opt/lantu" << false << false;
        QTest::newRow("package, user") << "/usr/bin" << false << false;
        QTest::newRow("package, root") << "/usr/bin" << true << false;
        // Starts with the letters "/usr" but is not inside /usr. The choice must compare whole
        // folder names, or this path would wrongly count as installed.
        QTest::newRow("usr-like name") << "/usrlocal/bin" << true << true;
    }

    void appDirsChoice()
    {
        QFETCH(QString, appDir);
        QFETCH(bool, writable);
        QFETCH(bool, beside);
        QTemporaryDir home;
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + "/cfg"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + "/share"));
        const AppDirs::Paths p = AppDirs::choose(appDir, writable);
        // Both variables are cleared before the checks. A failing QCOMPARE returns from the
        // function at once, and variables still set would then redirect the tests that follow.
        qunsetenv("XDG_CONFIG_HOME");
        qunsetenv("XDG_DATA_HOME");
        if (beside) {
            QCOMPARE(p.settingsFile, appDir + "/settings.ini");
            QCOMPARE(p.dataDir, appDir + "/data");
        } else {
            // The two layouts differ in more than their root: beside the executable the data sits
            // in a "data" folder, while the XDG data folder is lantu itself.
            QCOMPARE(p.settingsFile, home.path() + "/cfg/lantu/settings.ini");
            QCOMPARE(p.dataDir, home.path() + "/share/lantu");
        }
    }

    // The autostart entry is the stored state: written with this executable and the
    // login marker, removed again, and an entry made by someone else is what is shown.
    void autoStartWritesAndRemovesTheEntry()
    {
        QTemporaryDir cfg;
        // Points the autostart folder into a temporary one, so the test never touches the real
        // login entries of the user who runs it.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(cfg.path()));
        const QString entry = cfg.path() + "/autostart/lantu.desktop";
        SettingsManager s;
        QSignalSpy changed(&s, &SettingsManager::autoStartChanged);
        QVERIFY(!s.autoStart());

        s.setAutoStart(true);
        QVERIFY(s.autoStart());
        QCOMPARE(changed.count(), 1);
        QFile f(entry);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        f.close();
        // The line ends on both sides make this match the whole Exec line. The path is quoted
        // because it may contain spaces.
        QVERIFY2(text.contains("\nExec=\"" + QCoreApplication::applicationFilePath() + "\" --autostart\n"),
                 qPrintable(text));
        QVERIFY(text.startsWith("[Desktop Entry]\nType=Application\n"));
        QVERIFY(text.contains("Name[zh_CN]=澜途\n"));
        // The entry already exists, so asking for it again is no change and the count stays at 1.
        s.setAutoStart(true);
        QCOMPARE(changed.count(), 1);

        s.setAutoStart(false);
        QVERIFY(!QFile::exists(entry));
        QVERIFY(!s.autoStart());
        QCOMPARE(changed.count(), 2);

        QVERIFY(QDir().mkpath(cfg.path() + "/autostart"));
        // A bare header written by hand is enough to count as on. The same store object reports it
        // although its last setter call switched autostart off, so the state comes from the file
        // and not from memory.
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Desktop Entry]\n");
        f.close();
        QVERIFY(s.autoStart());
        qunsetenv("XDG_CONFIG_HOME");
    }

    // Each row sets "before", then "input", and names the text that must end up under the key.
    // Out-of-range or unknown input is replaced by the setting's default.
    void setterNormalises_data()
    {
        QTest::addColumn<QString>("property");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("before"); // a non-default value set first, so a write shows
        QTest::addColumn<QVariant>("input");
        QTest::addColumn<QVariant>("stored");

        // A bad mode becomes 1 (Smart), not the nearest valid number: 3 gives 1 and not 2. Valid
        // are 0 to 2.
        QTest::newRow("split 3") << "splitMode" << "network/splitMode" << QVariant(2) << QVariant(3) << QVariant(1);
        QTest::newRow("split -1") << "splitMode" << "network/splitMode" << QVariant(2) << QVariant(-1) << QVariant(1);
        QTest::newRow("split 0 kept") << "splitMode" << "network/splitMode" << QVariant(2) << QVariant(0) << QVariant(0);
        // The port rows walk both edges of the range: 1023 and 65536 fall back to 22307, while
        // 1024 and 65535 are kept.
        QTest::newRow("http 80") << "httpPort" << "proxy/httpPort" << QVariant(30000) << QVariant(80) << QVariant(22307);
        QTest::newRow("http 1023") << "httpPort" << "proxy/httpPort" << QVariant(30000) << QVariant(1023) << QVariant(22307);
        QTest::newRow("http 1024") << "httpPort" << "proxy/httpPort" << QVariant(30000) << QVariant(1024) << QVariant(1024);
        QTest::newRow("http 65535") << "httpPort" << "proxy/httpPort" << QVariant(30000) << QVariant(65535) << QVariant(65535);
        QTest::newRow("http 65536") << "httpPort" << "proxy/httpPort" << QVariant(30000) << QVariant(65536) << QVariant(22307);
        QTest::newRow("socks 70000") << "socksPort" << "proxy/socksPort" << QVariant(30000) << QVariant(70000) << QVariant(22308);
        QTest::newRow("socks 0") << "socksPort" << "proxy/socksPort" << QVariant(30000) << QVariant(0) << QVariant(22308);
        QTest::newRow("theme blue") << "theme" << "ui/theme" << QVariant("light") << QVariant("blue") << QVariant("dark");
        // Names are matched with exact case, so "Light" is unknown and gives the dark default.
        // "EN" and "Proxy" below behave the same way.
        QTest::newRow("theme Light") << "theme" << "ui/theme" << QVariant("light") << QVariant("Light") << QVariant("dark");
        QTest::newRow("theme empty") << "theme" << "ui/theme" << QVariant("light") << QVariant("") << QVariant("dark");
        QTest::newRow("lang en") << "language" << "ui/language" << QVariant("zh_TW") << QVariant("en") << QVariant("en");
        QTest::newRow("lang zh_TW") << "language" << "ui/language" << QVariant("en") << QVariant("zh_TW") << QVariant("zh_TW");
        QTest::newRow("lang EN") << "language" << "ui/language" << QVariant("en") << QVariant("EN") << QVariant("zh_CN");
        QTest::newRow("lang fr") << "language" << "ui/language" << QVariant("en") << QVariant("fr") << QVariant("zh_CN");
        QTest::newRow("tunnel proxy") << "tunnelMode" << "network/tunnelMode" << QVariant("vpn") << QVariant("proxy") << QVariant("proxy");
        QTest::newRow("tunnel Proxy") << "tunnelMode" << "network/tunnelMode" << QVariant("proxy") << QVariant("Proxy") << QVariant("vpn");
        QTest::newRow("tunnel tun") << "tunnelMode" << "network/tunnelMode" << QVariant("proxy") << QVariant("tun") << QVariant("vpn");
        // Routes and the DNS address are free text: spaces, line ends and an empty value are
        // stored just as given.
        QTest::newRow("routes untrimmed") << "customRoutes" << "network/customRoutes" << QVariant("x") << QVariant(" 10.0.0.0/8 \n") << QVariant(" 10.0.0.0/8 \n");
        QTest::newRow("dns untrimmed") << "customDns" << "network/customDns" << QVariant("1.1.1.1") << QVariant(" 9.9.9.9 ") << QVariant(" 9.9.9.9 ");
        QTest::newRow("dns empty") << "customDns" << "network/customDns" << QVariant("1.1.1.1") << QVariant("") << QVariant("");
        // No list of allowed modes applies to the rows' values: even the "x" set first must read
        // back unchanged.
        QTest::newRow("dnsMode free text") << "dnsMode" << "network/dnsMode" << QVariant("x") << QVariant("system") << QVariant("system");
    }

    void setterNormalises()
    {
        QFETCH(QString, property);
        QFETCH(QString, key);
        QFETCH(QVariant, before);
        QFETCH(QVariant, input);
        QFETCH(QVariant, stored);

        SettingsManager s;
        const QByteArray name = property.toLatin1();
        // setProperty() returns false for a name the class does not declare, so a misspelt row
        // fails here.
        QVERIFY(s.setProperty(name, before));
        QCOMPARE(s.property(name), before);

        // The notify signal is looked up by property name, which lets one body serve every row.
        const QMetaProperty mp = s.metaObject()->property(s.metaObject()->indexOfProperty(name));
        QSignalSpy spy(&s, mp.notifySignal());
        QVERIFY(s.setProperty(name, input));
        // Compared as text because a number can come back from an ini file as a string; 1 and "1"
        // must count as equal.
        QCOMPARE(raw(key).toString(), stored.toString());
        QCOMPARE(s.property(name).toString(), stored.toString());
        // A signal is due only when the stored value differs from the one before. In the rows
        // above they always differ, so each expects one; a row whose input normalises back to its
        // "before" would expect none.
        QCOMPARE(spy.count(), before.toString() == stored.toString() ? 0 : 1);
    }

    void readMapsStoredValues_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("property");
        QTest::addColumn<QVariant>("read");

        QTest::newRow("theme other") << "ui/theme" << QVariant("blue") << "theme" << QVariant("dark");
        QTest::newRow("theme light") << "ui/theme" << QVariant("light") << "theme" << QVariant("light");
        // systemDark has no key of its own in these rows. It follows ui/theme, where only "light"
        // gives false.
        QTest::newRow("systemDark other") << "ui/theme" << QVariant("blue") << "systemDark" << QVariant(true);
        QTest::newRow("systemDark light") << "ui/theme" << QVariant("light") << "systemDark" << QVariant(false);
        QTest::newRow("language other") << "ui/language" << QVariant("de") << "language" << QVariant("zh_CN");
        QTest::newRow("language zh_TW") << "ui/language" << QVariant("zh_TW") << "language" << QVariant("zh_TW");
        QTest::newRow("tunnel other") << "network/tunnelMode" << QVariant("tun") << "tunnelMode" << QVariant("vpn");
        // No clamping on read: only the three string mappings apply.
        QTest::newRow("split out of range") << "network/splitMode" << QVariant(7) << "splitMode" << QVariant(7);
        // Text that is no number converts to 0, which for this setting is the valid mode Global
        // and not the default Smart.
        QTest::newRow("split text") << "network/splitMode" << QVariant("abc") << "splitMode" << QVariant(0);
        QTest::newRow("port text") << "proxy/httpPort" << QVariant("abc") << "httpPort" << QVariant(0);
        QTest::newRow("port low kept") << "proxy/socksPort" << QVariant(80) << "socksPort" << QVariant(80);
    }

    void readMapsStoredValues()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(QString, property);
        QFETCH(QVariant, read);

        // The store is built before the value is written, so its migration has already run and
        // cannot replace the value under test.
        SettingsManager s;
        writeRaw({{key, stored}});
        QCOMPARE(s.property(property.toLatin1()), read);
        // Reading never writes the mapped value back.
        QCOMPARE(raw(key), stored);
    }

    // A setter must compare the normalised input with the current value, default included. If it
    // matches, nothing is written, even when the key is absent.
    void unchangedValueWritesAndEmitsNothing_data()
    {
        QTest::addColumn<QString>("property");
        QTest::addColumn<QVariant>("value");

        // Defaults while their keys are absent.
        QTest::newRow("splitMode default") << "splitMode" << QVariant(1);
        // 9 normalises to 1, which is already the default, so the key must stay absent.
        QTest::newRow("splitMode clamps to default") << "splitMode" << QVariant(9);
        QTest::newRow("customRoutes empty") << "customRoutes" << QVariant("");
        QTest::newRow("killSwitch false") << "killSwitch" << QVariant(false);
        QTest::newRow("minimizeToTray true") << "minimizeToTray" << QVariant(true);
        QTest::newRow("theme Dark normalises to current") << "theme" << QVariant("Dark");
        QTest::newRow("language xx normalises to current") << "language" << QVariant("xx");
        QTest::newRow("httpPort default") << "httpPort" << QVariant(22307);
        QTest::newRow("httpPort clamps to default") << "httpPort" << QVariant(1);
        QTest::newRow("socksPort default") << "socksPort" << QVariant(22308);
        QTest::newRow("tunnelMode default") << "tunnelMode" << QVariant("vpn");
        QTest::newRow("autoCheckUpdate true") << "autoCheckUpdate" << QVariant(true);
        // Present after the first start's migration.
        QTest::newRow("customDns") << "customDns" << QVariant("8.8.8.8");
        QTest::newRow("dnsMode") << "dnsMode" << QVariant("custom");
    }

    void unchangedValueWritesAndEmitsNothing()
    {
        QFETCH(QString, property);
        QFETCH(QVariant, value);

        // Built before the snapshot is taken, since the first start writes the migration keys and
        // would look like a change.
        SettingsManager s;
        const QByteArray before = fileBytes();
        const QDateTime mtime = QFileInfo(iniPath()).lastModified();
        QThread::msleep(20); // so a rewrite would show in the time stamp
        AllSignals signalsSeen(&s);

        QVERIFY(s.setProperty(property.toLatin1(), value));

        QCOMPARE(signalsSeen.total(), 0);
        QCOMPARE(fileBytes(), before);
        // The time stamp catches a rewrite with identical bytes, which the comparison above cannot
        // see.
        QCOMPARE(QFileInfo(iniPath()).lastModified(), mtime);
    }

    void repeatedSetEmitsOnce()
    {
        // The first call changes the empty default, so it writes and emits. The second finds its
        // own value and must do neither.
        SettingsManager s;
        QSignalSpy spy(&s, &SettingsManager::customRoutesChanged);
        s.setCustomRoutes("1.2.3.0/24");
        const QByteArray after = fileBytes();
        s.setCustomRoutes("1.2.3.0/24");
        QCOMPARE(spy.count(), 1);
        QCOMPARE(fileBytes(), after);
    }

    void setThemeEmitsThemeThenSystemThemeAfterWriting()
    {
        SettingsManager s;
        // Both signals are logged in one list, so the comparison checks their order as well as
        // their number. Each theme entry also carries the value stored at the moment of the
        // signal.
        QStringList seen;
        connect(&s, &SettingsManager::themeChanged, this, [&] {
            // Written through before anyone hears of it.
            seen << QStringLiteral("themeChanged:") + raw("ui/theme").toString();
        });
        connect(&s, &SettingsManager::systemThemeChanged, this, [&] { seen << "systemThemeChanged"; });

        s.setTheme("light");
        QCOMPARE(seen, (QStringList{"themeChanged:light", "systemThemeChanged"}));
        QCOMPARE(s.systemDark(), false);

        seen.clear();
        // The input is unknown, so what gets stored, and what the log shows, is "dark".
        s.setTheme("anything");
        QCOMPARE(seen, (QStringList{"themeChanged:dark", "systemThemeChanged"}));
        QCOMPARE(s.systemDark(), true);
    }

    void osColourSchemeSwitchEmitsSystemThemeOnly()
    {
        SettingsManager s;
        s.setTheme("light");
        // Taken after the theme was set, so any later difference would come from the colour scheme
        // event.
        const QByteArray before = fileBytes();
        QSignalSpy system(&s, &SettingsManager::systemThemeChanged);
        QSignalSpy theme(&s, &SettingsManager::themeChanged);

        // What the platform delivers to each top-level window when the OS scheme flips:
        // one switch, however many windows, is announced once.
        QWindow window;
        QWindow other;
        QEvent change(QEvent::ThemeChange);
        QCoreApplication::sendEvent(&window, &change);
        // Both events arrive without a return to the event loop. The count is already 1 right
        // after them, so the first is announced at once and the second is held back.
        QCoreApplication::sendEvent(&other, &change);

        QCOMPARE(system.count(), 1);
        QCOMPARE(theme.count(), 0);
        QCOMPARE(s.theme(), QStringLiteral("light"));
        QCOMPARE(fileBytes(), before);

        // the next switch is announced again
        QTest::qWait(10);
        // The windows are served in the opposite order this time, so the announcement cannot
        // depend on one particular window.
        QCoreApplication::sendEvent(&other, &change);
        QCoreApplication::sendEvent(&window, &change);
        QCOMPARE(system.count(), 2);
    }

    void oldFileIsMigratedOnce()
    {
        writeRaw({{"network/splitMode", 0},
                  {"network/tunnelMode", "proxy"},
                  {"network/customDns", "   "},
                  {"network/dnsMode", "system"},
                  {"ui/theme", "light"}});
        {
            SettingsManager s;
            QCOMPARE(s.splitMode(), int(SettingsManager::Smart));
            QCOMPARE(s.tunnelMode(), QStringLiteral("vpn"));
            QCOMPARE(s.customDns(), QStringLiteral("8.8.8.8"));
            QCOMPARE(s.dnsMode(), QStringLiteral("custom"));
            QCOMPARE(s.theme(), QStringLiteral("light"));
            for (const char *marker : {"migrated/dnsV2", "migrated/speedV3", "migrated/tunnelV4"})
                QCOMPARE(raw(marker).toBool(), true);
        }

        // The second store finds the markers and must leave the file byte for byte as it was.
        const QByteArray migrated = fileBytes();
        { SettingsManager second; }
        QCOMPARE(fileBytes(), migrated);

        // Choices made after the migration survive later starts.
        {
            // These are the kinds of value the migration replaced a moment ago, Global being 0
            // again. With the markers set they are the user's choices and must last.
            SettingsManager s;
            s.setSplitMode(SettingsManager::Global);
            s.setTunnelMode("proxy");
            s.setCustomDns("");
            s.setDnsMode("system");
        }
        SettingsManager again;
        QCOMPARE(again.splitMode(), int(SettingsManager::Global));
        QCOMPARE(again.tunnelMode(), QStringLiteral("proxy"));
        QCOMPARE(again.customDns(), QString());
        QCOMPARE(again.dnsMode(), QStringLiteral("system"));
    }

    void unreadableFileIsKeptAside_data()
    {
        // "content" is the whole file as bytes; "unreadable" says whether a copy is to be kept.
        // The first row shows that an ordinary comment is no reason to keep one.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("unreadable");
        QTest::newRow("readable") << QByteArray("[ui]\ntheme=light\n; a comment\n") << false;
        QTest::newRow("section header split by a line end") << QByteArray("[net\nwork]\nsplitMode=2\n") << true;
        QTest::newRow("line without a key") << QByteArray("[ui]\ntheme=light\nstray line\n=x\n") << true;
        // The length is given because the text contains zero bytes. Without it the array would end
        // at the first of them and hold 3 bytes, not 11.
        QTest::newRow("binary") << QByteArray("\xff\xfe[\0u\0i\0]\0\n", 11) << true;
    }

    // Migration rewrites the file; what QSettings could not read must not be lost with it.
    void unreadableFileIsKeptAside()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, unreadable);
        {
            // The inner scope closes the file, so its bytes are on disk before the store opens it.
            QFile f(iniPath());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        { SettingsManager s; }
        const QStringList copies = asideCopies();
        QCOMPARE(copies.size(), unreadable ? 1 : 0);
        if (unreadable) {
            QFile kept(QCoreApplication::applicationDirPath() + QLatin1Char('/') + copies.at(0));
            QVERIFY(kept.open(QIODevice::ReadOnly));
            // The copy must equal the original byte for byte, since it is the only place where the
            // unparsed part survives.
            QCOMPARE(kept.readAll(), content);
        }
        // The rewritten file is readable again: a second start keeps nothing more.
        { SettingsManager again; }
        QCOMPARE(asideCopies().size(), copies.size());
    }

    void migrationKeepsNonBlankDnsVerbatim()
    {
        // No markers here either, so migration runs. Only a blank address is replaced; this one
        // keeps even its outer spaces. Mode 2 also stays, unlike the 0 in oldFileIsMigratedOnce().
        writeRaw({{"network/customDns", " 1.1.1.1 "}, {"network/splitMode", 2}});
        SettingsManager s;
        QCOMPARE(raw("network/customDns").toString(), QStringLiteral(" 1.1.1.1 "));
        QCOMPARE(s.splitMode(), int(SettingsManager::Custom));
    }

    void lanSignInIsKeptOwnerOnly()
    {
        SettingsManager s;
        s.setSplitMode(0);
        // Shows that the file starts out readable by others, so the stricter mode below must come
        // from storing the password. It needs a umask that leaves this permission on.
        QVERIFY(QFileInfo(iniPath()).permissions() & QFileDevice::ReadOther);
        QSignalSpy users(&s, &SettingsManager::lanUserChanged);
        QSignalSpy passwords(&s, &SettingsManager::lanPasswordChanged);
        // The user name is trimmed on the way in, while the password keeps its outer spaces.
        s.setLanUser(QStringLiteral("  lan "));
        s.setLanPassword(QStringLiteral(" p@ss, word "));
        QCOMPARE(s.lanUser(), QStringLiteral("lan"));
        QCOMPARE(s.lanPassword(), QStringLiteral(" p@ss, word ")); // a password is taken as typed
        QCOMPARE(users.size(), 1);
        QCOMPARE(passwords.size(), 1);
        s.setLanPassword(QStringLiteral(" p@ss, word "));
        QCOMPARE(passwords.size(), 1);
        // The file now holds a password: its owner's alone, also after later writes.
        const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser;
        QCOMPARE(QFileInfo(iniPath()).permissions(), ownerOnly);
        // QSettings can replace the file when it saves, and a new file could come with the usual
        // wider permissions. This write of an unrelated key checks that the restriction holds.
        s.setSplitMode(2);
        QCOMPARE(QFileInfo(iniPath()).permissions(), ownerOnly);
        QCOMPARE(raw("proxy/sharePassword").toString(), QStringLiteral(" p@ss, word "));
    }

    // Accepted are http and https addresses with a host, after trimming. What else is given falls
    // back to the default, apart from blank input.
    void healthUrlNormalises_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("stored");
        const QString fallback = QStringLiteral("https://www.gstatic.com/generate_204");
        QTest::newRow("http kept, trimmed") << " http://127.0.0.1:8080/ok " << "http://127.0.0.1:8080/ok";
        QTest::newRow("https kept") << "https://health.example/204" << "https://health.example/204";
        // Blank input is a choice of its own: it is trimmed to an empty string and stored, not
        // replaced by the default.
        QTest::newRow("empty switches it off") << "  " << "";
        QTest::newRow("other scheme is the default") << "ftp://health.example/" << fallback;
        QTest::newRow("no host is the default") << "http:///path" << fallback;
        QTest::newRow("not a url is the default") << "health check" << fallback;
    }

    void healthUrlNormalises()
    {
        QFETCH(QString, given);
        QFETCH(QString, stored);
        SettingsManager s;
        QCOMPARE(s.healthUrl(), QStringLiteral("https://www.gstatic.com/generate_204"));
        s.setHealthUrl(given);
        QCOMPARE(s.healthUrl(), stored);
        // A second store reads the value while the first is still alive, so the setter must have
        // passed on the normalised text already and not wait for the destructor.
        SettingsManager again;
        QCOMPARE(again.healthUrl(), stored);
    }

    // Pins the interface that QML and other name-based users see. Adding, removing or reordering a
    // property or signal means updating this list too.
    void metaObjectPublishesPropertiesInOrder()
    {
        const QMetaObject &mo = SettingsManager::staticMetaObject;
        const QStringList expected{"splitMode", "customRoutes", "dnsMode", "customDns", "killSwitch",
                                   "autoConnect", "minimizeToTray", "startMinimized", "theme",
                                   "systemDark", "language", "httpPort", "socksPort", "allowLan",
                                   "tunnelMode", "autoCheckUpdate", "autoStart", "lanUser", "lanPassword", "healthUrl"};
        QStringList props, notifies, sigs;
        // propertyOffset() skips objectName, which comes from QObject.
        for (int i = mo.propertyOffset(); i < mo.propertyCount(); ++i) {
            const QMetaProperty p = mo.property(i);
            props << p.name();
            notifies << p.notifySignal().name();
            // systemDark is derived from the theme, so it is the one property without a setter.
            QCOMPARE(p.isWritable(), QByteArray(p.name()) != "systemDark");
        }
        for (int i = mo.methodOffset(); i < mo.methodCount(); ++i)
            if (mo.method(i).methodType() == QMetaMethod::Signal)
                sigs << mo.method(i).name();
        QCOMPARE(props, expected);
        // Index 9 is systemDark, whose signal does not follow the usual name plus "Changed".
        QCOMPARE(notifies.at(9), QStringLiteral("systemThemeChanged"));
        // Requires one signal for each property, declared in the same order, with none shared and
        // none extra.
        QCOMPARE(sigs, notifies);

        const QMetaEnum e = QMetaEnum::fromType<SettingsManager::SplitMode>();
        QCOMPARE(QByteArray(e.name()), QByteArray("SplitMode"));
        // These numbers are what the file stores under network/splitMode, so renumbering the enum
        // would change the meaning of saved settings.
        QCOMPARE(e.keyToValue("Global"), 0);
        QCOMPARE(e.keyToValue("Smart"), 1);
        QCOMPARE(e.keyToValue("Custom"), 2);
        // The property is a plain int and not the enum, so numbers outside the enum can reach the
        // setter, which then normalises them.
        QCOMPARE(mo.property(mo.indexOfProperty("splitMode")).metaType(), QMetaType::fromType<int>());
    }

    // A fresh store starts in the system tunnel only where this process could create it.
    void tunnelDefaultFollowsCapability_data()
    {
        // "wrapper" holds arguments for setpriv, empty to start the probe directly. "expected" is
        // the probe's whole output without outer white space.
        QTest::addColumn<QStringList>("wrapper");
        QTest::addColumn<QByteArray>("expected");
        // Expects that the test's own root process holds CAP_NET_ADMIN; a container that withholds
        // it would give the other answer.
        QTest::newRow("as started") << QStringList() << QByteArray("1 vpn");
        // Being root is not enough. A program started by root regains capabilities from the
        // inheritable and bounding sets, so the capability is taken out of both.
        QTest::newRow("root without CAP_NET_ADMIN")
            << QStringList{"--inh-caps=-net_admin", "--bounding-set=-net_admin"} << QByteArray("0 proxy");
        QTest::newRow("unprivileged user")
            << QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=-all", "--bounding-set=-all"}
            << QByteArray("0 proxy");
    }
    void tunnelDefaultFollowsCapability()
    {
        QFETCH(QStringList, wrapper);
        QFETCH(QByteArray, expected);
        // Only root can change the user and shrink the bounding set, so other users get a skip.
        if (::geteuid() != 0)
            QSKIP("needs root to drop privileges for the probe");
        // A process of its own is used because dropped privileges could not be regained for the
        // remaining tests.
        QProcess probe;
        if (wrapper.isEmpty())
            probe.start(QStringLiteral(PROBE_EXE), {});
        else
            probe.start(QStringLiteral("setpriv"), wrapper + QStringList{QStringLiteral(PROBE_EXE)});
        // Also false when the program cannot be started, for example where setpriv is not
        // installed.
        QVERIFY(probe.waitForFinished(15000));
        QCOMPARE(probe.exitCode(), 0);
        QCOMPARE(probe.readAllStandardOutput().trimmed(), expected);
    }
};

// This variant creates a GUI application, which the QWindow objects in the colour scheme test
// need.
QTEST_MAIN(TestSettingsManager)
#include "tst_settingsmanager.moc"
