#pragma once

#include "engine/diagnostics/ConfigurationSource.h"

namespace pastframe {

// The real environment and the values compiled into the program.
class ProcessConfigurationSource final : public ConfigurationSource {
public:
    std::optional<QString> environmentValue(const QString& name) const override;
    QVariant infoValue(const QString& key) const override;
};

} // namespace pastframe
