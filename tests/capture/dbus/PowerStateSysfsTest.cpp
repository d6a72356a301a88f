#include "capture/dbus/PowerStateMonitor.h"
#include "tests/support/TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <map>

using namespace pastframe;

namespace {

// A /sys-like folder: each entry is a file path below the root and its content.
using Fixture = std::map<std::string, std::string>;

void build(const QString& root, const Fixture& files) {
    for (const auto& [path, content] : files) {
        const QString full = root + QLatin1Char('/') + QString::fromStdString(path);
        QDir().mkpath(QFileInfo(full).path());
        QFile file(full);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content.c_str());
        file.write("\n");
    }
}

PowerStateMonitor monitorOver(const QString& root) {
    PowerStateMonitor::Options options;
    options.systemBus = QDBusConnection(QStringLiteral("not connected"));
    options.sysRoot = root;
    return PowerStateMonitor(options);
}

} // namespace

TEST(PowerStateMonitorSysfs, PowerSourceFromTheKernelsSupplies) {
    struct Case {
        const char* name;
        Fixture files;
        PowerSource expected;
    };
    const Case cases[] = {
        {"nothing", {}, PowerSource::unknown},
        {"mains online",
         {{"class/power_supply/AC/type", "Mains"},
          {"class/power_supply/AC/online", "1"},
          {"class/power_supply/BAT0/type", "Battery"},
          {"class/power_supply/BAT0/status", "Charging"}},
         PowerSource::ac},
        {"mains offline, battery discharging",
         {{"class/power_supply/AC/type", "Mains"},
          {"class/power_supply/AC/online", "0"},
          {"class/power_supply/BAT0/type", "Battery"},
          {"class/power_supply/BAT0/status", "Discharging"}},
         PowerSource::battery},
        {"mains offline, battery full",
         {{"class/power_supply/AC/type", "Mains"},
          {"class/power_supply/AC/online", "0"},
          {"class/power_supply/BAT0/type", "Battery"},
          {"class/power_supply/BAT0/status", "Full"}},
         PowerSource::battery},
        {"USB-C power delivery online",
         {{"class/power_supply/ucsi-source-psy-1/type", "USB"},
          {"class/power_supply/ucsi-source-psy-1/online", "1"},
          {"class/power_supply/BAT1/type", "Battery"},
          {"class/power_supply/BAT1/status", "Discharging"}},
         PowerSource::ac},
        {"only a wireless mouse's battery",
         {{"class/power_supply/hidpp_battery_0/type", "Battery"},
          {"class/power_supply/hidpp_battery_0/scope", "Device"},
          {"class/power_supply/hidpp_battery_0/status", "Discharging"}},
         PowerSource::unknown},
        {"an uninterruptible power supply", {{"class/power_supply/ups/type", "UPS"}}, PowerSource::unknown},
        {"battery slot empty",
         {{"class/power_supply/BAT0/type", "Battery"},
          {"class/power_supply/BAT0/present", "0"},
          {"class/power_supply/BAT0/status", "Discharging"}},
         PowerSource::unknown},
    };
    for (const Case& test : cases) {
        pastframe::testing::TemporaryFolder root;
        build(root.path(), test.files);
        EXPECT_EQ(monitorOver(root.path()).currentPowerSource(), test.expected) << test.name;
    }
}

TEST(PowerStateMonitorSysfs, ThermalStateFromTripPoints) {
    // One zone at 71 C with the usual trip points; `extra` adds or overrides files.
    const auto zone = [](const char* temperature, Fixture extra = {}) {
        Fixture files = {
            {"class/thermal/thermal_zone0/temp", temperature},
            {"class/thermal/thermal_zone0/trip_point_0_type", "active"},
            {"class/thermal/thermal_zone0/trip_point_0_temp", "60000"},
            {"class/thermal/thermal_zone0/trip_point_1_type", "passive"},
            {"class/thermal/thermal_zone0/trip_point_1_temp", "90000"},
            {"class/thermal/thermal_zone0/trip_point_2_type", "hot"},
            {"class/thermal/thermal_zone0/trip_point_2_temp", "100000"},
            {"class/thermal/thermal_zone0/trip_point_3_type", "critical"},
            {"class/thermal/thermal_zone0/trip_point_3_temp", "105000"},
        };
        for (const auto& [path, content] : extra)
            files[path] = content;
        return files;
    };
    struct Case {
        const char* name;
        Fixture files;
        ThermalState expected;
    };
    const Case cases[] = {
        {"no zones", {}, ThermalState::nominal},
        {"cool", zone("45000"), ThermalState::nominal},
        {"fans on", zone("71000"), ThermalState::fair},
        {"throttling", zone("90000"), ThermalState::serious},
        {"hot", zone("101000"), ThermalState::serious},
        {"critical", zone("106000"), ThermalState::critical},
        {"unreadable temperature", zone("n/a"), ThermalState::nominal},
        {"unset trip point", zone("45000", {{"class/thermal/thermal_zone0/trip_point_3_temp", "0"}}),
         ThermalState::nominal},
        {"hottest zone wins",
         [&] {
             Fixture files = zone("45000");
             files["class/thermal/thermal_zone1/temp"] = "95000";
             files["class/thermal/thermal_zone1/trip_point_0_type"] = "passive";
             files["class/thermal/thermal_zone1/trip_point_0_temp"] = "90000";
             return files;
         }(),
         ThermalState::serious},
    };
    for (const Case& test : cases) {
        pastframe::testing::TemporaryFolder root;
        build(root.path(), test.files);
        EXPECT_EQ(monitorOver(root.path()).thermalState(), test.expected) << test.name;
    }
}
