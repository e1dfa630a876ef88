#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// lantu-service from the build tree, started for one test on a free loopback
// port and stopped with it. Its standard error goes to a log file beside the
// data directory, so a chatty service never fills a pipe nobody reads.
class ReferenceService
{
public:
    ReferenceService() = default;
    ReferenceService(const ReferenceService &) = delete;
    ReferenceService &operator=(const ReferenceService &) = delete;
    ~ReferenceService() { stop(); }

    // $LANTU_BUILD_DIR/bin/lantu-service
    static QString binary();
    static bool isBuilt();

    // Starts with --listen 127.0.0.1:0 --data dataDir and the extra arguments,
    // then waits until the service says where it listens.
    bool start(const QString &dataDir, const QStringList &extraArguments = {}, int timeoutMs = 30000);
    void stop();

    QString baseUrl() const { return m_base; }   // http://127.0.0.1:<port>
    QString logPath() const { return m_logPath; }
    QByteArray log() const;                       // what it has written so far

private:
    QProcess m_process;
    QString m_base;
    QString m_logPath;
};
