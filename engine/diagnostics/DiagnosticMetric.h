#pragma once

#include <QJsonObject>
#include <QString>
#include <QVariantMap>

namespace pastframe {

// One metric sample offered to the outbound metric filter.
struct DiagnosticMetric {
    QString name;
    double value = 0;
    QVariantMap attributes;
    double timestamp = 0;

    QJsonObject toJson() const;
};

} // namespace pastframe
