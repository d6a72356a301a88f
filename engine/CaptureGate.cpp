#include "engine/CaptureGate.h"

#include "engine/base/AppInfo.h"
#include "engine/base/AppLogger.h"

#include <algorithm>

namespace pastframe {

CaptureGate::CaptureGate(std::unique_ptr<PowerStateMonitoring> power, std::unique_ptr<LockScreenMonitoring> lockScreen,
                         const OstrelSettings& settings, EngineNotices& notices)
    : m_power(std::move(power)), m_lockScreen(std::move(lockScreen)), m_settings(settings), m_notices(notices) {}

CaptureGate::Verdict CaptureGate::check() {
    const PowerSource source = m_power->currentPowerSource();
    if (source == PowerSource::battery && !m_settings.recordOnBattery()) {
        deferForPower(PowerDeferral::battery, source);
        return Verdict::deferredForPower;
    }
    const ThermalState thermal = m_power->thermalState();
    if (thermal == ThermalState::serious || thermal == ThermalState::critical) {
        deferForPower(PowerDeferral::thermal, source);
        return Verdict::deferredForPower;
    }
    m_observedPowerSource = source;
    clearPowerDeferral();
    if (m_lockScreen->isScreenLocked())
        return Verdict::screenLocked;
    return Verdict::open;
}

bool CaptureGate::isLockScreenApplication(const CaptureContext& context) const {
    // Lockers spell their class in either case (XScreenSaver, xscreensaver).
    if (!context.appBundleIdentifier)
        return false;
    const QSet<QString> lockers = m_lockScreen->lockScreenBundleIdentifiers();
    return std::any_of(lockers.begin(), lockers.end(), [&](const QString& locker) {
        return locker.compare(*context.appBundleIdentifier, Qt::CaseInsensitive) == 0;
    });
}

void CaptureGate::deferForPower(PowerDeferral cause, PowerSource source) {
    if (cause == PowerDeferral::thermal) {
        m_observedPowerSource = source;
        clearPowerDeferral();
        qCDebug(AppLogger::capture()) << "Screen capture deferred because thermal state is elevated";
        return;
    }
    const std::optional<PowerSource> previous = m_observedPowerSource;
    m_observedPowerSource = source;
    if (m_isDeferredForBatteryPower)
        return;
    m_isDeferredForBatteryPower = true;
    qCInfo(AppLogger::capture()) << "Screen capture deferred because this computer switched to battery power";
    if (!previous || *previous == PowerSource::battery) {
        qCDebug(AppLogger::notifications())
            << "Battery pause notification skipped because battery power was already observed";
        return;
    }
    if (!m_settings.notifyWhenCapturePausesOnBattery()) {
        qCDebug(AppLogger::notifications()) << "Battery pause notification skipped because the user disabled it";
        return;
    }
    m_notices.post({kBatteryNoticeIdentifier, AppInfo::displayName() + QStringLiteral(" Paused Recording"),
                    QStringLiteral("Recording paused because your computer is on battery power.")},
                   EngineNotices::Delivery::inBackground, QStringLiteral("battery pause notification"));
}

void CaptureGate::clearPowerDeferral() {
    if (!m_isDeferredForBatteryPower)
        return;
    m_isDeferredForBatteryPower = false;
    qCInfo(AppLogger::capture()) << "Screen capture is no longer deferred for battery power";
}

} // namespace pastframe
