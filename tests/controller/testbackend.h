#pragma once

#include "backends/vpnbackend.h"
#include "catalogue/serverprofile.h"

#include <QList>
#include <QString>
#include <QStringList>

// A backend the test drives by hand: it records every call in order, and
// answers start, stop and status the way the test scripts it.
class TestBackend : public VpnBackend
{
    Q_OBJECT
public:
    using VpnBackend::VpnBackend;

    bool available = true;
    bool startsAtOnce = true;   // start() emits started() before it returns
    bool stopsAtOnce = true;    // stop() emits stopped() before it returns
    QString configPath = QStringLiteral("/nonexistent/test.json"); // empty: writeConfig fails
    QStringList calls;
    // queryStatus answers, front first; when empty it reports alive without traffic
    struct Status { int result; long long rx; long long tx; };
    QList<Status> statuses;

    bool isAvailable() const override { return available; }

    QString writeConfig(const ServerProfile &profile, int splitMode, const QString &customRoutes,
                        const QString &dnsMode, const QString &customDns, const QString &) override
    {
        calls << QStringLiteral("writeConfig %1 %2 %3 %4 %5")
                     .arg(profile.id).arg(splitMode).arg(customRoutes, dnsMode, customDns);
        return configPath;
    }
    void start(const QString &path, const QString &key) override
    {
        calls << QStringLiteral("start %1 %2").arg(path, key);
        if (startsAtOnce)
            emit started();
    }
    void stop(const QString &key) override
    {
        calls << QStringLiteral("stop %1").arg(key);
        if (stopsAtOnce)
            emit stopped();
    }
    int queryStatus(const QString &key, long long &rx, long long &tx) override
    {
        calls << QStringLiteral("status %1").arg(key);
        rx = 0;
        tx = 0;
        if (statuses.isEmpty())
            return 1;
        const Status s = statuses.takeFirst();
        rx = s.rx;
        tx = s.tx;
        return s.result;
    }
    bool killSwitchFails = false; // switching on reports failure
    bool setKillSwitch(bool on, const QString &address, const QString &server) override
    {
        calls << QStringLiteral("killswitch %1 [%2] [%3]").arg(on ? "on" : "off", address, server);
        return !(on && killSwitchFails);
    }

    int count(const QString &prefix) const
    {
        int n = 0;
        for (const QString &c : calls)
            n += c.startsWith(prefix) ? 1 : 0;
        return n;
    }
    void finishStart() { emit started(); }
    void finishStop() { emit stopped(); }
    void fail(const QString &message) { emit errorOccurred(message); }
};
