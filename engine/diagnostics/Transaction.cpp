#include "engine/diagnostics/Transaction.h"

#include "engine/base/Clock.h"
#include "engine/diagnostics/RemoteDiagnostics.h"

#include <QJsonArray>
#include <QRandomGenerator>

namespace pastframe {

QString makeDiagnosticIdentifier(int hexDigits) {
    QString identifier;
    identifier.reserve(hexDigits);
    while (identifier.size() < hexDigits)
        identifier += QString::number(QRandomGenerator::global()->generate(), 16).rightJustified(8, u'0');
    return identifier.left(hexDigits);
}

Span::Span(QString operation, QString description, QString spanId, QString parentSpanId, const Clock& clock)
    : m_operation(std::move(operation)), m_description(std::move(description)), m_spanId(std::move(spanId)),
      m_parentSpanId(std::move(parentSpanId)), m_clock(clock), m_start(secondsSince1970(clock.now())) {}

void Span::finish(SpanStatus status) {
    std::lock_guard lock(m_mutex);
    if (m_status != SpanStatus::unset)
        return;
    m_status = status;
    m_end = secondsSince1970(m_clock.now());
}

bool Span::isFinished() const {
    std::lock_guard lock(m_mutex);
    return m_status != SpanStatus::unset;
}

SpanStatus Span::status() const {
    std::lock_guard lock(m_mutex);
    return m_status;
}

QJsonObject Span::toJson() const {
    std::lock_guard lock(m_mutex);
    return {{QStringLiteral("op"), RemoteDiagnostics::sanitizeMessage(m_operation)},
            {QStringLiteral("description"), RemoteDiagnostics::sanitizeMessage(m_description)},
            {QStringLiteral("span_id"), m_spanId},
            {QStringLiteral("parent_span_id"), m_parentSpanId},
            {QStringLiteral("start_timestamp"), m_start},
            {QStringLiteral("timestamp"), m_end},
            {QStringLiteral("status"), static_cast<int>(m_status)},
            {QStringLiteral("status_name"), spanStatusName(m_status)}};
}

Transaction::Transaction(QString name, QString operation, bool sampled, const Clock& clock, FinishHandler onFinish)
    : m_name(std::move(name)), m_operation(std::move(operation)), m_traceId(makeDiagnosticIdentifier(32)),
      m_spanId(makeDiagnosticIdentifier(16)), m_sampled(sampled), m_clock(clock),
      m_start(secondsSince1970(clock.now())), m_onFinish(std::move(onFinish)) {}

void Transaction::setData(const QString& key, const QVariant& value) {
    std::lock_guard lock(m_mutex);
    m_data.insert(key, value);
}

QVariant Transaction::data(const QString& key) const {
    std::lock_guard lock(m_mutex);
    return m_data.value(key);
}

std::shared_ptr<Span> Transaction::startChild(const QString& operation, const QString& description) {
    auto child = std::make_shared<Span>(operation, description, makeDiagnosticIdentifier(16), m_spanId, m_clock);
    std::lock_guard lock(m_mutex);
    m_children.push_back(child);
    return child;
}

void Transaction::finish(SpanStatus status) {
    FinishHandler handler;
    {
        std::lock_guard lock(m_mutex);
        if (m_status != SpanStatus::unset)
            return;
        m_status = status;
        m_end = secondsSince1970(m_clock.now());
        handler = std::move(m_onFinish);
    }
    if (handler)
        handler(*this);
}

bool Transaction::isFinished() const {
    std::lock_guard lock(m_mutex);
    return m_status != SpanStatus::unset;
}

SpanStatus Transaction::status() const {
    std::lock_guard lock(m_mutex);
    return m_status;
}

QJsonObject Transaction::toJson() const {
    std::lock_guard lock(m_mutex);
    QJsonArray spans;
    for (const auto& child : m_children)
        spans.append(child->toJson());
    return {{QStringLiteral("type"), QStringLiteral("transaction")},
            {QStringLiteral("name"), RemoteDiagnostics::sanitizeMessage(m_name)},
            {QStringLiteral("op"), RemoteDiagnostics::sanitizeMessage(m_operation)},
            {QStringLiteral("trace_id"), m_traceId},
            {QStringLiteral("span_id"), m_spanId},
            {QStringLiteral("start_timestamp"), m_start},
            {QStringLiteral("timestamp"), m_end},
            {QStringLiteral("status"), static_cast<int>(m_status)},
            {QStringLiteral("status_name"), spanStatusName(m_status)},
            {QStringLiteral("data"), QJsonObject::fromVariantMap(RemoteDiagnostics::sanitizedData(m_data))},
            {QStringLiteral("spans"), spans}};
}

} // namespace pastframe
