#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace pastframe {

class OstrelModel;

// System sleep and display sleep as the engine needs them: logind's PrepareForSleep on the
// system bus (true before sleeping, false after waking) and the screen saver's ActiveChanged on
// the session bus (the display blanks and comes back). Stands in for the workspace's will-sleep,
// did-wake, screens-did-sleep and screens-did-wake notifications.
class SleepWakeMonitor final : public QObject {
    Q_OBJECT

public:
    static constexpr double kWakeResumeDelaySeconds = 1.0;

    struct Sources {
        QString logindService = QStringLiteral("org.freedesktop.login1");
        QString screenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
    };

    SleepWakeMonitor(QDBusConnection systemBus, QDBusConnection sessionBus, Sources sources, QObject* parent = nullptr);
    // The system and session buses with the standard services.
    explicit SleepWakeMonitor(QObject* parent = nullptr);

    // Whether the system bus subscription is in place (false without a system bus).
    bool isWatchingSystemSleep() const { return m_watchingSystem; }

    // Stops capture on sleep and resumes it 1 s after a wake.
    void drive(OstrelModel& engine);

signals:
    void willSleep();
    void didWake();

private slots:
    void prepareForSleep(bool sleeping);
    void screenSaverActiveChanged(bool active);

private:
    bool m_watchingSystem = false;
};

} // namespace pastframe
