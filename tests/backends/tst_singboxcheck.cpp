// The optional document check of the core library: a refusal is told in the
// user's terms before the core is started, the engine's own text goes to the
// log, and the string the library handed out is given back to it.
#include "backends/singboxbackend.h"
#include "fakecorefixture.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Runs SingBoxBackend against a fake core library that also exports a check function, and shows
// that the check decides whether the start call is reached. Each test first scripts both answers,
// the polled statuses through m_core and the check's text through m_scriptCheck, then calls
// startWithJson and reads the library's counters. A null text lets the document through; a
// non-null one must end in one errorOccurred signal, no start and one string given back. g_log
// gathers Qt messages only while the refusal test has collect installed.
QStringList g_log;

// A Qt message handler is a plain function pointer and cannot capture, which is why the lines go
// to a namespace-level list. While it is installed, messages are only stored, not printed.
void collect(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_log << message;
}

} // namespace

class TestSingBoxCheck : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void acceptedDocumentStarts();
    void refusalStopsBeforeTheStart_data();
    void refusalStopsBeforeTheStart();

private:
    // Created in initTestCase rather than in the constructor, because it opens a library file that
    // has to be installed first.
    std::unique_ptr<FakeCore::Control> m_core;
    using CheckScript = void (*)(const char *);
    using Count = int (*)();
    // Opens the same file as the backend does. The dynamic loader maps one path once per process,
    // so what is scripted through these pointers is seen by the backend's calls.
    QLibrary m_control;
    CheckScript m_scriptCheck = nullptr;
    Count m_checks = nullptr;
    Count m_frees = nullptr;
};

void TestSingBoxCheck::initTestCase()
{
    // Clears the other place the backend looks in, leaving the copy installed next as the only
    // candidate.
    FakeCore::uninstall("lib/libsingbox.so");
    QVERIFY(FakeCore::install(FAKECORE_CHECK_PATH, "libsingbox.so"));
    m_core = std::make_unique<FakeCore::Control>(FakeCore::appFile("libsingbox.so"));
    QVERIFY(m_core->isValid());
    m_control.setFileName(FakeCore::appFile("libsingbox.so"));
    m_scriptCheck = reinterpret_cast<CheckScript>(m_control.resolve("fakecore_script_check"));
    m_checks = reinterpret_cast<Count>(m_control.resolve("fakecore_checks"));
    m_frees = reinterpret_cast<Count>(m_control.resolve("fakecore_frees"));
    // resolve() gives null for a symbol the library does not export, so a build without the check
    // functions fails here and not as a crash in a later test.
    QVERIFY(m_scriptCheck && m_checks && m_frees);
}

void TestSingBoxCheck::acceptedDocumentStarts()
{
    SingBoxBackend backend;
    QVERIFY(backend.isAvailable());
    m_core->script({2});
    // Null means the check has no complaint; the start then goes on to the status poll, where 2
    // reads as running.
    m_scriptCheck(nullptr);
    QSignalSpy started(&backend, &SingBoxBackend::started);
    backend.startWithJson(QStringLiteral("{\"outbounds\":[]}"));
    QCOMPARE(m_checks(), 1);
    QCOMPARE(m_core->starts(), 1);
    QTRY_COMPARE(started.count(), 1);
    // The check saw the document the start got.
    QCOMPARE(m_core->document(), QStringLiteral("{\"outbounds\":[]}"));
    // An accepted document yields no string, so there is nothing to give back.
    QCOMPARE(m_frees(), 0);
}

void TestSingBoxCheck::refusalStopsBeforeTheStart_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("shown");
    // This row and the next differ in wording but share one message: the test pins the mapping
    // from the engine's phrases to the user's terms, not a one-to-one translation.
    QTest::newRow("cipher") << "create service: initialize outbound[0]: unknown method: rot13"
                            << QStringLiteral("节点的加密方式无效");
    QTest::newRow("vmess security") << "create service: initialize outbound[0]: vmess: unsupported security type: foo"
                                    << QStringLiteral("节点的加密方式无效");
    QTest::newRow("2022 key") << "create service: initialize outbound[0]: decode key: illegal base64 data at input byte 0"
                              << QStringLiteral("节点密钥无效");
    QTest::newRow("wireguard key") << "create service: initialize endpoint[0]: invalid private_key: want 32 bytes in base64"
                                   << QStringLiteral("节点密钥无效");
    QTest::newRow("reality key") << "create service: initialize outbound[0]: invalid public_key"
                                 << QStringLiteral("节点密钥无效");
    // Here the message carries the name of the field, so this row and the flow row have the same
    // prefix and different endings.
    QTest::newRow("fingerprint") << "create service: initialize outbound[0]: unknown uTLS fingerprint: netscape"
                                 << QStringLiteral("节点字段无效: fingerprint");
    QTest::newRow("flow") << "create service: initialize outbound[0]: unsupported flow: xtls-rprx-direct"
                          << QStringLiteral("节点字段无效: flow");
    QTest::newRow("address") << "decode config: endpoints[0].address: netip.ParsePrefix(\"10.0.0.2\"): no '/'"
                             << QStringLiteral("节点地址无效");
    // A text that fits none of the known phrases falls back to a general message that points to
    // the log.
    QTest::newRow("anything else") << "decode config: unexpected end of JSON input"
                                   << QStringLiteral("核心拒绝了该节点的配置，详情见日志");
}

void TestSingBoxCheck::refusalStopsBeforeTheStart()
{
    QFETCH(QString, engine);
    QFETCH(QString, shown);
    SingBoxBackend backend;
    m_core->script({0});
    // Held in a named variable so that the bytes stay valid through startWithJson; the data of a
    // temporary would be gone at the end of the statement.
    const QByteArray text = engine.toUtf8();
    m_scriptCheck(text.constData());
    // Compared later as a difference, so that strings freed in earlier rows do not matter.
    const int freesBefore = m_frees();
    QSignalSpy started(&backend, &SingBoxBackend::started);
    QSignalSpy failed(&backend, &SingBoxBackend::errorOccurred);
    g_log.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collect);
    backend.startWithJson(QStringLiteral("{}"));
    // Put back before the first comparison: a failing QCOMPARE returns from the function at once
    // and would leave collect installed for the following rows.
    qInstallMessageHandler(previous);

    QCOMPARE(m_checks(), 1);
    QCOMPARE(m_core->starts(), 0);
    // No waiting is needed here, since the refusal is reported before startWithJson returns.
    QCOMPARE(started.count(), 0);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), shown);
    QCOMPARE(m_frees(), freesBefore + 1);
    // The engine's own words are in the log for whoever reads it.
    QVERIFY2(g_log.join('\n').contains(engine), qUtf8Printable(g_log.join('\n')));
}

QTEST_GUILESS_MAIN(TestSingBoxCheck)
#include "tst_singboxcheck.moc"
