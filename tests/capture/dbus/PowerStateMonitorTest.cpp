#include "capture/dbus/PowerStateMonitor.h"
#include "PrivateBus.h"
#include "tests/support/TemporaryFolder.h"

#include <QDir>
#include <QFile>

using namespace pastframe;
using pastframe::testing::FakeDBusObject;
using pastframe::testing::PrivateBus;

namespace {

class PowerStateMonitorTest : public pastframe::testing::PrivateBusTest {
protected:
    void SetUp() override {
        PrivateBusTest::SetUp();
        if (IsSkipped())
            return;
        // The fallback folder says "battery", so an answer from UPower is told apart from it.
        const QString battery = m_sys.filePath(QStringLiteral("class/power_supply/BAT0"));
        QDir().mkpath(battery);
        for (const auto& [name, value] : {std::pair{"type", "Battery"}, std::pair{"status", "Discharging"}}) {
            QFile file(battery + QLatin1Char('/') + QString::fromLatin1(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(value);
        }
    }
    PowerStateMonitor monitor() {
        PowerStateMonitor::Options options;
        options.systemBus = m_bus->connect(QStringLiteral("system"));
        options.sysRoot = m_sys.path();
        options.timeoutMs = 150;
        return PowerStateMonitor(options);
    }
    FakeDBusObject* serveUPower(FakeDBusObject::Handler handler) {
        return m_bus->serve(QStringLiteral("org.freedesktop.UPower"), QStringLiteral("/org/freedesktop/UPower"),
                            std::move(handler));
    }
    pastframe::testing::TemporaryFolder m_sys;
};

FakeDBusObject::Handler onBattery(bool value) {
    return PrivateBus::property(QStringLiteral("org.freedesktop.UPower"), QStringLiteral("OnBattery"), value);
}

} // namespace

TEST_F(PowerStateMonitorTest, UPowerOnBatteryDecides) {
    serveUPower(onBattery(false));
    EXPECT_EQ(monitor().currentPowerSource(), PowerSource::ac);
}

TEST_F(PowerStateMonitorTest, UPowerOnBatteryTrue) {
    serveUPower(onBattery(true));
    EXPECT_EQ(monitor().currentPowerSource(), PowerSource::battery);
}

TEST_F(PowerStateMonitorTest, WithoutUPowerTheKernelsSuppliesAnswer) {
    EXPECT_EQ(monitor().currentPowerSource(), PowerSource::battery);
}

TEST_F(PowerStateMonitorTest, AHungUPowerFallsBackWithinTheTimeout) {
    FakeDBusObject* upower = serveUPower([](const QDBusMessage&) { return std::nullopt; });
    EXPECT_EQ(monitor().currentPowerSource(), PowerSource::battery);
    EXPECT_EQ(upower->unanswered(), 1);
}
