#pragma once

#include "engine/CaptureContext.h"
#include "engine/EngineNotices.h"
#include "engine/LockScreenMonitoring.h"
#include "engine/OstrelSettings.h"
#include "engine/PowerStateMonitoring.h"

#include <memory>
#include <optional>

namespace pastframe {

// Whether the machine lets a capture tick go ahead: not on battery power unless the user allows
// it, not while the machine runs hot, not while the screen is locked, and not between a sleep and
// the resume after the wake. Asked afresh at every tick, so a missed signal cannot hold capture
// back. Tells the user once when recording pauses for battery power, if they want to hear it.
// Lives on the GUI thread with the engine that owns it.
class CaptureGate {
public:
    static inline const QString kBatteryNoticeIdentifier = QStringLiteral("capture.paused.battery");

    enum class Verdict { open, deferredForPower, screenLocked };

    CaptureGate(std::unique_ptr<PowerStateMonitoring> power, std::unique_ptr<LockScreenMonitoring> lockScreen,
                const OstrelSettings& settings, EngineNotices& notices);

    // What the machine says now; moves the battery deferral along (and tells the user of it).
    Verdict check();
    // Whether the application in front stands for the locked screen (a screen locker).
    bool isLockScreenApplication(const CaptureContext& context) const;

    bool isDeferredForBatteryPower() const { return m_isDeferredForBatteryPower; }
    // A stop of recording or a wake ends the deferral quietly: the next start begins afresh.
    void forgetBatteryDeferral() { m_isDeferredForBatteryPower = false; }

    // From a sleep (or the screen saver) until the resume after the wake: nothing but the user's
    // own start brings recording back meanwhile.
    bool isPausedForSleep() const { return m_isPausedForSleep; }
    void pauseForSleep() { m_isPausedForSleep = true; }
    void endSleepPause() { m_isPausedForSleep = false; }

private:
    enum class PowerDeferral { battery, thermal };
    void deferForPower(PowerDeferral cause, PowerSource source);
    void clearPowerDeferral();

    std::unique_ptr<PowerStateMonitoring> m_power;
    std::unique_ptr<LockScreenMonitoring> m_lockScreen;
    const OstrelSettings& m_settings;
    EngineNotices& m_notices;
    std::optional<PowerSource> m_observedPowerSource;
    bool m_isDeferredForBatteryPower = false;
    bool m_isPausedForSleep = false;
};

} // namespace pastframe
