#include "engine/diagnostics/ProcessConfigurationSource.h"

#include "engine/base/AppInfo.h"

namespace pastframe {

std::optional<QString> ProcessConfigurationSource::environmentValue(const QString& name) const {
    const QByteArray variable = name.toLocal8Bit();
    if (!qEnvironmentVariableIsSet(variable.constData()))
        return std::nullopt;
    return qEnvironmentVariable(variable.constData());
}

QVariant ProcessConfigurationSource::infoValue(const QString& key) const {
    // The build configuration holds only strings; an empty one stands for a missing key.
    const QString value = AppInfo::infoString(key);
    return value.isEmpty() ? QVariant() : QVariant(value);
}

} // namespace pastframe
