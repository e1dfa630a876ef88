// lantu-helper: the privileged half of the Linux client. Started by systemd
// (lantu-helper.service); logs go to standard error, which is the journal.

#include "helper/helperservice.h"
#include "platform/quitsignals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

// Turns the command line into Options, starts the service and runs the event loop until the
// process is told to quit.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("lantu-helper"));
    qSetMessagePattern(QStringLiteral("%{if-warning}warning: %{endif}%{message}"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Privileged helper of the Lantu client"));
    parser.addHelpOption();
    const QCommandLineOption socket(QStringLiteral("socket"), QStringLiteral("Unix socket to listen on."),
                                    QStringLiteral("path"), QStringLiteral("/run/lantu/helper.sock"));
    const QCommandLineOption group(QStringLiteral("group"), QStringLiteral("Group whose members may connect."),
                                   QStringLiteral("name"), QStringLiteral("lantu"));
    parser.addOptions({socket, group});
    // Handles --help and unknown options itself by ending the process, so nothing below runs in
    // those cases.
    parser.process(app);

    // Rule sets beside the core library: /usr/lib/lantu for the package, the
    // application directory in a build.
    const QString appDir = QCoreApplication::applicationDirPath();
    // From /usr/bin this gives /usr/lib/lantu. One rule-set file found there is enough to choose
    // that folder.
    const QString packaged = QDir::cleanPath(appDir + QStringLiteral("/../lib/lantu"));
    HelperService::Options options;
    options.socketPath = parser.value(socket);
    options.group = parser.value(group);
    options.ruleSetDir = QFileInfo::exists(packaged + QStringLiteral("/geoip-cn.srs")) ? packaged : appDir;
    // Follows the socket: with the default path it is /run/lantu/killswitch.json. /run is emptied
    // at boot, as are the kernel's tables, so the record does not outlive what it describes.
    options.stateFile = QFileInfo(options.socketPath).absolutePath() + QStringLiteral("/killswitch.json");

    if (geteuid() != 0)
        qWarning("not running as root: the tunnel and the kill switch will fail");

    QuitSignals::install(&app);
    // Declared after app, so it is destroyed first, and its destructor stops the engine while the
    // application object still exists.
    HelperService service(options);
    QString error;
    if (!service.start(&error)) {
        qCritical("cannot listen on %s: %s", qPrintable(options.socketPath), qPrintable(error));
        return 1;
    }
    return app.exec();
}
