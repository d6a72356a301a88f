#include "capture/dbus/PowerStateMonitor.h"

#include "capture/dbus/DBusQuery.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <optional>

namespace pastframe {

namespace {

std::optional<QString> readLine(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromLatin1(file.readLine(256)).trimmed();
}

std::optional<long long> readNumber(const QString& path) {
    const auto text = readLine(path);
    if (!text)
        return std::nullopt;
    bool ok = false;
    const long long value = text->toLongLong(&ok);
    return ok ? std::optional<long long>(value) : std::nullopt;
}

} // namespace

PowerStateMonitor::PowerStateMonitor() : PowerStateMonitor(Options{}) {}

PowerStateMonitor::PowerStateMonitor(Options options) : m_options(std::move(options)) {}

PowerSource PowerStateMonitor::currentPowerSource() {
    const auto replies = DBusQuery::callAll(
        m_options.systemBus,
        {DBusQuery::propertyGet(QStringLiteral("org.freedesktop.UPower"), QStringLiteral("/org/freedesktop/UPower"),
                                QStringLiteral("org.freedesktop.UPower"), QStringLiteral("OnBattery"))},
        m_options.timeoutMs);
    const QVariant onBattery = DBusQuery::firstArgument(replies.front());
    if (onBattery.typeId() == QMetaType::Bool)
        return onBattery.toBool() ? PowerSource::battery : PowerSource::ac;
    return powerSourceFromSysfs();
}

PowerSource PowerStateMonitor::powerSourceFromSysfs() const {
    const QDir supplies(m_options.sysRoot + QStringLiteral("/class/power_supply"));
    bool externalOnline = false;
    bool externalPresent = false;
    bool batteryDischarging = false;
    bool batteryPresent = false;
    for (const QString& name : supplies.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        const QString folder = supplies.filePath(name);
        const QString type = readLine(folder + QStringLiteral("/type")).value_or(QString());
        if (type == QLatin1String("Mains") || type.startsWith(QLatin1String("USB"))) {
            externalPresent = true;
            if (readNumber(folder + QStringLiteral("/online")).value_or(0) == 1)
                externalOnline = true;
        } else if (type == QLatin1String("Battery")) {
            // Batteries of a mouse or a keyboard say scope Device: they do not power this machine.
            if (readLine(folder + QStringLiteral("/scope")).value_or(QString()) == QLatin1String("Device"))
                continue;
            if (readNumber(folder + QStringLiteral("/present")).value_or(1) == 0)
                continue;
            batteryPresent = true;
            if (readLine(folder + QStringLiteral("/status")).value_or(QString()) == QLatin1String("Discharging"))
                batteryDischarging = true;
        }
    }
    if (externalOnline)
        return PowerSource::ac;
    if (batteryDischarging || (batteryPresent && externalPresent))
        return PowerSource::battery;
    return PowerSource::unknown;
}

ThermalState PowerStateMonitor::thermalState() {
    const QDir thermal(m_options.sysRoot + QStringLiteral("/class/thermal"));
    static const QRegularExpression kTripType(QStringLiteral("^trip_point_(\\d+)_type$"));
    ThermalState worst = ThermalState::nominal;
    for (const QString& zone :
         thermal.entryList({QStringLiteral("thermal_zone*")}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        const QDir folder(thermal.filePath(zone));
        const auto temperature = readNumber(folder.filePath(QStringLiteral("temp")));
        if (!temperature)
            continue;
        for (const QString& file : folder.entryList(QDir::Files | QDir::System)) {
            const auto match = kTripType.match(file);
            if (!match.hasMatch())
                continue;
            const auto tripTemperature =
                readNumber(folder.filePath(QStringLiteral("trip_point_%1_temp").arg(match.captured(1))));
            // Zero or negative trip temperatures mean "not set" on many drivers.
            if (!tripTemperature || *tripTemperature <= 0 || *temperature < *tripTemperature)
                continue;
            const QString type = readLine(folder.filePath(file)).value_or(QString());
            ThermalState reached = ThermalState::nominal;
            if (type == QLatin1String("critical"))
                reached = ThermalState::critical;
            else if (type == QLatin1String("hot") || type == QLatin1String("passive"))
                reached = ThermalState::serious; // the kernel is throttling
            else if (type == QLatin1String("active"))
                reached = ThermalState::fair; // fans are on
            worst = std::max(worst, reached);
        }
    }
    return worst;
}

} // namespace pastframe
