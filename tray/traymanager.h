#pragma once

#include <QImage>
#include <QObject>
#include <QSystemTrayIcon>

class QAction;
class QMenu;
class SettingsManager;
class VpnController;

// The notification-area icon: a coloured dot that shows whether the tunnel is
// up, and a small menu to connect, disconnect, bring the window back or quit.
class TrayManager : public QObject
{
    Q_OBJECT
public:
    TrayManager(VpnController *controller, SettingsManager *settings, QObject *parent = nullptr);
    ~TrayManager() override;

    void setVisible(bool visible);

    // What the class has built, for whoever needs to look at it.
    QSystemTrayIcon *trayIcon() const { return m_tray; }
    QMenu *menu() const { return m_menu; }
    QAction *connectAction() const { return m_connectAction; }
    QAction *disconnectAction() const { return m_disconnectAction; }

    // The 64 by 64 dot, green while connected and grey otherwise.
    static QImage drawIcon(bool connected);

signals:
    void showWindowRequested();
    void requestClose();

public slots:
    void onActivated(QSystemTrayIcon::ActivationReason reason);
    void onStateChanged();
    void onTrayConnect();
    void onTrayDisconnect();

private:
    enum Text { TipConnected, TipDisconnected, MenuConnect, MenuDisconnect, MenuShow, MenuQuit };
    QString text(Text which) const;
    void updateIcon();
    void rebuildMenu();
    void updateActions();
    bool isConnected() const;

    VpnController *m_controller = nullptr;
    SettingsManager *m_settings = nullptr;
    QSystemTrayIcon *m_tray = nullptr;
    QMenu *m_menu = nullptr;
    QAction *m_connectAction = nullptr;
    QAction *m_disconnectAction = nullptr;
};
