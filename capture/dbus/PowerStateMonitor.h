#pragma once

#include "engine/PowerStateMonitoring.h"

#include <QDBusConnection>
#include <QString>

namespace pastframe {

// Power source: UPower's OnBattery over the system bus, else the kernel's power supplies under
// <sysRoot>/class/power_supply, else unknown. Thermal state: the hottest zone under
// <sysRoot>/class/thermal against its own trip points; nominal when nothing is readable.
class PowerStateMonitor final : public PowerStateMonitoring {
public:
    struct Options {
        QDBusConnection systemBus = QDBusConnection::systemBus();
        QString sysRoot = QStringLiteral("/sys");
        int timeoutMs = 200;
    };

    PowerStateMonitor();
    explicit PowerStateMonitor(Options options);

    PowerSource currentPowerSource() override;
    ThermalState thermalState() override;

    // The two fallbacks on their own, for the tests and for callers without a system bus.
    PowerSource powerSourceFromSysfs() const;

private:
    Options m_options;
};

} // namespace pastframe
