#pragma once

#include "engine/diagnostics/DiagnosticEvent.h"
#include "engine/diagnostics/DiagnosticLogEntry.h"
#include "engine/diagnostics/DiagnosticMetric.h"
#include "engine/diagnostics/SamplingContext.h"

#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace pastframe {

// The settings of the reporting client. Our client has no automatic breadcrumbs, no automatic or
// network tracing, no screenshots and no view hierarchies, so those switches do not exist here.
struct ReportingOptions {
    QUrl address;
    QString environment = QStringLiteral("production");
    QString release;
    std::optional<QString> distribution;
    bool sendDefaultPersonalInformation = false;
    bool enableAutoSessionTracking = true; // run marker for crash-free statistics
    bool enableAppHangTracking = true;     // GUI-thread watchdog
    bool enableMetrics = true;
    bool enableLogs = true;
    int maxBreadcrumbs = 50;
    std::function<std::optional<DiagnosticEvent>(DiagnosticEvent)> beforeSend;
    std::function<std::optional<DiagnosticLogEntry>(DiagnosticLogEntry)> beforeSendLog;
    std::function<std::optional<DiagnosticMetric>(DiagnosticMetric)> beforeSendMetric;
    std::optional<double> tracesSampleRate;
    std::function<double(const SamplingContext&)> tracesSampler;
};

} // namespace pastframe
