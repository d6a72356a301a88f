#pragma once

#include "engine/diagnostics/ConfigurationSource.h"
#include "engine/diagnostics/DiagnosticEvent.h"
#include "engine/diagnostics/DiagnosticLogEntry.h"
#include "engine/diagnostics/DiagnosticMetric.h"
#include "engine/diagnostics/DiagnosticScope.h"
#include "engine/diagnostics/ReportingOptions.h"
#include "engine/diagnostics/ReportingTuning.h"
#include "engine/diagnostics/SamplingContext.h"
#include "engine/diagnostics/Signposter.h"
#include "engine/diagnostics/Transaction.h"

#include <QFuture>
#include <QMap>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace pastframe {

class ReportingClient;

// Data of a report or breadcrumb: string keys to values of any type. Only booleans, integers,
// doubles and sanitised strings leave the machine; arrays become their length and every other
// value the name of its type.
using DiagnosticData = QVariantMap;
using DiagnosticTags = QMap<QString, QString>;

// The diagnostics layer: what may be reported, how it is made fit to leave the machine, and the
// calls through which every part of the program reports failures, progress and timed work. All
// functions are static and safe from any thread. Nothing leaves the machine unless start() found
// a reporting address; traces still write their intervals on the "performance" logger.
class RemoteDiagnostics {
public:
    enum class Operation {
        appLaunch,
        storageOpen,
        storageLoad,
        storageSaveAudio,
        storageDeleteFrame,
        storageClearHistory,
        storageFlush,
        storageShutdown,
        storageUsage,
        storageRetention,
        captureWarmUp,
        captureFrame,
        audioStart,
        audioTranscribe,
        transcriptionModelLoad,
        transcriptionModelDownload,
        transcriptionModelDelete,
        updaterStart,
        updaterCheck,
    };
    static constexpr std::array<Operation, 19> kAllOperations = {
        Operation::appLaunch,
        Operation::storageOpen,
        Operation::storageLoad,
        Operation::storageSaveAudio,
        Operation::storageDeleteFrame,
        Operation::storageClearHistory,
        Operation::storageFlush,
        Operation::storageShutdown,
        Operation::storageUsage,
        Operation::storageRetention,
        Operation::captureWarmUp,
        Operation::captureFrame,
        Operation::audioStart,
        Operation::audioTranscribe,
        Operation::transcriptionModelLoad,
        Operation::transcriptionModelDownload,
        Operation::transcriptionModelDelete,
        Operation::updaterStart,
        Operation::updaterCheck,
    };

    enum class Level { fatal, error, warning, info, debug, none };

    // The domain of the error object of every failure report.
    static inline const QString kReportDomain = QStringLiteral("com.tovermil.Pastframe.diagnostics");
    // Names of the configuration values; each environment variable is its key's words in upper
    // case joined by "_".
    static inline const QString kAddressKey = QStringLiteral("PastframeReportingAddress");
    static inline const QString kEnvironmentKey = QStringLiteral("PastframeReportingEnvironment");
    static inline const QString kTracesSampleRateKey = QStringLiteral("PastframeTracesSampleRate");
    static inline const QString kAddressVariable = QStringLiteral("PASTFRAME_REPORTING_ADDRESS");
    static inline const QString kEnvironmentVariable = QStringLiteral("PASTFRAME_REPORTING_ENVIRONMENT");
    static inline const QString kTracesSampleRateVariable = QStringLiteral("PASTFRAME_TRACES_SAMPLE_RATE");

    // Vocabulary.
    static QString name(Operation operation);
    static QString area(Operation operation);
    static int failureCode(Operation operation);
    static int clientSeverity(Level level);

    // Sanitising: the gate every value passes before it may leave the machine.
    static QString sanitizeMessage(const QString& text);
    static QString sanitizeValue(const QString& text);
    static QString sanitizeKey(const QString& key);
    static bool isReportableKey(const QString& key);
    static QVariant stringifyValue(const QVariant& value);
    static DiagnosticData sanitizedData(const DiagnosticData& data);
    static QString reason(const std::exception& error);
    // The error as a platform error object: our typed errors give their own domain and code,
    // other exceptions their type name and 0.
    static QString errorDomain(const std::exception& error);
    static int errorCode(const std::exception& error);

    // Failure reports, breadcrumbs and structured logs; each does nothing while reporting is off.
    static void captureFailure(const std::exception& error, Operation operation,
                               const std::optional<QString>& reason = std::nullopt, const DiagnosticData& data = {},
                               const DiagnosticTags& tags = {}, Level level = Level::error);
    // The same report with its arguments in the order some callers use.
    static void recordFailure(Operation operation, Level level, const std::exception& error,
                              const std::optional<QString>& reason = std::nullopt, const DiagnosticTags& tags = {},
                              const DiagnosticData& data = {}) {
        captureFailure(error, operation, reason, data, tags, level);
    }
    static void recordBreadcrumb(Operation operation, const QString& message, const QString& outcome,
                                 Level level = Level::info, const DiagnosticData& data = {});
    // The same breadcrumb with the level second, as the capture services and the shell call it.
    static void recordBreadcrumb(Operation operation, Level level, const QString& message, const QString& outcome,
                                 const DiagnosticData& data = {}) {
        recordBreadcrumb(operation, message, outcome, level, data);
    }
    static void log(const QString& message, Level level, Operation operation, const DiagnosticData& data = {});
    static void configureErrorScope(DiagnosticScope& scope, Level level, Operation operation, const QString& reason,
                                    const QString& sourceDomain, int sourceCode, const DiagnosticTags& tags,
                                    const DiagnosticData& data);

    // Traces. Bodies receive the transaction, or nullptr while reporting is off.
    static Signposter& signposter();
    static void endTransactionInterval(SignpostInterval& interval) { signposter().endInterval(interval); }
    static void endSpanInterval(SignpostInterval& interval) { signposter().endInterval(interval); }

    template <typename Body>
    static auto traceTransaction(const QString& name, const QString& operation, Body&& body)
        -> std::invoke_result_t<Body, Transaction*>;
    // The body returns a QFuture; the transaction and the interval end when that future does,
    // also when it is cancelled or dropped.
    template <typename Body>
    static auto traceTransactionAsync(const QString& name, const QString& operation, Body&& body)
        -> std::invoke_result_t<Body, Transaction*>;
    // The body returns a list; its length is set as "frame_count" before the transaction finishes.
    template <typename Body>
    static auto traceTransactionCountingFrames(const QString& name, const QString& operation, Body&& body)
        -> std::invoke_result_t<Body>;
    template <typename Body>
    static auto traceSpan(Transaction* parent, const QString& operation, const QString& description, Body&& body)
        -> std::invoke_result_t<Body>;
    template <typename Body>
    static auto traceSpanAsync(Transaction* parent, const QString& operation, const QString& description, Body&& body)
        -> std::invoke_result_t<Body>;

    // Start-up and configuration.
    static void start();
    static void start(std::shared_ptr<const ConfigurationSource> source, const ReportingTuning& tuning = {});
    // The clean end of the run: removes the run marker and stops the client. Called when the
    // application quits; reporting stays off afterwards until start() runs again.
    static void shutdown();
    static bool isEnabled();
    static std::optional<QString> configurationValue(const QString& key, const std::optional<QString>& variable);
    static std::optional<QString> configurationValue(const ConfigurationSource& source, const QString& key,
                                                     const std::optional<QString>& variable);
    static QString releaseIdentifier();
    static QString releaseIdentifier(const ConfigurationSource& source);
    static std::optional<double> parseSampleRate(const QString& text);
    static std::optional<double> traceSampleRate();
    static void configureReporting(ReportingOptions& options, const QUrl& address, const QString& environment);

    // Outbound callbacks of the client.
    static DiagnosticEvent scrubEvent(DiagnosticEvent event);
    static std::optional<DiagnosticLogEntry> filterLogEntry(DiagnosticLogEntry entry);
    static std::optional<DiagnosticMetric> filterMetric(DiagnosticMetric metric);
    static double sampleTrace(const SamplingContext& context);

    // The running client, or nullptr while reporting is off; for the program's own start-up
    // checks and for tests.
    static std::shared_ptr<ReportingClient> client();

private:
    static std::shared_ptr<Transaction> startTransaction(const QString& name, const QString& operation);
    static void beginTraceScope();

    // Ends an interval and finishes a handle exactly once, whichever way the traced work ends.
    class TraceCompletion {
    public:
        TraceCompletion(const char* intervalName, const QString& operation)
            : m_interval(signposter().beginInterval(intervalName, operation)) {}
        TraceCompletion(const TraceCompletion&) = delete;
        TraceCompletion& operator=(const TraceCompletion&) = delete;
        ~TraceCompletion() { complete(SpanStatus::internalError); }

        std::shared_ptr<Transaction> transaction;
        std::shared_ptr<Span> span;

        void complete(SpanStatus status) {
            if (m_done)
                return;
            m_done = true;
            if (transaction)
                transaction->finish(status);
            if (span)
                span->finish(status);
            signposter().endInterval(m_interval);
        }

    private:
        SignpostInterval m_interval;
        bool m_done = false;
    };

    template <typename Result, typename Call> static Result runCompleting(TraceCompletion& completion, Call&& call);
    template <typename Value>
    static QFuture<Value> completeWhenFinished(std::shared_ptr<TraceCompletion> completion, QFuture<Value> future);
};

template <typename Result, typename Call>
Result RemoteDiagnostics::runCompleting(TraceCompletion& completion, Call&& call) {
    // An exception leaves through the completion's destructor, which finishes with internal error.
    if constexpr (std::is_void_v<Result>) {
        std::forward<Call>(call)();
        completion.complete(SpanStatus::ok);
    } else {
        Result result = std::forward<Call>(call)();
        completion.complete(SpanStatus::ok);
        return result;
    }
}

template <typename Value>
QFuture<Value> RemoteDiagnostics::completeWhenFinished(std::shared_ptr<TraceCompletion> completion,
                                                       QFuture<Value> future) {
    // A cancelled future never runs the continuation; dropping it releases the completion,
    // which then finishes the trace with internal error.
    return future.then(QtFuture::Launch::Sync, [completion](QFuture<Value> finished) -> Value {
        // Finish before passing the error on: an enclosing trace completes in the same call.
        try {
            if constexpr (std::is_void_v<Value>) {
                finished.waitForFinished();
                completion->complete(SpanStatus::ok);
            } else {
                Value result = finished.result();
                completion->complete(SpanStatus::ok);
                return result;
            }
        } catch (...) {
            completion->complete(SpanStatus::internalError);
            throw;
        }
    });
}

template <typename Body>
auto RemoteDiagnostics::traceTransaction(const QString& name, const QString& operation, Body&& body)
    -> std::invoke_result_t<Body, Transaction*> {
    using Result = std::invoke_result_t<Body, Transaction*>;
    TraceCompletion completion("transaction", operation);
    completion.transaction = startTransaction(name, operation);
    Transaction* handle = completion.transaction.get();
    return runCompleting<Result>(completion, [&]() -> Result { return std::forward<Body>(body)(handle); });
}

template <typename Body>
auto RemoteDiagnostics::traceTransactionAsync(const QString& name, const QString& operation, Body&& body)
    -> std::invoke_result_t<Body, Transaction*> {
    using Future = std::invoke_result_t<Body, Transaction*>;
    auto completion = std::make_shared<TraceCompletion>("transaction", operation);
    completion->transaction = startTransaction(name, operation);
    Future future = std::forward<Body>(body)(completion->transaction.get());
    return completeWhenFinished(std::move(completion), std::move(future));
}

template <typename Body>
auto RemoteDiagnostics::traceTransactionCountingFrames(const QString& name, const QString& operation, Body&& body)
    -> std::invoke_result_t<Body> {
    using Result = std::invoke_result_t<Body>;
    TraceCompletion completion("transaction", operation);
    completion.transaction = startTransaction(name, operation);
    Result result = std::forward<Body>(body)();
    if (completion.transaction)
        completion.transaction->setData(QStringLiteral("frame_count"), static_cast<qint64>(std::size(result)));
    completion.complete(SpanStatus::ok);
    return result;
}

template <typename Body>
auto RemoteDiagnostics::traceSpan(Transaction* parent, const QString& operation, const QString& description,
                                  Body&& body) -> std::invoke_result_t<Body> {
    using Result = std::invoke_result_t<Body>;
    TraceCompletion completion("span", operation);
    if (parent)
        completion.span = parent->startChild(operation, description);
    return runCompleting<Result>(completion, std::forward<Body>(body));
}

template <typename Body>
auto RemoteDiagnostics::traceSpanAsync(Transaction* parent, const QString& operation, const QString& description,
                                       Body&& body) -> std::invoke_result_t<Body> {
    auto completion = std::make_shared<TraceCompletion>("span", operation);
    if (parent)
        completion->span = parent->startChild(operation, description);
    auto future = std::forward<Body>(body)();
    return completeWhenFinished(std::move(completion), std::move(future));
}

} // namespace pastframe
