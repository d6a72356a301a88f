#pragma once

#include <QString>
#include <QVariant>
#include <optional>

namespace pastframe {

// Where the diagnostics settings come from: the process environment first, then the build
// configuration that stands in for the information property list.
class ConfigurationSource {
public:
    virtual ~ConfigurationSource() = default;
    // The variable's value exactly as the environment holds it; none when it is not set.
    virtual std::optional<QString> environmentValue(const QString& name) const = 0;
    // The build-configuration value, typed; an invalid QVariant when the key is missing.
    virtual QVariant infoValue(const QString& key) const = 0;
};

} // namespace pastframe
