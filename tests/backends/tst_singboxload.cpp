// Where the host finds the core library and which files it refuses.
#include "backends/singboxbackend.h"
#include "fakecorefixture.h"

#include <QSignalSpy>
#include <QtTest>

class TestSingBoxLoad : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    // Before anything is loaded: a loaded library stays mapped for the process.
    void noLibrary();
    void workingDirectoryIsNotSearched();
    void missingFreeFunctionOnly();
    void missingFreeFunctionThenSecond();
    void firstMissingSecondLoads();
};

void TestSingBoxLoad::initTestCase()
{
    FakeCore::uninstall("libsingbox.so");
    FakeCore::uninstall("lib/libsingbox.so");
}

void TestSingBoxLoad::noLibrary()
{
    SingBoxBackend backend;
    QVERIFY(!backend.isAvailable());
    // The loader's text of the last candidate.
    QVERIFY2(backend.loadError().contains("lib/libsingbox.so"), qUtf8Printable(backend.loadError()));

    QSignalSpy failed(&backend, &SingBoxBackend::errorOccurred);
    QSignalSpy started(&backend, &SingBoxBackend::started);
    backend.startWithJson("{}");
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), backend.loadError());
    QCOMPARE(started.count(), 0);
}

void TestSingBoxLoad::missingFreeFunctionOnly()
{
    QVERIFY(FakeCore::install(FAKECORE_NOFREE_PATH, "libsingbox.so"));
    SingBoxBackend backend;
    QVERIFY(!backend.isAvailable());
    // lib/ was tried after the rejected file, so its loader text is the last one.
    QVERIFY2(backend.loadError().contains("lib/libsingbox.so"), qUtf8Printable(backend.loadError()));
    QVERIFY(!FakeCore::isMapped(FakeCore::appFile("libsingbox.so")));
}

void TestSingBoxLoad::missingFreeFunctionThenSecond()
{
    QVERIFY(FakeCore::install(FAKECORE_NOFREE_PATH, "libsingbox.so"));
    QVERIFY(FakeCore::install(FAKECORE_PATH, "lib/libsingbox.so"));
    SingBoxBackend backend;
    QVERIFY(backend.isAvailable());
    QCOMPARE(backend.loadError(), QStringLiteral("singbox.dll 缺少必要的导出函数"));
    QVERIFY(!FakeCore::isMapped(FakeCore::appFile("libsingbox.so")));
    QVERIFY(FakeCore::isMapped(FakeCore::appFile("lib/libsingbox.so")));
}

void TestSingBoxLoad::firstMissingSecondLoads()
{
    FakeCore::uninstall("libsingbox.so");
    QVERIFY(FakeCore::install(FAKECORE_PATH, "lib/libsingbox.so"));
    SingBoxBackend backend;
    QVERIFY(backend.isAvailable());
    // The failure of the first candidate stays as the load error.
    QVERIFY2(backend.loadError().contains(FakeCore::appFile("libsingbox.so")), qUtf8Printable(backend.loadError()));
    QVERIFY(!backend.loadError().contains("lib/libsingbox.so"));

    FakeCore::Control core(FakeCore::appFile("lib/libsingbox.so"));
    QVERIFY(core.isValid());
    core.script({2});
    QSignalSpy started(&backend, &SingBoxBackend::started);
    backend.startWithJson("{}");
    QCOMPARE(started.count(), 1);
    QCOMPARE(core.starts(), 1);
}

void TestSingBoxLoad::workingDirectoryIsNotSearched()
{
    // A library beside whatever the user runs from must never be loaded.
    QTemporaryDir cwd;
    QVERIFY(cwd.isValid());
    QVERIFY(QFile::copy(FAKECORE_PATH, cwd.filePath("libsingbox.so")));
    QVERIFY(QFile::copy(FAKECORE_PATH, cwd.filePath("singbox.dll")));
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(cwd.path()));
    {
        SingBoxBackend backend;
        QVERIFY(!backend.isAvailable());
        QVERIFY(!FakeCore::isMapped(cwd.filePath("libsingbox.so")));
        QVERIFY(!FakeCore::isMapped(cwd.filePath("singbox.dll")));
    }
    QDir::setCurrent(previous);
}

QTEST_GUILESS_MAIN(TestSingBoxLoad)
#include "tst_singboxload.moc"
