// Shared start of every fuzz target: an application object (the settings and
// the core host ask it for their directory) and a working directory of the
// process's own, so relative "data" never lands in the source or build tree.

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

void quietMessages(QtMsgType type, const QMessageLogContext &, const QString &)
{
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static int appArgc = 1;
    static char *appArgv[] = {(*argv)[0], nullptr};
    (void)argc;
    new QCoreApplication(appArgc, appArgv); // lives as long as the process
    static QTemporaryDir work;
    if (!work.isValid() || !QDir::setCurrent(work.path()))
        std::abort();
    // Thousands of inputs a second: diagnostics would drown the fuzzer's own output.
    qInstallMessageHandler(quietMessages);
    return 0;
}
