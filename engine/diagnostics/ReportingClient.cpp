#include "engine/diagnostics/ReportingClient.h"

#include "engine/base/AppInfo.h"
#include "engine/base/AppLogger.h"
#include "engine/base/Clock.h"
#include "engine/diagnostics/HangWatchdog.h"
#include "engine/diagnostics/RemoteDiagnostics.h"
#include "engine/diagnostics/ReportQueue.h"
#include "engine/diagnostics/ReportingUploader.h"
#include "engine/diagnostics/RunMarker.h"
#include "engine/diagnostics/Transaction.h"

#include <QCoreApplication>
#include <QDir>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <chrono>

namespace pastframe {

namespace {

QString defaultDataFolder() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(base).filePath(AppInfo::bundleIdentifier() + QStringLiteral("/Diagnostics"));
}

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Values of a raw client call pass the same gate as the program's own: reportable types only.
QVariantMap stringifiedValues(const QVariantMap& attributes) {
    QVariantMap result;
    for (auto entry = attributes.cbegin(); entry != attributes.cend(); ++entry)
        result.insert(entry.key(), RemoteDiagnostics::stringifyValue(entry.value()));
    return result;
}

} // namespace

ReportingClient::ReportingClient(ReportingOptions options, ReportingTuning tuning)
    : m_options(std::move(options)), m_tuning(std::move(tuning)),
      m_clock(m_tuning.clock ? *m_tuning.clock : static_cast<const Clock&>(SystemClock::shared())),
      m_queue(std::make_shared<ReportQueue>(m_tuning.queueCapacity)) {}

ReportingClient::~ReportingClient() {
    close();
}

double ReportingClient::now() const {
    return secondsSince1970(m_clock.now());
}

void ReportingClient::start() {
    {
        std::lock_guard lock(m_mutex);
        if (m_started)
            return;
        m_started = true;
    }

    ReportingUploader::Settings settings;
    settings.endpoint = m_options.address.adjusted(QUrl::RemoveUserInfo);
    const QString token = m_options.address.userInfo(QUrl::FullyEncoded);
    if (!token.isEmpty())
        settings.authorization = QByteArrayLiteral("Bearer ") + token.toUtf8();
    settings.envelope = {{QStringLiteral("release"), m_options.release},
                         {QStringLiteral("environment"), m_options.environment}};
    if (m_options.distribution)
        settings.envelope.insert(QStringLiteral("dist"), *m_options.distribution);
    settings.batchSize = std::max(1, m_tuning.batchSize);
    settings.flushIntervalMs = std::max(1, m_tuning.flushIntervalMs);
    settings.transferTimeoutMs = std::max(1, m_tuning.transferTimeoutMs);

    m_uploader = std::make_unique<ReportingUploader>(m_queue, std::move(settings), m_clock);
    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("pastframe-diagnostics"));
    m_uploader->moveToThread(m_thread.get());
    m_thread->start(QThread::LowPriority);
    ReportingUploader* uploader = m_uploader.get();
    QMetaObject::invokeMethod(
        uploader, [uploader] { uploader->initialize(); }, Qt::QueuedConnection);

    if (m_options.enableAutoSessionTracking)
        beginRun();

    if (m_options.enableAppHangTracking && QCoreApplication::instance()) {
        auto monotonic = m_tuning.monotonicSeconds ? m_tuning.monotonicSeconds : std::function<double()>(steadySeconds);
        m_watchdog =
            std::make_unique<HangWatchdog>(QCoreApplication::instance(), m_tuning.hangThresholdSeconds,
                                           std::move(monotonic), [this](double seconds) { captureHang(seconds); });
        if (m_tuning.runWatchdogThread)
            m_watchdog->start(m_tuning.watchdogIntervalMs);
    }
}

void ReportingClient::beginRun() {
    const QString folder = m_tuning.dataFolder.isEmpty() ? defaultDataFolder() : m_tuning.dataFolder;
    m_runMarker = std::make_unique<RunMarker>(folder);
    const QString runId = makeDiagnosticIdentifier(32);
    const double startedAt = now();
    const auto previous = m_runMarker->begin({{QStringLiteral("run_id"), runId},
                                              {QStringLiteral("release"), m_options.release},
                                              {QStringLiteral("started_at"), startedAt}});
    enqueue({{QStringLiteral("type"), QStringLiteral("session")},
             {QStringLiteral("status"), QStringLiteral("started")},
             {QStringLiteral("run_id"), runId},
             {QStringLiteral("started_at"), startedAt}});
    if (previous) {
        // The marker is a file on disk: take only its known fields, passed through the gate.
        QJsonObject abnormal{{QStringLiteral("type"), QStringLiteral("session")},
                             {QStringLiteral("status"), QStringLiteral("abnormal")},
                             {QStringLiteral("run_id"),
                              RemoteDiagnostics::sanitizeValue(previous->value(QStringLiteral("run_id")).toString())},
                             {QStringLiteral("release"), RemoteDiagnostics::sanitizeMessage(
                                                             previous->value(QStringLiteral("release")).toString())},
                             {QStringLiteral("started_at"), previous->value(QStringLiteral("started_at")).toDouble()}};
        enqueue(abnormal);
        std::lock_guard lock(m_mutex);
        m_previousRun = previous;
    }
}

void ReportingClient::close() {
    {
        std::lock_guard lock(m_mutex);
        if (!m_started || m_closed)
            return;
        m_closed = true;
    }
    if (m_watchdog)
        m_watchdog->stop();
    if (m_runMarker)
        m_runMarker->end();
    if (m_thread && m_thread->isRunning()) {
        ReportingUploader* uploader = m_uploader.get();
        const int timeoutMs = m_tuning.exitFlushTimeoutMs;
        QMetaObject::invokeMethod(
            uploader, [uploader, timeoutMs] { uploader->shutDown(timeoutMs); }, Qt::BlockingQueuedConnection);
        m_thread->quit();
        m_thread->wait();
    }
}

bool ReportingClient::isStarted() const {
    std::lock_guard lock(m_mutex);
    return m_started && !m_closed;
}

void ReportingClient::enqueue(QJsonObject item) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_started || m_closed)
            return;
    }
    m_queue->push(std::move(item));
    if (m_queue->size() >= std::max(1, m_tuning.batchSize))
        flush();
}

void ReportingClient::flush() {
    std::lock_guard lock(m_mutex);
    if (!m_uploader || m_closed)
        return;
    ReportingUploader* uploader = m_uploader.get();
    QMetaObject::invokeMethod(
        uploader, [uploader] { uploader->sendPending(); }, Qt::QueuedConnection);
}

QString ReportingClient::captureError(const QString& domain, int code, const QString& description,
                                      const std::function<void(DiagnosticScope&)>& configureScope) {
    DiagnosticScope scope;
    if (configureScope)
        configureScope(scope);

    DiagnosticEvent event;
    event.eventId = makeDiagnosticIdentifier(32);
    event.timestamp = now();
    event.level = scope.level;
    event.errorDomain = domain;
    event.errorCode = code;
    event.errorDescription = description;
    event.tags = scope.tags;
    event.contexts = scope.contexts;
    event.fingerprint = scope.fingerprint;
    {
        std::lock_guard lock(m_mutex);
        event.breadcrumbs = QList<Breadcrumb>(m_breadcrumbs.begin(), m_breadcrumbs.end());
        event.traceId = m_scopeTraceId;
    }
    std::optional<DiagnosticEvent> outgoing = std::move(event);
    if (m_options.beforeSend)
        outgoing = m_options.beforeSend(std::move(*outgoing));
    if (!outgoing)
        return {};
    enqueue(outgoing->toJson());
    return outgoing->eventId;
}

void ReportingClient::captureHang(double unansweredSeconds) {
    captureError(RemoteDiagnostics::kReportDomain, 0, QStringLiteral("app.hang"), [&](DiagnosticScope& scope) {
        scope.setLevel(RemoteDiagnostics::clientSeverity(RemoteDiagnostics::Level::error));
        scope.setTag(QStringLiteral("pastframe.mechanism"), QStringLiteral("app_hang"));
        scope.setContext(QStringLiteral("pastframe"),
                         {{QStringLiteral("unanswered_seconds"), unansweredSeconds},
                          {QStringLiteral("threshold_seconds"), m_tuning.hangThresholdSeconds}});
        scope.setFingerprint({QStringLiteral("pastframe"), QStringLiteral("app.hang")});
    });
}

void ReportingClient::addBreadcrumb(Breadcrumb breadcrumb) {
    breadcrumb.timestamp = now();
    std::lock_guard lock(m_mutex);
    if (!m_started || m_closed)
        return;
    m_breadcrumbs.push_back(std::move(breadcrumb));
    while (static_cast<int>(m_breadcrumbs.size()) > std::max(0, m_options.maxBreadcrumbs))
        m_breadcrumbs.pop_front();
}

QList<Breadcrumb> ReportingClient::breadcrumbs() const {
    std::lock_guard lock(m_mutex);
    return QList<Breadcrumb>(m_breadcrumbs.begin(), m_breadcrumbs.end());
}

void ReportingClient::log(LogSeverity severity, const QString& message, const QVariantMap& attributes) {
    if (!m_options.enableLogs)
        return;
    DiagnosticLogEntry entry;
    entry.severity = severity;
    entry.message = RemoteDiagnostics::sanitizeMessage(message);
    entry.attributes = stringifiedValues(attributes);
    entry.timestamp = now();
    entry.traceId = scopeTraceId();
    std::optional<DiagnosticLogEntry> outgoing = std::move(entry);
    if (m_options.beforeSendLog)
        outgoing = m_options.beforeSendLog(std::move(*outgoing));
    if (outgoing)
        enqueue(outgoing->toJson());
}

void ReportingClient::captureMetric(const QString& name, double value, const QVariantMap& attributes) {
    if (!m_options.enableMetrics)
        return;
    DiagnosticMetric metric;
    metric.name = RemoteDiagnostics::sanitizeValue(name);
    metric.value = value;
    metric.attributes = stringifiedValues(attributes);
    metric.timestamp = now();
    std::optional<DiagnosticMetric> outgoing = std::move(metric);
    if (m_options.beforeSendMetric)
        outgoing = m_options.beforeSendMetric(std::move(*outgoing));
    if (outgoing)
        enqueue(outgoing->toJson());
}

std::shared_ptr<Transaction> ReportingClient::startTransaction(const QString& name, const QString& operation) {
    const SamplingContext context{name, operation};
    double rate = m_options.tracesSampler ? m_options.tracesSampler(context) : m_options.tracesSampleRate.value_or(0);
    rate = std::clamp(rate, 0.0, 1.0);
    const bool sampled = rate > 0 && QRandomGenerator::global()->generateDouble() < rate;

    std::weak_ptr<ReportingClient> weakSelf = weak_from_this();
    auto transaction =
        std::make_shared<Transaction>(name, operation, sampled, m_clock, [weakSelf](const Transaction& finished) {
            auto self = weakSelf.lock();
            if (!self)
                return;
            {
                std::lock_guard lock(self->m_mutex);
                if (self->m_scopeTraceId == finished.traceId())
                    self->m_scopeTraceId.clear();
            }
            if (finished.isSampled())
                self->enqueue(finished.toJson());
        });
    std::lock_guard lock(m_mutex);
    m_scopeTraceId = transaction->traceId();
    return transaction;
}

QString ReportingClient::scopeTraceId() const {
    std::lock_guard lock(m_mutex);
    return m_scopeTraceId;
}

int ReportingClient::queuedCount() const {
    return m_queue->size();
}
int ReportingClient::queueCapacity() const {
    return m_queue->capacity();
}
quint64 ReportingClient::droppedCount() const {
    return m_queue->droppedCount();
}
quint64 ReportingClient::sentBatchCount() const {
    return m_uploader ? m_uploader->sentBatchCount() : 0;
}
quint64 ReportingClient::failedBatchCount() const {
    return m_uploader ? m_uploader->failedBatchCount() : 0;
}
quint64 ReportingClient::requestCount() const {
    return m_uploader ? m_uploader->requestCount() : 0;
}

QString ReportingClient::runMarkerPath() const {
    return m_runMarker ? m_runMarker->filePath() : QString();
}

std::optional<QJsonObject> ReportingClient::previousAbnormalRun() const {
    std::lock_guard lock(m_mutex);
    return m_previousRun;
}

} // namespace pastframe
