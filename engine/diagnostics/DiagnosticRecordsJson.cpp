// The wire form of the records the reporting client sends.
#include "engine/diagnostics/Breadcrumb.h"
#include "engine/diagnostics/DiagnosticEvent.h"
#include "engine/diagnostics/DiagnosticLogEntry.h"
#include "engine/diagnostics/DiagnosticMetric.h"

#include <QJsonArray>

namespace pastframe {

namespace {

QString severityName(int severity) {
    switch (severity) {
    case 5:
        return QStringLiteral("fatal");
    case 4:
        return QStringLiteral("error");
    case 3:
        return QStringLiteral("warning");
    case 2:
        return QStringLiteral("info");
    case 1:
        return QStringLiteral("debug");
    default:
        return QStringLiteral("none");
    }
}

} // namespace

QString logSeverityName(LogSeverity severity) {
    switch (severity) {
    case LogSeverity::fatal:
        return QStringLiteral("fatal");
    case LogSeverity::error:
        return QStringLiteral("error");
    case LogSeverity::warning:
        return QStringLiteral("warning");
    case LogSeverity::info:
        return QStringLiteral("info");
    case LogSeverity::debug:
        return QStringLiteral("debug");
    }
    return QStringLiteral("info");
}

QJsonObject Breadcrumb::toJson() const {
    return {{QStringLiteral("level"), level},        {QStringLiteral("level_name"), severityName(level)},
            {QStringLiteral("category"), category},  {QStringLiteral("type"), type},
            {QStringLiteral("message"), message},    {QStringLiteral("data"), QJsonObject::fromVariantMap(data)},
            {QStringLiteral("timestamp"), timestamp}};
}

QJsonObject DiagnosticEvent::toJson() const {
    QJsonObject tagObject;
    for (auto tag = tags.cbegin(); tag != tags.cend(); ++tag)
        tagObject.insert(tag.key(), tag.value());
    QJsonObject contextObject;
    for (auto context = contexts.cbegin(); context != contexts.cend(); ++context)
        contextObject.insert(context.key(), QJsonObject::fromVariantMap(context.value()));
    QJsonArray trail;
    for (const Breadcrumb& crumb : breadcrumbs)
        trail.append(crumb.toJson());
    QJsonObject object{{QStringLiteral("type"), QStringLiteral("event")},
                       {QStringLiteral("event_id"), eventId},
                       {QStringLiteral("timestamp"), timestamp},
                       {QStringLiteral("level"), level},
                       {QStringLiteral("level_name"), severityName(level)},
                       {QStringLiteral("mechanism"), mechanism},
                       {QStringLiteral("error"), QJsonObject{{QStringLiteral("domain"), errorDomain},
                                                             {QStringLiteral("code"), errorCode},
                                                             {QStringLiteral("description"), errorDescription}}},
                       {QStringLiteral("tags"), tagObject},
                       {QStringLiteral("contexts"), contextObject},
                       {QStringLiteral("fingerprint"), QJsonArray::fromStringList(fingerprint)},
                       {QStringLiteral("breadcrumbs"), trail}};
    if (!traceId.isEmpty())
        object.insert(QStringLiteral("trace_id"), traceId);
    if (user)
        object.insert(QStringLiteral("user"), *user);
    if (serverName)
        object.insert(QStringLiteral("server_name"), *serverName);
    return object;
}

QJsonObject DiagnosticLogEntry::toJson() const {
    QJsonObject object{{QStringLiteral("type"), QStringLiteral("log")},
                       {QStringLiteral("level"), logSeverityName(severity)},
                       {QStringLiteral("message"), message},
                       {QStringLiteral("attributes"), QJsonObject::fromVariantMap(attributes)},
                       {QStringLiteral("timestamp"), timestamp}};
    if (!traceId.isEmpty())
        object.insert(QStringLiteral("trace_id"), traceId);
    return object;
}

QJsonObject DiagnosticMetric::toJson() const {
    return {{QStringLiteral("type"), QStringLiteral("metric")},
            {QStringLiteral("name"), name},
            {QStringLiteral("value"), value},
            {QStringLiteral("attributes"), QJsonObject::fromVariantMap(attributes)},
            {QStringLiteral("timestamp"), timestamp}};
}

} // namespace pastframe
