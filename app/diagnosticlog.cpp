#include "app/diagnosticlog.h"

#include "platform/privatefile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QTextStream>

void tarnMessageHandler(QtMsgType, const QMessageLogContext &, const QString &message)
{
    // Function-local so it exists before main() has built anything else.
    static QMutex mutex;
    QMutexLocker lock(&mutex);

    // Opened and closed per message: the file may be removed or rotated by hand at any time.
    QFile file;
    if (!PrivateFile::openForAppend(file, QDir::tempPath() + QStringLiteral("/tarn_diag.log")))
        return;
    QTextStream out(&file);
    out << QDateTime::currentDateTime().toString(Qt::ISODate) << ' ' << message << '\n';
    out.flush();
    file.close();
}
