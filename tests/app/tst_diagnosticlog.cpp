/*
 * Tests the message handler that appends Qt log messages to tarn_diag.log in the temporary
 * directory. init() points TMPDIR at a private directory and clears the log path, the tests send
 * text through logLine(), and they then read the file back from disk. They cover the line format,
 * owner-only creation, whole lines under concurrent writers, and paths the handler must refuse,
 * where the message is dropped and the file left as it was.
 */
#include "app/diagnosticlog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <unistd.h>

namespace {

// Calls the handler directly, without installing it. The file, line, function and category are
// filled in on purpose: the format checks would fail if they showed up in the output.
void logLine(const QString &text)
{
    tarnMessageHandler(QtWarningMsg, QMessageLogContext("file.cpp", 12, "func", "category"), text);
}

// A file that cannot be opened reads as empty, the same as an empty one, so tests that must tell
// the two apart also ask whether it exists.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The first group captures everything after the single space, trailing blanks included.
const QRegularExpression kLine(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2} (.*)$"));

} // namespace

class TestDiagnosticLog : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    QByteArray m_oldTmp;

    QString logPath() const { return m_tmp.path() + QStringLiteral("/tarn_diag.log"); }

private slots:
    void init()
    {
        QVERIFY(m_tmp.isValid());
        // The first call removes a file or a link, the second a directory, which is what the
        // "directory in the way" row leaves behind. One temporary directory serves all tests, so
        // leftovers would reach the next one.
        QFile::remove(logPath());
        QDir(logPath()).removeRecursively();
        m_oldTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
        QCOMPARE(QDir::tempPath(), m_tmp.path());
    }

    void cleanup() { qputenv("TMPDIR", m_oldTmp); }

    void linesAreTimestampSpaceText()
    {
        logLine(QStringLiteral("first message"));
        logLine(QStringLiteral("第二条 with %1 and trailing space ").arg(2));

        const QStringList lines = QString::fromUtf8(readAll(logPath())).split('\n');
        // Two messages give three pieces, the last being the empty string after the final line
        // feed.
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.last(), QString()); // ends with a line feed
        const auto m1 = kLine.match(lines[0]);
        const auto m2 = kLine.match(lines[1]);
        QVERIFY2(m1.hasMatch(), qUtf8Printable(lines[0]));
        QVERIFY2(m2.hasMatch(), qUtf8Printable(lines[1]));
        QCOMPARE(m1.captured(1), QStringLiteral("first message"));
        QCOMPARE(m2.captured(1), QStringLiteral("第二条 with 2 and trailing space "));

        // Local time, to the second, no zone suffix.
        const QDateTime stamp = QDateTime::fromString(lines[0].left(19), Qt::ISODate);
        QVERIFY(stamp.isValid());
        // A minute allows for a slow run, yet a stamp written in UTC would be hours off on a
        // machine in most other zones.
        QVERIFY(qAbs(stamp.secsTo(QDateTime::currentDateTime())) < 60);
    }

    void appendsAndCreatesOwnerOnly()
    {
        QFile f(logPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("earlier line\n");
        f.close();
        logLine(QStringLiteral("next"));
        QVERIFY(readAll(logPath()).startsWith("earlier line\n"));

        // The handler must now create the file itself, so the permissions are its own choice and
        // not those of the file made above. It also has to open the path anew, as a handle kept
        // from the last call would write to the deleted file.
        QFile::remove(logPath());
        logLine(QStringLiteral("fresh"));
        const auto perms = QFileInfo(logPath()).permissions();
        QVERIFY(perms & QFileDevice::ReadOwner);
        QVERIFY(!(perms & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup
                           | QFileDevice::WriteOther)));
    }

    void unopenableFileDropsSilently_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::newRow("directory in the way") << "directory";
        QTest::newRow("dangling symlink") << "dangling";
        QTest::newRow("symlink to a file") << "link";
    }

    // Run as root in CI, so permissions cannot make the open fail; these can.
    void unopenableFileDropsSilently()
    {
        QFETCH(QString, obstacle);
        const QString target = m_tmp.path() + QStringLiteral("/elsewhere.txt");
        // init() clears only the log path, so the target of the previous row has to go here.
        QFile::remove(target);
        if (obstacle == "directory") {
            QVERIFY(QDir().mkpath(logPath()));
        } else {
            if (obstacle == "link") {
                QFile t(target);
                QVERIFY(t.open(QIODevice::WriteOnly));
                t.write("victim\n");
            }
            QVERIFY(QFile::link(target, logPath()));
        }

        logLine(QStringLiteral("must go nowhere"));

        if (obstacle == "directory") {
            QVERIFY(QFileInfo(logPath()).isDir());
        } else {
            // The link is never followed: no file made through it, nothing appended through it.
            QCOMPARE(readAll(target), obstacle == "link" ? QByteArray("victim\n") : QByteArray());
            // For the dangling link this shows that no empty file was created, which readAll()
            // alone could not tell.
            QCOMPARE(QFileInfo::exists(target), obstacle == "link");
            QVERIFY(QFileInfo(logPath()).isSymLink());
        }
    }

    void fileOfAnotherUserIsLeftAlone()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to give the file to another user");
        {
            QFile f(logPath());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("planted\n");
        }
        // Everyone may read and write the file, so only its owner is left as a reason to refuse
        // it.
        QFile::setPermissions(logPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther
                                             | QFileDevice::WriteOther);
        QCOMPARE(::chown(QFile::encodeName(logPath()).constData(), 65534, 65534), 0);

        logLine(QStringLiteral("not for their eyes"));
        QCOMPARE(readAll(logPath()), QByteArray("planted\n"));
    }

    void linesFromManyThreadsNeverInterleave()
    {
        // 6 threads with 150 messages each must give exactly 900 lines; a lost or merged line
        // changes the count.
        constexpr int threads = 6;
        constexpr int perThread = 150;
        QList<QThread *> workers;
        for (int t = 0; t < threads; ++t) {
            // The thread number is captured by value, because the loop variable moves on while the
            // worker runs.
            workers << QThread::create([t] {
                for (int i = 0; i < perThread; ++i)
                    logLine(QStringLiteral("thread %1 message %2 ").arg(t).arg(i) + QString(40, 'x'));
            });
            workers.last()->start();
        }
        for (QThread *w : workers) {
            // Destroying a QThread that is still running aborts the program, so each worker is
            // joined first.
            QVERIFY(w->wait(30000));
            delete w;
        }

        QStringList lines = QString::fromUtf8(readAll(logPath())).split('\n');
        QCOMPARE(lines.takeLast(), QString());
        QCOMPARE(lines.size(), threads * perThread);
        // A single \d is enough for the thread number as long as there are at most ten threads.
        const QRegularExpression body(QStringLiteral("^thread \\d message \\d+ x{40}$"));
        for (const QString &line : lines) {
            const auto m = kLine.match(line);
            QVERIFY2(m.hasMatch() && body.match(m.captured(1)).hasMatch(), qUtf8Printable(line));
        }
    }
};

QTEST_GUILESS_MAIN(TestDiagnosticLog)
#include "tst_diagnosticlog.moc"
