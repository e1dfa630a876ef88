#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects every diagnostic message of the process, so a test can look for
// what must never be logged and for the warnings that must be.
class LogCapture
{
public:
    static void install()
    {
        previous() = qInstallMessageHandler(&LogCapture::handler);
    }
    static QStringList lines()
    {
        QMutexLocker lock(&mutex());
        return store();
    }
    static bool contains(const QString &text)
    {
        const QStringList all = lines();
        for (const QString &line : all) {
            if (line.contains(text))
                return true;
        }
        return false;
    }
    static void clear()
    {
        QMutexLocker lock(&mutex());
        store().clear();
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
    {
        {
            QMutexLocker lock(&mutex());
            store().append(msg);
        }
        if (previous())
            previous()(type, ctx, msg);
    }
    static QtMessageHandler &previous()
    {
        static QtMessageHandler h = nullptr;
        return h;
    }
    static QStringList &store()
    {
        static QStringList s;
        return s;
    }
    static QMutex &mutex()
    {
        static QMutex m;
        return m;
    }
};
