// The gate a capture tick passes: power, heat and the lock screen, and the battery notice.
#include "engine/CaptureGate.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeServices.h"
#include "tests/support/FakeUserNotifier.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace pastframe {
namespace {

using namespace pastframe::testing;
using Verdict = CaptureGate::Verdict;

struct GateFixture {
    TemporaryFolder folder;
    OstrelSettings settings{OstrelSettings::openSettingsFile(folder.filePath("settings.json"))};
    EngineWorkers workers;
    std::shared_ptr<FakeUserNotifier> notifier = std::make_shared<FakeUserNotifier>();
    EngineNotices notices{notifier, workers};
    FakePowerMonitor* power = nullptr;
    FakeLockScreenMonitor* lockScreen = nullptr;
    std::unique_ptr<CaptureGate> gate;

    GateFixture() {
        auto powerToGive = std::make_unique<FakePowerMonitor>();
        auto lockToGive = std::make_unique<FakeLockScreenMonitor>();
        power = powerToGive.get();
        lockScreen = lockToGive.get();
        gate = std::make_unique<CaptureGate>(std::move(powerToGive), std::move(lockToGive), settings, notices);
    }
    // The notices told so far, once their deliveries have come back.
    qsizetype noticesTold() {
        EXPECT_TRUE(pumpUntil([&] { return workers.jobsInFlight() == 0; }));
        return notifier->posted().size();
    }
};

TEST(CaptureGate, PowerComesBeforeHeatAndHeatBeforeTheLockScreen) {
    struct Case {
        const char* name;
        PowerSource source;
        bool recordOnBattery;
        ThermalState thermal;
        bool locked;
        Verdict verdict;
        bool deferredForBattery;
    };
    const Case cases[] = {
        {"on mains, cool, unlocked", PowerSource::ac, false, ThermalState::nominal, false, Verdict::open, false},
        {"fair heat is no reason", PowerSource::ac, false, ThermalState::fair, false, Verdict::open, false},
        {"on battery, not allowed", PowerSource::battery, false, ThermalState::critical, true,
         Verdict::deferredForPower, true},
        {"on battery, allowed", PowerSource::battery, true, ThermalState::nominal, false, Verdict::open, false},
        {"hot on battery, allowed", PowerSource::battery, true, ThermalState::serious, true, Verdict::deferredForPower,
         false},
        {"hot on mains", PowerSource::ac, false, ThermalState::critical, true, Verdict::deferredForPower, false},
        {"locked", PowerSource::ac, false, ThermalState::nominal, true, Verdict::screenLocked, false},
        {"unknown source, locked", PowerSource::unknown, false, ThermalState::fair, true, Verdict::screenLocked, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GateFixture f;
        f.settings.setRecordOnBattery(c.recordOnBattery);
        f.power->source = c.source;
        f.power->thermal = c.thermal;
        f.lockScreen->locked = c.locked;
        EXPECT_EQ(f.gate->check(), c.verdict);
        EXPECT_EQ(f.gate->isDeferredForBatteryPower(), c.deferredForBattery);
    }
}

TEST(CaptureGate, TheBatteryNoticeIsToldOncePerSwitchFromMainsAndOnlyWhenWanted) {
    GateFixture f;
    f.settings.setNotifyWhenCapturePausesOnBattery(true);
    f.power->source = PowerSource::battery;
    EXPECT_EQ(f.gate->check(), Verdict::deferredForPower);
    EXPECT_EQ(f.noticesTold(), 0) << "started on battery: no switch was seen";

    f.power->source = PowerSource::ac;
    EXPECT_EQ(f.gate->check(), Verdict::open);
    EXPECT_FALSE(f.gate->isDeferredForBatteryPower());
    f.power->source = PowerSource::battery;
    f.gate->check();
    f.gate->check();
    ASSERT_EQ(f.noticesTold(), 1) << "one switch, one notice, however many ticks";
    EXPECT_EQ(f.notifier->posted().first().identifier, CaptureGate::kBatteryNoticeIdentifier);

    // A stop forgets the deferral quietly; the source seen stays, so the next tick is no switch.
    f.gate->forgetBatteryDeferral();
    f.gate->check();
    EXPECT_TRUE(f.gate->isDeferredForBatteryPower());
    EXPECT_EQ(f.noticesTold(), 1);

    f.settings.setNotifyWhenCapturePausesOnBattery(false);
    f.power->source = PowerSource::ac;
    f.gate->check();
    f.power->source = PowerSource::battery;
    f.gate->check();
    EXPECT_EQ(f.noticesTold(), 1) << "the user turned the notice off";
}

} // namespace
} // namespace pastframe
