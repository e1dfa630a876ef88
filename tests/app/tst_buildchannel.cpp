/*
 * Checks that the release channel is read from the first line of build_channel.txt and that the
 * application's display name follows it. Each data row puts its bytes into a fresh directory and
 * compares the result of BuildChannel::read(). Only a first line that equals "test" once trimmed
 * and lower-cased gives that channel; other content, a missing file or an unreadable one gives
 * "release".
 */
#include "app/buildchannel.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestBuildChannel : public QObject
{
    Q_OBJECT

private slots:
    void channelFromFirstLine_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("channel");

        QTest::newRow("test") << true << QByteArray("test") << "test";
        QTest::newRow("padded mixed case") << true << QByteArray(" Test \n") << "test";
        // The first line is "\tTEST\r", which trims and lower-cases to "test"; the "release" below
        // it does not count.
        QTest::newRow("upper, tab, CRLF") << true << QByteArray("\tTEST\r\nrelease\n") << "test";
        QTest::newRow("only begins with test") << true << QByteArray("testing") << "release";
        QTest::newRow("test with more words") << true << QByteArray("test build") << "release";
        // The first line is empty here, and reading does not move on to the next one.
        QTest::newRow("test on second line") << true << QByteArray("\ntest") << "release";
        QTest::newRow("release") << true << QByteArray("release") << "release";
        QTest::newRow("empty file") << true << QByteArray() << "release";
        QTest::newRow("UTF-8 BOM then test") << true << QByteArray("\xEF\xBB\xBFtest\n") << "test";
        QTest::newRow("missing file") << false << QByteArray() << "release";
    }

    void channelFromFirstLine()
    {
        QFETCH(bool, present);
        QFETCH(QByteArray, content);
        QFETCH(QString, channel);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Leaving this block closes the file, so the content is on disk before read() opens it.
        if (present) {
            QFile f(dir.filePath("build_channel.txt"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        QCOMPARE(BuildChannel::read(dir.path()), channel);
    }

    void unreadableFileIsRelease()
    {
        // A directory where the file should be cannot be read as text.
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("build_channel.txt"));
        QCOMPARE(BuildChannel::read(dir.path()), QStringLiteral("release"));
    }

    void displayNameFollowsChannel()
    {
        QCOMPARE(BuildChannel::displayName("test"), QStringLiteral("澜途 测试版"));
        QCOMPARE(BuildChannel::displayName("release"), QStringLiteral("澜途"));
    }
};

QTEST_GUILESS_MAIN(TestBuildChannel)
#include "tst_buildchannel.moc"
