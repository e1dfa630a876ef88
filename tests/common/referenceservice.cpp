/*
 * Runs the service as a child process and learns its address by reading the log file that receives
 * its standard error. start() polls that file until the startup line appears, the process ends or
 * the time is up, and only a match sets the base address.
 */
#include "referenceservice.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

QString ReferenceService::binary()
{
    return qEnvironmentVariable("LANTU_BUILD_DIR") + QStringLiteral("/bin/lantu-service");
}

bool ReferenceService::isBuilt()
{
    return QFileInfo(binary()).isExecutable();
}

bool ReferenceService::start(const QString &dataDir, const QStringList &extraArguments, int timeoutMs)
{
    // This also clears the old address, so baseUrl() is empty after a failed start.
    stop();
    QDir().mkpath(QFileInfo(dataDir).absolutePath());
    m_logPath = QDir::cleanPath(dataDir) + QStringLiteral(".log");
    // An old log could still hold a startup line, which would match at once with a dead port.
    QFile::remove(m_logPath);
    m_process.setStandardErrorFile(m_logPath);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.start(binary(), QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                                          QStringLiteral("--data"), dataDir} + extraArguments);
    if (!m_process.waitForStarted(10000))
        return false;

    static const QRegularExpression started(QStringLiteral("已启动: (http://127\\.0\\.0\\.1:[0-9]+)"));
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs && m_process.state() == QProcess::Running) {
        const QRegularExpressionMatch m = started.match(QString::fromUtf8(log()));
        if (m.hasMatch()) {
            m_base = m.captured(1);
            return true;
        }
        m_process.waitForFinished(50); // returns early only if it died
    }
    return false;
}

void ReferenceService::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        // The service gets ten seconds to end by itself before it is killed.
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    m_base.clear();
}

QByteArray ReferenceService::log() const
{
    QFile f(m_logPath);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
