#pragma once

#include "engine/diagnostics/Breadcrumb.h"
#include "engine/diagnostics/DiagnosticLogEntry.h"
#include "engine/diagnostics/DiagnosticScope.h"
#include "engine/diagnostics/ReportingOptions.h"
#include "engine/diagnostics/ReportingTuning.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QThread;

namespace pastframe {

class Clock;
class HangWatchdog;
class ReportQueue;
class ReportingUploader;
class RunMarker;
class Transaction;

// Our own crash- and usage-reporting client. It exists only while reporting is on: made and
// started by RemoteDiagnostics when a reporting address is configured. It keeps the breadcrumb
// trail and the scope's open transaction, runs every item through the outbound callbacks of its
// options and queues what passes for its uploader thread. Safe from any thread.
class ReportingClient : public std::enable_shared_from_this<ReportingClient> {
public:
    ReportingClient(ReportingOptions options, ReportingTuning tuning);
    ~ReportingClient();
    ReportingClient(const ReportingClient&) = delete;
    ReportingClient& operator=(const ReportingClient&) = delete;

    // Starts the uploader thread, the run marker and the watchdog.
    void start();
    // The clean end of the run: removes the run marker, sends what is still queued within the
    // exit timeout and stops the threads.
    void close();
    bool isStarted() const;

    // Returns the identifier of the report, or an empty string when the scrub dropped it.
    QString captureError(const QString& domain, int code, const QString& description,
                         const std::function<void(DiagnosticScope&)>& configureScope);
    void captureHang(double unansweredSeconds);
    void addBreadcrumb(Breadcrumb breadcrumb);
    QList<Breadcrumb> breadcrumbs() const;
    void log(LogSeverity severity, const QString& message, const QVariantMap& attributes);
    void captureMetric(const QString& name, double value, const QVariantMap& attributes);
    // A transaction bound to the scope; it is sent when it finishes, if the sampler chose it.
    std::shared_ptr<Transaction> startTransaction(const QString& name, const QString& operation);
    QString scopeTraceId() const;

    // Asks the uploader to send what is queued now rather than at its next tick.
    void flush();

    const ReportingOptions& options() const { return m_options; }
    int queuedCount() const;
    int queueCapacity() const;
    quint64 droppedCount() const;
    quint64 sentBatchCount() const;
    quint64 failedBatchCount() const;
    quint64 requestCount() const;
    QString runMarkerPath() const;
    // What the previous run left when it did not end cleanly (reported once, at this start).
    std::optional<QJsonObject> previousAbnormalRun() const;
    HangWatchdog* watchdog() const { return m_watchdog.get(); }

private:
    void enqueue(QJsonObject item);
    double now() const;
    void beginRun();

    const ReportingOptions m_options;
    const ReportingTuning m_tuning;
    const Clock& m_clock;
    const std::shared_ptr<ReportQueue> m_queue;

    mutable std::mutex m_mutex;
    std::deque<Breadcrumb> m_breadcrumbs;
    QString m_scopeTraceId;
    bool m_started = false;
    bool m_closed = false;
    std::optional<QJsonObject> m_previousRun;

    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<ReportingUploader> m_uploader;
    std::unique_ptr<RunMarker> m_runMarker;
    std::unique_ptr<HangWatchdog> m_watchdog;
};

} // namespace pastframe
