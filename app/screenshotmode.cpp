#include "app/screenshotmode.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QVariant>
#include <QVariantHash>
#include <QtQml>

#include <functional>

namespace {

constexpr int kSettleMs = 350;        // lets bindings, images and short transitions finish
constexpr int kPopupSettleMs = 700;   // drawer and dialog enter transitions
constexpr int kSignInTimeoutMs = 15000;
constexpr int kNodesTimeoutMs = 8000;
constexpr int kConnectTimeoutMs = 12000;
constexpr int kUpdateTimeoutMs = 15000;

const char *const kLanguages[] = {"zh_CN", "en", "zh_TW"};
const char *const kLooks[] = {"dark", "light"};

QObject *singleton(QQmlEngine *engine, const char *name)
{
    const int id = qmlTypeId("Norvane.Core", 1, 0, name);
    return id < 0 ? nullptr : engine->singletonInstance<QObject *>(id);
}

// The capture script: a queue of steps, each either an action followed by a
// pause or a wait for a condition with a time limit.
class Runner : public QObject
{
public:
    Runner(QQmlApplicationEngine *engine, const QString &dir)
        : QObject(engine), m_engine(engine), m_dir(dir)
    {
        const auto roots = engine->rootObjects();
        m_window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
        m_settings = singleton(engine, "Settings");
        m_auth = singleton(engine, "Auth");
        m_vpn = singleton(engine, "VPN");
        m_servers = singleton(engine, "ServerList");
    }

    void run()
    {
        if (!m_window) {
            QCoreApplication::exit(1);
            return;
        }
        m_window->show();
        plan();
        next();
    }

private:
    struct Step {
        std::function<void()> action;
        std::function<bool()> until;   // wait for this (polled) when set
        int pauseMs = 0;
        int timeoutMs = 0;
    };

    void then(std::function<void()> action, int pauseMs = kSettleMs)
    {
        m_steps.append({std::move(action), {}, pauseMs, 0});
    }

    void waitFor(std::function<bool()> until, int timeoutMs)
    {
        m_steps.append({{}, std::move(until), 0, timeoutMs});
    }

    bool flag(QObject *o, const char *name) const { return o && o->property(name).toBool(); }

    void setLook(const char *language, const char *look)
    {
        if (m_settings) {
            m_settings->setProperty("language", QString::fromLatin1(language));
            m_settings->setProperty("theme", QString::fromLatin1(look));
        }
    }

    void arrange(const QString &screen)
    {
        QMetaObject::invokeMethod(m_window, "shotArrange", Q_ARG(QVariant, QVariant(screen)));
    }

    void shoot(const QString &screen, const char *language, const char *look)
    {
        const QString name = QStringLiteral("%1-%2-%3.png").arg(screen, QLatin1String(language), QLatin1String(look));
        const QImage image = m_window->grabWindow();
        if (image.isNull() || !image.save(QDir(m_dir).filePath(name)))
            m_failed = true;
    }

    // One screen in every language and look.
    void everyLook(const QString &screen, int settleMs = kSettleMs)
    {
        for (const char *language : kLanguages) {
            for (const char *look : kLooks) {
                then([=] { setLook(language, look); arrange(screen); }, settleMs);
                then([=] { shoot(screen, language, look); }, 0);
            }
        }
    }

    void plan()
    {
        // The run changes these on the way; the user's values come back at the end.
        QVariantHash saved;
        if (m_settings) {
            for (const char *key : {"language", "theme", "tunnelMode", "healthUrl"})
                saved.insert(QString::fromLatin1(key), m_settings->property(key));
        }

        // Let the start-up update check and a download it starts settle first.
        then([] {}, 1500);
        waitFor([this] {
            const QString state = m_auth ? m_auth->property("updateState").toString() : QString();
            return state != QLatin1String("downloading") && state != QLatin1String("verifying");
        }, kUpdateTimeoutMs);

        // Signed out first: the sign-in page.
        then([this] {
            if (flag(m_auth, "loggedIn"))
                QMetaObject::invokeMethod(m_auth, "logout");
        });
        waitFor([this] { return !flag(m_auth, "loggedIn"); }, kSignInTimeoutMs);
        everyLook(QStringLiteral("login"));

        // A guest session brings the service's nodes.
        then([this] {
            if (m_auth)
                QMetaObject::invokeMethod(m_auth, "guestLogin");
        }, 0);
        waitFor([this] { return flag(m_auth, "loggedIn"); }, kSignInTimeoutMs);
        waitFor([this] { return m_servers && m_servers->property("count").toInt() > 0; }, kNodesTimeoutMs);
        then([this] {
            if (m_vpn && m_vpn->property("selectedIndex").toInt() < 0)
                QMetaObject::invokeMethod(m_vpn, "selectIndex", Q_ARG(int, 0));
        });

        everyLook(QStringLiteral("home"));
        everyLook(QStringLiteral("servers"));
        everyLook(QStringLiteral("settings"));
        everyLook(QStringLiteral("settings-end"));
        everyLook(QStringLiteral("settings-proxy"));
        everyLook(QStringLiteral("settings-ports"));
        for (const char *screen : {"account", "plans", "share", "download", "faq", "about", "messages"})
            everyLook(QString::fromLatin1(screen));
        everyLook(QStringLiteral("support"), kPopupSettleMs);
        everyLook(QStringLiteral("drawer"), kPopupSettleMs);
        everyLook(QStringLiteral("update"), kPopupSettleMs);
        everyLook(QStringLiteral("import"), kPopupSettleMs);

        // Connected: through the real controller when it can connect here,
        // otherwise the home page is shown in its connected look.
        then([this] {
            if (m_settings) {
                m_settings->setProperty("tunnelMode", QStringLiteral("proxy"));
                // No round trip to the public default from a screenshot run.
                m_settings->setProperty("healthUrl", QString());
            }
            if (m_vpn && flag(m_vpn, "backendAvailable") && !flag(m_vpn, "connected"))
                QMetaObject::invokeMethod(m_vpn, "toggle");
        }, 0);
        waitFor([this] {
            const int state = m_vpn ? m_vpn->property("state").toInt() : 0;
            return flag(m_vpn, "connected") || state == 0 || state == 4;
        }, kConnectTimeoutMs);
        then([this] {
            if (!flag(m_vpn, "connected"))
                m_window->setProperty("shotConnected", true);
        }, 0);
        everyLook(QStringLiteral("home-connected"));
        then([this] {
            if (flag(m_vpn, "connected"))
                QMetaObject::invokeMethod(m_vpn, "disconnect");
        }, 0);

        // Connected to a node that does not answer: the round trip goes to a
        // loopback port nobody listens on, so the demo node fails it.
        then([this] {
            m_window->setProperty("shotConnected", false);
            if (m_settings)
                m_settings->setProperty("healthUrl", QStringLiteral("http://127.0.0.1:9/"));
            if (m_vpn && flag(m_vpn, "backendAvailable") && !flag(m_vpn, "connected"))
                QMetaObject::invokeMethod(m_vpn, "toggle");
        }, 0);
        waitFor([this] {
            const int state = m_vpn ? m_vpn->property("state").toInt() : 0;
            return !m_vpn->property("nodeWarning").toString().isEmpty() || state == 0 || state == 4;
        }, kConnectTimeoutMs);
        everyLook(QStringLiteral("home-silent"));
        then([this] {
            if (flag(m_vpn, "connected"))
                QMetaObject::invokeMethod(m_vpn, "disconnect");
        }, 0);

        // A node the client refuses before starting the core: a WireGuard
        // profile whose address is not one. Removed again afterwards.
        then([this] {
            if (!m_servers || !m_vpn)
                return;
            const QString config = QStringLiteral(
                "[Interface]\nPrivateKey = aGVsbG8gd29ybGQgaGVsbG8gd29ybGQgaGVsbG8gd28=\nAddress = 10.66.0.300\n"
                "[Peer]\nPublicKey = d29ybGQgaGVsbG8gd29ybGQgaGVsbG8gd29ybGQgaGU=\nEndpoint = 127.0.0.1:9\n");
            QMetaObject::invokeMethod(m_servers, "importConfigText", Q_ARG(QString, config), Q_ARG(QString, QStringLiteral("refused")));
            const int last = m_servers->property("count").toInt() - 1;
            QMetaObject::invokeMethod(m_vpn, "connectToIndex", Q_ARG(int, last));
        });
        everyLook(QStringLiteral("home-refused"));
        then([this] {
            if (!m_servers)
                return;
            const int last = m_servers->property("count").toInt() - 1;
            bool removed = false;
            QMetaObject::invokeMethod(m_servers, "removeAt", Q_RETURN_ARG(bool, removed), Q_ARG(int, last));
            if (m_vpn)
                QMetaObject::invokeMethod(m_vpn, "selectIndex", Q_ARG(int, 0));
        }, 0);
        then([this, saved] {
            for (auto it = saved.cbegin(); it != saved.cend(); ++it)
                m_settings->setProperty(it.key().toLatin1().constData(), it.value());
        }, 0);
    }

    void next()
    {
        if (m_steps.isEmpty()) {
            QCoreApplication::exit(m_failed ? 1 : 0);
            return;
        }
        const Step step = m_steps.takeFirst();
        if (step.until) {
            QElapsedTimer clock;
            clock.start();
            poll(step.until, clock, step.timeoutMs);
            return;
        }
        if (step.action)
            step.action();
        QTimer::singleShot(step.pauseMs, this, [this] { next(); });
    }

    // A condition that never comes true only costs its time limit: the shots
    // then show whatever state the window reached.
    void poll(const std::function<bool()> &until, QElapsedTimer clock, int timeoutMs)
    {
        if (until() || clock.elapsed() >= timeoutMs) {
            next();
            return;
        }
        QTimer::singleShot(100, this, [this, until, clock, timeoutMs] { poll(until, clock, timeoutMs); });
    }

    QQmlApplicationEngine *m_engine;
    QString m_dir;
    QPointer<QQuickWindow> m_window;
    QPointer<QObject> m_settings;
    QPointer<QObject> m_auth;
    QPointer<QObject> m_vpn;
    QPointer<QObject> m_servers;
    QList<Step> m_steps;
    bool m_failed = false;
};

} // namespace

namespace ScreenshotMode {

void start(QQmlApplicationEngine *engine, const QString &dir)
{
    QDir().mkpath(dir);
    auto *runner = new Runner(engine, dir);
    QTimer::singleShot(500, runner, [runner] { runner->run(); });
}

} // namespace ScreenshotMode
