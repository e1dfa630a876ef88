// Runs the real client executable from a private application directory, with its own
// temp and runtime directories, so the lock, the activation socket and the diagnostic
// log belong to this test alone.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// A private installation of the client: app holds the executable and its data, tmp the diagnostic
// log, run the activation socket. Calling start() repeatedly on one object gives instances that
// share all three, which is how the tests make them meet. It must outlive its processes, so tests
// declare it first.
class AppDir
{
public:
    AppDir()
    {
        const QString base = m_root.path();
        app = base + "/app";
        tmp = base + "/tmp";
        run = base + "/run";
        QDir().mkpath(app);
        QDir().mkpath(tmp);
        QDir().mkpath(run);
        // A runtime directory is meant for its owner alone, so group and others get no access.
        QFile::setPermissions(run, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QFileInfo exe(QStringLiteral(LANTU_EXE));
        // The copy keeps the execute permission of the original. A failed copy is only remembered
        // here; tests must check ok() before they go on.
        m_ok = QFile::copy(exe.filePath(), app + "/lantu");
        // The executable's companions, when the build has made them.
        const QString core = exe.absolutePath() + "/libsingbox.so";
        if (QFileInfo::exists(core))
            QFile::copy(core, app + "/libsingbox.so");
    }

    bool ok() const { return m_ok && m_root.isValid(); }
    QString data() const { return app + "/data"; }
    QString log() const { return tmp + "/tarn_diag.log"; }

    void write(const QString &relative, const QByteArray &content) const
    {
        // Parent directories are created as needed, so "data/tunnels/x.json" works before the
        // client has ever run, and "data" itself can still be written as a plain file.
        QDir().mkpath(QFileInfo(app + "/" + relative).absolutePath());
        QFile f(app + "/" + relative);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }

    QString logText() const
    {
        // A log that does not exist yet reads as empty text, so it can be polled from the moment
        // the process starts.
        QFile f(log());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    std::unique_ptr<QProcess> start(const QStringList &extraEnv = {}) const
    {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // These would come in from the developer's own shell and change how the client starts.
        for (const char *v : {"TARN_SHOT_DIR", "TARN_GUEST_AUTOLOGIN", "TARN_AUTOCONNECT"})
            env.remove(v);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("TMPDIR", tmp);
        env.insert("XDG_RUNTIME_DIR", run);
        // Nothing listens there: the client's service requests fail at once and reach no one.
        env.insert("TARN_API_BASE", "http://127.0.0.1:1");
        // Splits at the first "=" only, so "A=b=c" sets A to "b=c". The extra values go in last
        // and can therefore bring back a variable removed above, as the screenshot test does.
        for (const QString &kv : extraEnv)
            env.insert(kv.section('=', 0, 0), kv.section('=', 1));
        p->setProcessEnvironment(env);
        p->setProgram(app + "/lantu");
        // The working directory differs from the application directory, so data found under
        // app/data was not located through the current directory.
        p->setWorkingDirectory(tmp);
        p->start();
        return p;
    }

    QString app, tmp, run;

private:
    QTemporaryDir m_root;
    bool m_ok = false;
};

bool waitForLog(const AppDir &dir, const QString &needle, int ms = 15000)
{
    // Reads the whole log again every 50 ms. qWait() keeps the event loop running meanwhile, which
    // lets QProcess notice state changes.
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        if (dir.logText().contains(needle))
            return true;
        QTest::qWait(50);
    }
    return false;
}

// Ends the process the way the system would, and expects an orderly exit.
void terminate(QProcess *p)
{
    if (p->state() == QProcess::NotRunning)
        return;
    p->terminate();
    if (!p->waitForFinished(10000)) {
        // The process is killed before the failure is raised, because QFAIL returns at once and
        // would leave it running.
        p->kill();
        p->waitForFinished(5000);
        QFAIL("the client did not quit on SIGTERM");
    }
}

} // namespace

class TestLantuProcess : public QObject
{
    Q_OBJECT

private slots:
    void secondStartActivatesFirstAndExitsZero_data()
    {
        QTest::addColumn<QByteArray>("channelFile"); // empty: no file
        QTest::addColumn<QString>("displayName");
        QTest::newRow("release") << QByteArray() << QStringLiteral("澜途");
        QTest::newRow("test channel") << QByteArray(" Test \n") << QStringLiteral("澜途 测试版");
    }

    void secondStartActivatesFirstAndExitsZero()
    {
        QFETCH(QByteArray, channelFile);
        QFETCH(QString, displayName);

        AppDir dir;
        QVERIFY(dir.ok());
        if (!channelFile.isEmpty())
            dir.write("data/build_channel.txt", channelFile);
        // Hidden to the tray from the start, so activation has something to show.
        dir.write("settings.ini", "[app]\nstartMinimized=true\n");

        auto first = dir.start();
        QVERIFY(first->waitForStarted());
        // The second start must wait for this line; begun earlier, the two could race for the lock
        // and either might win.
        QVERIFY2(waitForLog(dir, "started " + displayName + " 1.0.6"), qUtf8Printable(dir.logText()));
        // Makes sure that the activation line awaited below comes from the second start.
        QVERIFY(!dir.logText().contains("activation received"));

        auto second = dir.start();
        QVERIFY(second->waitForFinished(10000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);

        QVERIFY2(waitForLog(dir, "activation received, window \"" + displayName + "\" shown"),
                 qUtf8Printable(dir.logText()));
        // Both processes write to the same log, so a single "started " means the second one left
        // before finishing its own start-up.
        QCOMPARE(dir.logText().count("started "), 1);
        QCOMPARE(first->state(), QProcess::Running);

        terminate(first.get());
        QCOMPARE(first->exitStatus(), QProcess::NormalExit);
        QCOMPARE(first->exitCode(), 0);
        QVERIFY(dir.logText().contains("termination signal received"));
    }

    void staleLockIsTakenOver()
    {
        AppDir dir;
        QVERIFY(dir.ok());

        // The lock of a run that has ended: its pid no longer exists.
        QProcess gone;
        gone.start("true");
        QVERIFY(gone.waitForStarted());
        // Read while the process object still knows it; after the end QProcess reports 0.
        const qint64 deadPid = gone.processId();
        QVERIFY(gone.waitForFinished());
        // The lines are the pid, the application name and the host name, as in a QLockFile file.
        // The host has to be this one, since a pid from another machine could not be checked here.
        dir.write("data/.lantu.lock", QByteArray::number(deadPid) + "\nlantu\n"
                                          + QSysInfo::machineHostName().toUtf8() + "\n");

        auto p = dir.start();
        QVERIFY(p->waitForStarted());
        QVERIFY2(waitForLog(dir, "started "), qUtf8Printable(dir.logText()));

        QFile lock(dir.data() + "/.lantu.lock");
        QVERIFY(lock.open(QIODevice::ReadOnly));
        // The first line now holds the new client's pid, so the lock was really taken over and not
        // just ignored.
        QCOMPARE(lock.readLine().trimmed().toLongLong(), p->processId());
        terminate(p.get());
    }

    void unusableDataDirectoryDoesNotStopStartUp()
    {
        AppDir dir;
        QVERIFY(dir.ok());
        // A plain file where the data directory belongs: no lock, no core log can be made.
        dir.write("data", "not a directory");

        auto p = dir.start();
        QVERIFY(p->waitForStarted());
        QVERIFY2(waitForLog(dir, "started "), qUtf8Printable(dir.logText()));
        // The client says that it has no usable data directory and carries on, and the later exit
        // code of 0 shows that it also ends normally.
        QVERIFY(dir.logText().contains("going on without it"));
        terminate(p.get());
        QCOMPARE(p->exitCode(), 0);
    }

    void standardErrorGoesToCoreLogByAppending()
    {
        AppDir dir;
        QVERIFY(dir.ok());
        dir.write("data/singbox.log", "line from an earlier run\n");

        auto p = dir.start();
        QVERIFY(p->waitForStarted());
        QVERIFY2(waitForLog(dir, "started "), qUtf8Printable(dir.logText()));

        // On Linux this link names the file behind the process's standard error. Both paths are
        // made canonical before the comparison, so a symlink in the temporary path does no harm.
        const QString fd2 = QFile::symLinkTarget(QStringLiteral("/proc/%1/fd/2").arg(p->processId()));
        QCOMPARE(QFileInfo(fd2).canonicalFilePath(), QFileInfo(dir.data() + "/singbox.log").canonicalFilePath());
        QFile core(dir.data() + "/singbox.log");
        QVERIFY(core.open(QIODevice::ReadOnly));
        // The old line is still at the start, so the file was not truncated when it was opened.
        QVERIFY(core.readAll().startsWith("line from an earlier run\n"));
        terminate(p.get());
    }

    void filesAreLeftTidy()
    {
        AppDir dir;
        QVERIFY(dir.ok());
        // An older run made the core log world-readable; a kill left a temporary
        // of the catalogue; a file of the user's own only looks like one.
        dir.write("data/singbox.log", "earlier\n");
        QFile::setPermissions(dir.data() + "/singbox.log", QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                               | QFileDevice::ReadOther | QFileDevice::ReadGroup);
        // A dot and six characters after the real name is the shape of an unfinished atomic save.
        // The first two names belong to files the client writes; notes.txt has the same ending but
        // must survive.
        dir.write("data/servers.json.Ab12Cd", "[{\"half");
        dir.write("data/tunnels/nrvn_abc.json.x9Y8z7", "{");
        dir.write("data/notes.txt.Ab12Cd", "mine");

        auto p = dir.start();
        QVERIFY(p->waitForStarted());
        QVERIFY2(waitForLog(dir, "started "), qPrintable(dir.logText()));
        // Qt reports the owner and the current user in separate hex digits. The mask drops the
        // owner digit, so 0x6600 becomes 0x0600, and any group or other bit left would break the
        // match.
        QCOMPARE(QFileInfo(dir.data() + "/singbox.log").permissions() & 0x0777,
                 QFileDevice::ReadUser | QFileDevice::WriteUser);
        QVERIFY(!QFileInfo::exists(dir.data() + "/servers.json.Ab12Cd"));
        QVERIFY(!QFileInfo::exists(dir.data() + "/tunnels/nrvn_abc.json.x9Y8z7"));
        QVERIFY(QFileInfo::exists(dir.data() + "/notes.txt.Ab12Cd"));
        QVERIFY(QFileInfo::exists(dir.data() + "/.lantu.lock"));

        terminate(p.get());
        QCOMPARE(p->exitCode(), 0);
        // The lock was there while the client ran, and an orderly exit takes it away.
        QVERIFY(!QFileInfo::exists(dir.data() + "/.lantu.lock"));
    }

    void activationSocketDropsFloodAndIdlePeers()
    {
        AppDir dir;
        QVERIFY(dir.ok());
        auto p = dir.start();
        QVERIFY(p->waitForStarted());
        QVERIFY2(waitForLog(dir, "started "), qPrintable(dir.logText()));
        const QString path = dir.run + QStringLiteral("/澜途");

        // A peer that never sends its line is let go after about a second.
        QLocalSocket idle;
        idle.connectToServer(path);
        QVERIFY(idle.waitForConnected(3000));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(idle.waitForDisconnected(5000));
        // The lower bound shows that the peer was given some time and not turned away on
        // connecting; the wait above sets the upper one at 5 seconds.
        QVERIFY2(clock.elapsed() >= 500, qPrintable(QString::number(clock.elapsed())));

        // A peer that pours bytes without a line break is cut off, not buffered.
        QLocalSocket flood;
        flood.connectToServer(path);
        QVERIFY(flood.waitForConnected(3000));
        const QByteArray chunk(64 * 1024, 'x');
        qint64 written = 0;
        clock.restart();
        // Ends when the client hangs up, after 64 MiB (1024 chunks of 64 KiB), or after 5 seconds,
        // so a client that keeps reading cannot hold the test forever.
        while (flood.state() == QLocalSocket::ConnectedState && written < (qint64(64) << 20) && clock.elapsed() < 5000) {
            flood.write(chunk);
            // Drives the socket without an event loop, and is also where a hang-up by the other
            // side gets noticed.
            flood.waitForBytesWritten(200);
            written += chunk.size();
        }
        // The limit may be reached just before the hang-up is seen, so a socket still connected
        // gets 3 more seconds.
        QVERIFY2(flood.state() != QLocalSocket::ConnectedState || flood.waitForDisconnected(3000),
                 qPrintable(QString::number(written)));
        // Neither peer sent a complete request, so neither may bring up the window.
        QVERIFY(!dir.logText().contains("activation received"));

        // The guard still answers a real request.
        auto second = dir.start();
        QVERIFY(second->waitForFinished(10000));
        QCOMPARE(second->exitCode(), 0);
        QVERIFY2(waitForLog(dir, "activation received"), qPrintable(dir.logText()));
        terminate(p.get());
    }

    void screenshotModeSkipsTheGuard()
    {
        AppDir dir;
        QVERIFY(dir.ok());
        dir.write("settings.ini", "[app]\nstartMinimized=true\n");

        auto first = dir.start();
        QVERIFY(first->waitForStarted());
        QVERIFY2(waitForLog(dir, "started "), qUtf8Printable(dir.logText()));

        const QString shots = dir.tmp + "/shots";
        // start() removes TARN_SHOT_DIR from the inherited environment and then adds it again from
        // this argument.
        auto shot = dir.start({"TARN_SHOT_DIR=" + shots});
        QVERIFY(shot->waitForStarted());
        // It comes up beside the first instance instead of handing over to it and leaving.
        QDeadlineTimer deadline(15000);
        // Also stops when the process ends, so a client that hands over and quits fails the checks
        // below without using up the 15 seconds.
        while (dir.logText().count("started ") < 2 && shot->state() == QProcess::Running
               && !deadline.hasExpired())
            QTest::qWait(50);
        // Both instances log to the same file, one "started " line each.
        QCOMPARE(dir.logText().count("started "), 2);
        QVERIFY(!dir.logText().contains("already running"));
        QCOMPARE(shot->state(), QProcess::Running);
        QCOMPARE(first->state(), QProcess::Running);
        terminate(shot.get());
        terminate(first.get());
    }
};

QTEST_GUILESS_MAIN(TestLantuProcess)
#include "tst_lantuprocess.moc"
