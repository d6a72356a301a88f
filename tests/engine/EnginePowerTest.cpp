// Power deferral and the one battery-pause notice per deferral.
#include "tests/engine/EngineHarness.h"
#include "tests/support/LogCapture.h"

using namespace pastframe;
using namespace pastframe::testing;

namespace {

// One tick per step: the power source (and thermal state) the tick sees.
struct PowerStep {
    PowerSource source;
    ThermalState thermal = ThermalState::nominal;
};

struct NoticeRow {
    const char* name;
    std::vector<PowerStep> steps;
    bool settingOn;
    bool authorized;
    int expectedNotices;
};

class BatteryNoticeTable : public ::testing::TestWithParam<NoticeRow> {};

TEST_P(BatteryNoticeTable, PostedAtMostOncePerDeferralAndOnlyWhenAllowed) {
    const NoticeRow& row = GetParam();
    EngineHarness h;
    h.settings->setNotifyWhenCapturePausesOnBattery(row.settingOn);
    h.notifier->authorized = row.authorized;
    h.build();
    h.engine->startScreenCapture();
    bool first = true;
    for (const PowerStep& step : row.steps) {
        h.power->source = step.source;
        h.power->thermal = step.thermal;
        if (first)
            h.tick();
        else
            h.advance(2.0);
        first = false;
    }
    ASSERT_EQ(h.notifier->posted().size(), row.expectedNotices);
    for (const UserNotice& notice : h.notifier->posted()) {
        EXPECT_EQ(notice.identifier, QStringLiteral("capture.paused.battery"));
        EXPECT_EQ(notice.title, QStringLiteral("Pastframe Paused Recording"));
    }
}

using PS = PowerSource;
using TS = ThermalState;

INSTANTIATE_TEST_SUITE_P(
    Sequences, BatteryNoticeTable,
    ::testing::Values(
        NoticeRow{"startOnBattery", {{PS::battery}, {PS::battery}}, true, true, 0},
        NoticeRow{"mainsThenBattery", {{PS::ac}, {PS::battery}, {PS::battery}, {PS::battery}}, true, true, 1},
        NoticeRow{"unknownThenBattery", {{PS::unknown}, {PS::battery}}, true, true, 1},
        NoticeRow{"backOnMainsThenBatteryAgain", {{PS::ac}, {PS::battery}, {PS::ac}, {PS::battery}}, true, true, 2},
        NoticeRow{"settingOff", {{PS::ac}, {PS::battery}}, false, true, 0},
        NoticeRow{"notAuthorized", {{PS::ac}, {PS::battery}}, true, false, 0},
        NoticeRow{"thermalOnMains", {{PS::ac, TS::critical}, {PS::ac, TS::serious}}, true, true, 0},
        NoticeRow{"thermalOnMainsThenBattery", {{PS::ac, TS::critical}, {PS::battery, TS::critical}}, true, true, 1}),
    [](const ::testing::TestParamInfo<NoticeRow>& info) { return std::string(info.param.name); });

TEST(EnginePower, RecordOnBatterySwitchedOffWhileOnBatteryDefersWithoutANotice) {
    EngineHarness h;
    h.settings->setNotifyWhenCapturePausesOnBattery(true);
    h.settings->setRecordOnBattery(true);
    h.power->source = PowerSource::battery;
    h.build();
    h.engine->startScreenCapture();
    h.tick();
    EXPECT_EQ(h.capturer->calls, 1);
    h.settings->setRecordOnBattery(false);
    h.advance(2.0);
    EXPECT_EQ(h.engine->runState(), OstrelRunState::deferredForPower());
    EXPECT_TRUE(h.notifier->posted().isEmpty());
}

TEST(EnginePower, AFailedDeliveryIsLoggedAndChangesNothing) {
    LogCapture logs;
    EngineHarness h;
    h.settings->setNotifyWhenCapturePausesOnBattery(true);
    h.notifier->failure = QStringLiteral("service gone");
    h.build();
    h.engine->startScreenCapture();
    h.tick();
    h.power->source = PowerSource::battery;
    h.advance(2.0);
    EXPECT_EQ(h.engine->runState(), OstrelRunState::deferredForPower());
    EXPECT_TRUE(h.engine->isCaptureLoopRunning());
    const QStringList lines = logs.messages(QStringLiteral("com.tovermil.Pastframe.notifications"));
    EXPECT_TRUE(lines.filter(QStringLiteral("Failed to deliver battery pause notification: ")).size() == 1)
        << lines.join('\n').toStdString();
}

TEST(EnginePower, StoppingCaptureEndsTheBatteryDeferral) {
    EngineHarness h;
    h.build();
    h.engine->startScreenCapture();
    h.power->source = PowerSource::battery;
    h.tick();
    ASSERT_TRUE(h.engine->isDeferredForBatteryPower());
    h.engine->stopScreenCapture(OstrelModel::RecordingPreference::unchanged, OstrelRunState::idle());
    EXPECT_FALSE(h.engine->isDeferredForBatteryPower());
}

} // namespace
