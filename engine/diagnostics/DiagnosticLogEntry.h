#pragma once

#include <QJsonObject>
#include <QString>
#include <QVariantMap>

namespace pastframe {

// The severities of the reporting client's structured logger.
enum class LogSeverity { fatal, error, warning, info, debug };

// One structured log entry offered to the outbound log filter.
struct DiagnosticLogEntry {
    LogSeverity severity = LogSeverity::info;
    QString message;
    QVariantMap attributes;
    double timestamp = 0;
    QString traceId;

    QJsonObject toJson() const;
};

QString logSeverityName(LogSeverity severity);

} // namespace pastframe
