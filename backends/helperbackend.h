#pragma once

#include "backends/singboxbackend.h"

#include <QJsonObject>

class QLocalSocket;

// The core host of a window on Linux that may not create a tunnel itself: the local proxy runs in
// this process as before; the system tunnel and the kill switch go to
// lantu-helper, which runs as root. Without a helper the system tunnel fails
// with a text that says how to get one.
class HelperBackend : public SingBoxBackend
{
    Q_OBJECT
public:
    explicit HelperBackend(QObject *parent = nullptr);
    ~HelperBackend() override;

    bool isAvailable() const override;
    void startWithJson(const QString &json) override;
    void stop(const QString &tunnelKey) override;
    int queryStatus(const QString &tunnelKey, long long &rxBytes, long long &txBytes) override;
    bool setKillSwitch(bool on, const QString &unused, const QString &serverAddress) override;
    QString leftRunning() override;
    bool killSwitchLeftOn() override;

    // The helper's answer to one request; an empty object when it cannot be reached.
    QJsonObject request(const QJsonObject &message, int timeoutMs = 5000);

private:
    bool helperAnswers() const;

    mutable QLocalSocket *m_socket = nullptr;
    bool m_helperTunnel = false;
    QString m_pendingKey;
};
