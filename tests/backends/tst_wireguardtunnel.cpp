// Tunnel names and the command runner.
#include "backends/wireguardtunnel.h"

#include <QTemporaryDir>
#include <QtTest>

// Checks two static helpers of WireGuardTunnel: the one that turns a profile id into a tunnel
// name, and the one that runs a program and returns its trimmed output. The name tests are a plain
// table of ids and results. The command tests start real programs, and set ok beforehand to the
// opposite of what they expect, so that a flag left unwritten fails. The last one lets a program
// overrun its time limit and then looks in /proc to see that it is gone.
class TestWireGuardTunnel : public QObject
{
    Q_OBJECT
private slots:
    void tunnelName_data();
    void tunnelName();
    void runCommandOutput();
    void runCommandFailures_data();
    void runCommandFailures();
    void runCommandKillsHungProgram();
};

void TestWireGuardTunnel::tunnelName_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("expected");
    QTest::newRow("kept as is") << "home_Server-1" << "nrvn_home_Server-1";
    QTest::newRow("spaces, slashes, dots dropped") << "a b/c\\d.e:f" << "nrvn_abcdef";
    QTest::newRow("non-ascii dropped") << "服务器x" << "nrvn_x";
    // When no character survives, a fixed word takes the place of the id, so the name is never
    // just the prefix.
    QTest::newRow("nothing kept") << " /.:服" << "nrvn_norvane";
    QTest::newRow("empty") << "" << "nrvn_norvane";
    // The limit counts the id without its prefix: 8+1+4+1+4+1+4+1 makes 24, which leaves the last
    // dash at the end.
    QTest::newRow("uuid cut to 24") << "123e4567-e89b-12d3-a456-426614174000" << "nrvn_123e4567-e89b-12d3-a456-";
    // Fixes the order of the two steps. Cutting first would spend three of the 24 places on the
    // dots and leave 21 letters.
    QTest::newRow("cut after dropping") << "...aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa" << "nrvn_aaaaaaaaaaaaaaaaaaaaaaaa";
}

void TestWireGuardTunnel::tunnelName()
{
    QFETCH(QString, id);
    QFETCH(QString, expected);
    QCOMPARE(WireGuardTunnel::tunnelName(id), expected);
}

void TestWireGuardTunnel::runCommandOutput()
{
    bool ok = false;
    // The argument reaches the program untouched: no shell expands it.
    QCOMPARE(WireGuardTunnel::runCommand("printf", {"  $HOME; `id` *\n\n"}, &ok, 5000), QStringLiteral("$HOME; `id` *"));
    QVERIFY(ok);
    // The flag is optional; null must be accepted.
    QCOMPARE(WireGuardTunnel::runCommand("printf", {"x"}, nullptr, 5000), QStringLiteral("x"));
}

void TestWireGuardTunnel::runCommandFailures_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("output");
    // A failed program still returns what it printed, so callers have to look at ok and not at the
    // text.
    QTest::newRow("non-zero exit keeps output") << "sh" << QStringList{"-c", "echo partial; exit 3"} << "partial";
    // The shell kills itself, so there is no ordinary exit to judge by; this must count as a
    // failure too.
    QTest::newRow("killed by signal") << "sh" << QStringList{"-c", "kill -9 $$"} << "";
    QTest::newRow("missing program") << "/nonexistent/lantu-no-such-program" << QStringList{} << "";
}

void TestWireGuardTunnel::runCommandFailures()
{
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(QString, output);
    bool ok = true;
    QCOMPARE(WireGuardTunnel::runCommand(program, args, &ok, 5000), output);
    QVERIFY(!ok);
}

void TestWireGuardTunnel::runCommandKillsHungProgram()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Passed as the first argument after the script, which sh -c makes available as $0. The exec
    // that follows keeps the process id, so the number written by the shell is also that of the
    // sleep.
    const QString pidFile = dir.filePath("pid");
    bool ok = true;
    // Prints first so an unkilled run would have output to return.
    const QString out = WireGuardTunnel::runCommand(
        "sh", {"-c", "echo early; echo $$ > \"$0\"; exec sleep 5", pidFile}, &ok, 300);
    QVERIFY(!ok);
    // Unlike a non-zero exit, a timeout drops the output: "early" was printed but is not returned.
    QCOMPARE(out, QString());
    QFile f(pidFile);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray pid = f.readAll().trimmed();
    // With an empty id the path below would be /proc/ itself, which exists, and the failure would
    // look like a surviving process.
    QVERIFY(!pid.isEmpty());
    // Gone (killed and reaped), not still sleeping.
    QVERIFY(!QFile::exists("/proc/" + QString::fromLatin1(pid)));
}

QTEST_GUILESS_MAIN(TestWireGuardTunnel)
#include "tst_wireguardtunnel.moc"
