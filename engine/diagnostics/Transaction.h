#pragma once

#include "engine/diagnostics/Span.h"
#include "engine/diagnostics/SpanStatus.h"

#include <QJsonObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace pastframe {

class Clock;

// A performance transaction of the reporting client: a named, timed operation with data values
// and child spans. The client sends it when it finishes and was sampled. Safe from any thread.
class Transaction {
public:
    using FinishHandler = std::function<void(const Transaction&)>;

    Transaction(QString name, QString operation, bool sampled, const Clock& clock, FinishHandler onFinish);

    void setData(const QString& key, const QVariant& value);
    QVariant data(const QString& key) const;
    std::shared_ptr<Span> startChild(const QString& operation, const QString& description);
    // Finishes once; later calls change nothing.
    void finish(SpanStatus status);

    QString name() const { return m_name; }
    QString operation() const { return m_operation; }
    QString traceId() const { return m_traceId; }
    bool isSampled() const { return m_sampled; }
    bool isFinished() const;
    SpanStatus status() const;
    // The form that leaves the machine: data passed through the sanitising gate.
    QJsonObject toJson() const;

private:
    const QString m_name;
    const QString m_operation;
    const QString m_traceId;
    const QString m_spanId;
    const bool m_sampled;
    const Clock& m_clock;
    const double m_start;
    FinishHandler m_onFinish;
    mutable std::mutex m_mutex;
    QVariantMap m_data;
    std::vector<std::shared_ptr<Span>> m_children;
    double m_end = 0;
    SpanStatus m_status = SpanStatus::unset;
};

QString makeDiagnosticIdentifier(int hexDigits);

} // namespace pastframe
