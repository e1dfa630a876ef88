/*
 * Shows the connection state as a tray icon and turns menu choices into calls on the controller. A
 * state change refreshes the icon, the tooltip and which of the two connection actions is enabled;
 * a language change rebuilds the menu from the text table. Bringing the window back is left to
 * whoever listens to showWindowRequested. Either constructor pointer may be null, which counts as
 * disconnected and as the default language.
 */
#include "tray/traymanager.h"

#include "controller/vpncontroller.h"
#include "settings/settingsmanager.h"

#include <QAction>
#include <QCoreApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>

TrayManager::TrayManager(VpnController *controller, SettingsManager *settings, QObject *parent)
    : QObject(parent)
    , m_controller(controller)
    , m_settings(settings)
{
    m_tray = new QSystemTrayIcon(this);
    // Creates m_menu, so it has to run before setContextMenu. Later rebuilds refill the same
    // QMenu, and the tray icon keeps a valid pointer.
    rebuildMenu();
    m_tray->setContextMenu(m_menu);
    updateIcon();

    connect(m_tray, &QSystemTrayIcon::activated, this, &TrayManager::onActivated);
    if (m_controller)
        connect(m_controller, &VpnController::stateChanged, this, &TrayManager::onStateChanged);
    if (m_settings)
        connect(m_settings, &SettingsManager::languageChanged, this, &TrayManager::rebuildMenu);
}

TrayManager::~TrayManager()
{
    // the menu is a top-level widget, not a child of this object
    delete m_menu;
}

void TrayManager::setVisible(bool visible)
{
    m_tray->setVisible(visible);
}

bool TrayManager::isConnected() const
{
    return m_controller && m_controller->connected();
}

QString TrayManager::text(Text which) const
{
    const QString lang = m_settings ? m_settings->language() : QString();
    // Any language other than "en" and "zh_TW", an empty one included, falls back to column 0. The
    // rows follow the order of the Text enum, so a new text needs the same position in both:
    // MenuQuit is 5, and with "en" gives "Quit".
    const int column = lang == QLatin1String("en") ? 2 : lang == QLatin1String("zh_TW") ? 1 : 0;
    static const char16_t *const table[][3] = {
        {u"澜途 — 已连接", u"瀾途 — 已連線", u"Lantu — Connected"},
        {u"澜途 — 未连接", u"瀾途 — 未連線", u"Lantu — Disconnected"},
        {u"连接", u"連接", u"Connect"},
        {u"断开", u"斷開", u"Disconnect"},
        {u"显示主界面", u"顯示主介面", u"Show window"},
        {u"退出", u"結束", u"Quit"},
    };
    return QString::fromUtf16(table[which][column]);
}

QImage TrayManager::drawIcon(bool connected)
{
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(connected ? "#00C2A8" : "#8A93A5"));
    // A QRect built from two corners includes both, so 8 to 55 is 48 pixels across with a margin
    // of 8 on each side.
    painter.drawEllipse(QRect(QPoint(8, 8), QPoint(55, 55)));
    return image;
}

void TrayManager::updateIcon()
{
    const bool connected = isConnected();
    m_tray->setIcon(QIcon(QPixmap::fromImage(drawIcon(connected))));
    m_tray->setToolTip(text(connected ? TipConnected : TipDisconnected));
}

void TrayManager::rebuildMenu()
{
    if (!m_menu)
        m_menu = new QMenu;
    // clear() deletes the old actions; the pointers are taken again below
    m_menu->clear();
    m_connectAction = m_menu->addAction(text(MenuConnect), this, &TrayManager::onTrayConnect);
    m_disconnectAction = m_menu->addAction(text(MenuDisconnect), this, &TrayManager::onTrayDisconnect);
    m_menu->addSeparator();
    m_menu->addAction(text(MenuShow), this, &TrayManager::showWindowRequested);
    m_menu->addSeparator();
    // exit() rather than quit(): quit() first asks every window to close, and a
    // window that hides to the tray on close would swallow the request.
    m_menu->addAction(text(MenuQuit), this, [] { QCoreApplication::exit(0); });
    // New actions start out enabled, so the state has to be applied again after each rebuild.
    updateActions();
}

void TrayManager::updateActions()
{
    const bool connected = isConnected();
    m_connectAction->setEnabled(!connected);
    m_disconnectAction->setEnabled(connected);
}

void TrayManager::onStateChanged()
{
    updateIcon();
    updateActions();
}

void TrayManager::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    // Trigger is a single click. A double click may deliver both reasons, so listeners should
    // expect the signal twice.
    if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger)
        emit showWindowRequested();
}

void TrayManager::onTrayConnect()
{
    if (m_controller)
        m_controller->toggle();
}

void TrayManager::onTrayDisconnect()
{
    // Asked again here because the slot is public and can be called without the menu's disabled
    // state in the way.
    if (m_controller && m_controller->connected())
        m_controller->disconnect();
}
