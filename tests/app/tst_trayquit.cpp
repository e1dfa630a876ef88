// Quits the real client through its notification-area menu, with a real tray host on a
// private X server. Offscreen runs never create the tray icon's native window, so the way
// the icon and its menu are torn down is only exercised here.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

QString tool(const QString &name)
{
    return QStandardPaths::findExecutable(name);
}

// One X server with a tray host on it, both ended with the fixture.
class TrayDisplay
{
public:
    bool start(QString *why)
    {
        for (const char *name : {"Xvfb", "trayer", "xdotool"}) {
            if (tool(name).isEmpty()) {
                *why = QStringLiteral("%1 is not installed (scripts/lib/common.sh installs it)").arg(name);
                return false;
            }
        }
        // -displayfd 1: the server picks a free display and prints its number.
        m_x.start(tool("Xvfb"), {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "800x600x24"});
        QDeadlineTimer deadline(15000);
        QByteArray out;
        while (!out.contains('\n') && !deadline.hasExpired() && m_x.state() != QProcess::NotRunning) {
            m_x.waitForReadyRead(200);
            out += m_x.readAllStandardOutput();
        }
        bool ok = false;
        const int number = out.trimmed().toInt(&ok);
        if (!ok) {
            *why = "Xvfb did not start: " + QString::fromLocal8Bit(m_x.readAllStandardError());
            return false;
        }
        display = QStringLiteral(":%1").arg(number);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display);
        m_tray.setProcessEnvironment(env);
        m_tray.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_tray.start(tool("trayer"), {"--edge", "top", "--align", "left", "--widthtype", "pixel", "--width",
                                      "200", "--height", "32", "--SetDockType", "false"});
        if (!m_tray.waitForStarted(5000)) {
            *why = QStringLiteral("trayer did not start");
            return false;
        }
        // The host's panel window is up once it can take icons.
        deadline.setRemainingTime(15000);
        while (!deadline.hasExpired()) {
            if (!xdotool({"search", "--onlyvisible", "--name", "^panel$"}).isEmpty())
                return true;
            QTest::qWait(100);
        }
        *why = QStringLiteral("the tray host's panel never appeared");
        return false;
    }

    ~TrayDisplay()
    {
        for (QProcess *p : {&m_tray, &m_x}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(5000)) {
                    p->kill();
                    p->waitForFinished(2000);
                }
            }
        }
    }

    QByteArray xdotool(const QStringList &args) const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display);
        p.setProcessEnvironment(env);
        p.start(tool("xdotool"), args);
        p.waitForFinished(10000);
        return p.readAllStandardOutput().trimmed();
    }

    // Visible windows of the program named program, with their sizes.
    QList<QPair<QByteArray, QSize>> windowsOf(const QString &program) const
    {
        QList<QPair<QByteArray, QSize>> found;
        const QByteArray ids = xdotool({"search", "--onlyvisible", "--classname", "^" + program + "$"});
        for (const QByteArray &id : ids.split('\n')) {
            if (id.isEmpty())
                continue;
            const QByteArray geometry = xdotool({"getwindowgeometry", QString::fromLatin1(id)});
            const auto m = QRegularExpression("Geometry: (\\d+)x(\\d+)").match(QString::fromLatin1(geometry));
            if (m.hasMatch())
                found.append({id, QSize(m.captured(1).toInt(), m.captured(2).toInt())});
        }
        return found;
    }

    QString display;

private:
    QProcess m_x;
    QProcess m_tray;
};

class Client
{
public:
    explicit Client(const QString &display)
    {
        const QString base = m_root.path();
        m_app = base + "/app";
        m_tmp = base + "/tmp";
        const QString run = base + "/run";
        for (const QString &d : {m_app, m_tmp, run})
            QDir().mkpath(d);
        QFile::setPermissions(run, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QFileInfo exe(QStringLiteral(LANTU_EXE));
        m_ok = QFile::copy(exe.filePath(), m_app + "/lantu");
        const QString core = exe.absolutePath() + "/libsingbox.so";
        if (QFileInfo::exists(core))
            QFile::copy(core, m_app + "/libsingbox.so");
        // Hidden to the tray from the start: the icon is the only way in.
        QFile ini(m_app + "/settings.ini");
        m_ok = m_ok && ini.open(QIODevice::WriteOnly) && ini.write("[app]\nstartMinimized=true\n") > 0;
        ini.close();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *v : {"TARN_SHOT_DIR", "TARN_GUEST_AUTOLOGIN", "TARN_AUTOCONNECT", "WAYLAND_DISPLAY"})
            env.remove(v);
        env.insert("DISPLAY", display);
        env.insert("QT_QPA_PLATFORM", "xcb");
        // No session bus: the icon goes to the X tray host, not to a notifier watcher.
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + base + "/no-bus");
        env.insert("TMPDIR", m_tmp);
        env.insert("XDG_RUNTIME_DIR", run);
        env.insert("TARN_API_BASE", "http://127.0.0.1:1");
        process.setProcessEnvironment(env);
        process.setProgram(m_app + "/lantu");
        process.setWorkingDirectory(m_tmp);
    }

    ~Client()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    bool ok() const { return m_ok && m_root.isValid(); }

    QString log() const
    {
        QFile f(m_tmp + "/tarn_diag.log");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    QProcess process;

private:
    QTemporaryDir m_root;
    QString m_app, m_tmp;
    bool m_ok = false;
};

// The icon's window: the client's only window no bigger than the host's panel.
QByteArray waitForTrayIcon(const TrayDisplay &x, int ms = 20000)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        for (const auto &[id, size] : x.windowsOf(QStringLiteral("lantu"))) {
            if (size.height() <= 32 && size.width() <= 64)
                return id;
        }
        QTest::qWait(200);
    }
    return {};
}

// Right-clicks the icon and waits for a menu-sized window of the client to appear.
bool openTrayMenu(const TrayDisplay &x, const QByteArray &icon)
{
    x.xdotool({"mousemove", "--window", QString::fromLatin1(icon), "8", "8", "click", "3"});
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        for (const auto &[id, size] : x.windowsOf(QStringLiteral("lantu"))) {
            if (id != icon && size.height() > 60 && size.height() < 400)
                return true;
        }
        QTest::qWait(100);
    }
    return false;
}

} // namespace

class TestTrayQuit : public QObject
{
    Q_OBJECT

private slots:
    void quitFromTrayMenuExitsZero()
    {
        TrayDisplay x;
        QString why;
        QVERIFY2(x.start(&why), qPrintable(why));
        Client client(x.display);
        QVERIFY(client.ok());
        client.process.start();
        QVERIFY(client.process.waitForStarted());

        const QByteArray icon = waitForTrayIcon(x);
        QVERIFY2(!icon.isEmpty(), qPrintable("no tray icon was embedded\n" + client.log()));
        QVERIFY2(openTrayMenu(x, icon), "the tray menu did not open");
        // From no current entry, Up selects the last one: Quit.
        x.xdotool({"key", "Up", "Return"});

        QVERIFY2(client.process.waitForFinished(15000), "the client did not quit from its tray menu");
        QCOMPARE(client.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(client.process.exitCode(), 0);
        QVERIFY(client.log().contains("event loop ended (0)"));
        QVERIFY(!client.log().contains("termination signal received"));
    }

    // A menu that has been shown once and closed must not trouble an ordinary termination.
    void terminateAfterTrayMenuWasShownExitsZero()
    {
        TrayDisplay x;
        QString why;
        QVERIFY2(x.start(&why), qPrintable(why));
        Client client(x.display);
        QVERIFY(client.ok());
        client.process.start();
        QVERIFY(client.process.waitForStarted());

        const QByteArray icon = waitForTrayIcon(x);
        QVERIFY2(!icon.isEmpty(), qPrintable("no tray icon was embedded\n" + client.log()));
        QVERIFY2(openTrayMenu(x, icon), "the tray menu did not open");
        x.xdotool({"key", "Escape"});
        QTest::qWait(300);
        QCOMPARE(client.process.state(), QProcess::Running);

        client.process.terminate();
        QVERIFY(client.process.waitForFinished(15000));
        QCOMPARE(client.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(client.process.exitCode(), 0);
        QVERIFY(client.log().contains("termination signal received"));
    }
};

QTEST_GUILESS_MAIN(TestTrayQuit)
#include "tst_trayquit.moc"
