#include "capture/dbus/SleepWakeMonitor.h"

#include "engine/OstrelModel.h"
#include "engine/base/AppLogger.h"

namespace pastframe {

SleepWakeMonitor::SleepWakeMonitor(QDBusConnection systemBus, QDBusConnection sessionBus, Sources sources,
                                   QObject* parent)
    : QObject(parent) {
    if (systemBus.isConnected())
        m_watchingSystem = systemBus.connect(sources.logindService, QStringLiteral("/org/freedesktop/login1"),
                                             QStringLiteral("org.freedesktop.login1.Manager"),
                                             QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
    if (!m_watchingSystem)
        qCInfo(AppLogger::appLifecycle()) << "System sleep is not watched: no login manager on the system bus";
    if (sessionBus.isConnected()) {
        // Desktops publish the screen saver under either path.
        for (const QString& path : {QStringLiteral("/org/freedesktop/ScreenSaver"), QStringLiteral("/ScreenSaver")})
            sessionBus.connect(sources.screenSaverService, path, QStringLiteral("org.freedesktop.ScreenSaver"),
                               QStringLiteral("ActiveChanged"), this, SLOT(screenSaverActiveChanged(bool)));
    }
}

SleepWakeMonitor::SleepWakeMonitor(QObject* parent)
    : SleepWakeMonitor(QDBusConnection::systemBus(), QDBusConnection::sessionBus(), Sources{}, parent) {}

void SleepWakeMonitor::drive(OstrelModel& engine) {
    connect(this, &SleepWakeMonitor::willSleep, &engine, &OstrelModel::stopCaptureForSleep);
    connect(this, &SleepWakeMonitor::didWake, &engine,
            [&engine] { engine.restartCaptureAfterWake(kWakeResumeDelaySeconds); });
}

void SleepWakeMonitor::prepareForSleep(bool sleeping) {
    qCInfo(AppLogger::appLifecycle()) << (sleeping ? "System will sleep" : "System woke");
    if (sleeping)
        emit willSleep();
    else
        emit didWake();
}

void SleepWakeMonitor::screenSaverActiveChanged(bool active) {
    qCInfo(AppLogger::appLifecycle()) << (active ? "Display went to sleep" : "Display woke");
    if (active)
        emit willSleep();
    else
        emit didWake();
}

} // namespace pastframe
