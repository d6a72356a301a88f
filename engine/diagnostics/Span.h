#pragma once

#include "engine/diagnostics/SpanStatus.h"

#include <QJsonObject>
#include <QString>
#include <mutex>

namespace pastframe {

class Clock;

// One step of a transaction, started from the transaction and finished before it.
class Span {
public:
    Span(QString operation, QString description, QString spanId, QString parentSpanId, const Clock& clock);

    void finish(SpanStatus status);
    bool isFinished() const;
    SpanStatus status() const;
    QString operation() const { return m_operation; }
    QJsonObject toJson() const;

private:
    const QString m_operation;
    const QString m_description;
    const QString m_spanId;
    const QString m_parentSpanId;
    const Clock& m_clock;
    const double m_start;
    mutable std::mutex m_mutex;
    double m_end = 0;
    SpanStatus m_status = SpanStatus::unset;
};

} // namespace pastframe
