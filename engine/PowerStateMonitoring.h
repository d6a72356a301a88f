#pragma once

namespace pastframe {

enum class PowerSource { ac, battery, unknown };

enum class ThermalState { nominal, fair, serious, critical };

// Power source and thermal state; each probe is cheap and bounded in time.
class PowerStateMonitoring {
public:
    virtual ~PowerStateMonitoring() = default;
    virtual PowerSource currentPowerSource() = 0;
    virtual ThermalState thermalState() = 0;
};

} // namespace pastframe
