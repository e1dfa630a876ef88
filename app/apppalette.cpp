#include "app/apppalette.h"

#include "settings/settingsmanager.h"

#include <QGuiApplication>
#include <QPalette>
#include <QStyleHints>

namespace AppPalette {

void apply(const SettingsManager *settings)
{
    static bool running = false;
    if (running)
        return;
    running = true;

    const bool light = settings->theme() == QLatin1String("light");
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    QGuiApplication::styleHints()->setColorScheme(light ? Qt::ColorScheme::Light : Qt::ColorScheme::Dark);
#endif

    const QColor c0(light ? "#ECF1F8" : "#0E1117");
    const QColor c1(light ? "#FFFFFF" : "#161B22");
    const QColor c2(light ? "#F2F6FB" : "#1C2330");
    const QColor c3(light ? "#DDE5F0" : "#2A323F");
    const QColor c4(light ? "#0F172A" : "#E6EDF3");
    const QColor dim(light ? "#64748B" : "#8B949E");
    const QColor white(Qt::white);
    const QColor accent("#4F8CFF");

    QPalette p;
    p.setColor(QPalette::All, QPalette::Window, c1);
    p.setColor(QPalette::All, QPalette::Base, light ? c1 : c0);
    p.setColor(QPalette::All, QPalette::AlternateBase, c2);
    p.setColor(QPalette::All, QPalette::ToolTipBase, c2);
    p.setColor(QPalette::All, QPalette::Button, c2);
    p.setColor(QPalette::All, QPalette::Mid, c3);
    p.setColor(QPalette::All, QPalette::Dark, c0);
    p.setColor(QPalette::All, QPalette::WindowText, c4);
    p.setColor(QPalette::All, QPalette::Text, c4);
    p.setColor(QPalette::All, QPalette::ToolTipText, c4);
    p.setColor(QPalette::All, QPalette::ButtonText, c4);
    p.setColor(QPalette::All, QPalette::BrightText, white);
    p.setColor(QPalette::All, QPalette::HighlightedText, white);
    p.setColor(QPalette::All, QPalette::Highlight, accent);
    p.setColor(QPalette::All, QPalette::Link, accent);
    p.setColor(QPalette::All, QPalette::PlaceholderText, dim);
    p.setColor(QPalette::Disabled, QPalette::Text, dim);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, dim);
    p.setColor(QPalette::Disabled, QPalette::WindowText, dim);
    QGuiApplication::setPalette(p);

    running = false;
}

} // namespace AppPalette
