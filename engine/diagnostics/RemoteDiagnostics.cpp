#include "engine/diagnostics/RemoteDiagnostics.h"

#include "engine/base/AppLogger.h"
#include "engine/diagnostics/ProcessConfigurationSource.h"
#include "engine/diagnostics/ReportingClient.h"

#include <QCoreApplication>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <mutex>

namespace pastframe {

namespace {

// The one process-wide reporting state: the client while reporting is on, and where the
// configuration is read from (the sampler reads the sample rate anew at each decision).
struct ReportingState {
    std::mutex mutex;
    std::atomic<bool> enabled{false};
    std::shared_ptr<ReportingClient> client;
    std::shared_ptr<const ConfigurationSource> source = std::make_shared<ProcessConfigurationSource>();
    bool quitHooked = false;
};

ReportingState& state() {
    static ReportingState kState;
    return kState;
}

std::shared_ptr<const ConfigurationSource> activeSource() {
    std::lock_guard lock(state().mutex);
    return state().source;
}

std::optional<QString> nonEmptyInfoString(const ConfigurationSource& source, const QString& key) {
    const QVariant value = source.infoValue(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    const QString trimmed = value.toString().trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

LogSeverity logSeverity(RemoteDiagnostics::Level level) {
    switch (level) {
    case RemoteDiagnostics::Level::fatal:
        return LogSeverity::fatal;
    case RemoteDiagnostics::Level::error:
        return LogSeverity::error;
    case RemoteDiagnostics::Level::warning:
        return LogSeverity::warning;
    case RemoteDiagnostics::Level::debug:
        return LogSeverity::debug;
    case RemoteDiagnostics::Level::info:
    case RemoteDiagnostics::Level::none:
        break;
    }
    return LogSeverity::info;
}

// Only what passes this gate: the outbound filters keep "pastframe." attributes, and only on
// entries that carry the marker as the boolean true.
std::optional<QVariantMap> markedAttributes(const QVariantMap& attributes) {
    QVariantMap kept;
    for (auto entry = attributes.cbegin(); entry != attributes.cend(); ++entry)
        if (entry.key().startsWith(QLatin1StringView("pastframe.")))
            kept.insert(entry.key(), entry.value());
    const QVariant marker = kept.value(QStringLiteral("pastframe.diagnostic"));
    if (marker.typeId() != QMetaType::Bool || !marker.toBool())
        return std::nullopt;
    return kept;
}

} // namespace

// Reports -----------------------------------------------------------------------------------

std::shared_ptr<ReportingClient> RemoteDiagnostics::client() {
    ReportingState& shared = state();
    if (!shared.enabled.load(std::memory_order_acquire))
        return nullptr;
    std::lock_guard lock(shared.mutex);
    return shared.client;
}

bool RemoteDiagnostics::isEnabled() {
    return state().enabled.load(std::memory_order_acquire);
}

void RemoteDiagnostics::captureFailure(const std::exception& error, Operation operation,
                                       const std::optional<QString>& reason, const DiagnosticData& data,
                                       const DiagnosticTags& tags, Level level) {
    const auto reporting = client();
    if (!reporting)
        return;
    const int sourceCode = errorCode(error);
    const QString reasonCode = sanitizeValue(reason ? *reason : RemoteDiagnostics::reason(error));
    const QString sourceDomain = sanitizeValue(errorDomain(error));
    reporting->captureError(kReportDomain, failureCode(operation), name(operation) + QStringLiteral(" failed"),
                            [&](DiagnosticScope& scope) {
                                configureErrorScope(scope, level, operation, reasonCode, sourceDomain, sourceCode, tags,
                                                    data);
                            });
    // The breadcrumb goes on the trail after the report, so it travels with later reports.
    recordBreadcrumb(operation, QStringLiteral("Diagnostic captured"), QStringLiteral("failed"), level,
                     {{QStringLiteral("reason"), reasonCode}});
    log(QStringLiteral("Diagnostic captured"), level, operation, {{QStringLiteral("reason"), reasonCode}});
}

void RemoteDiagnostics::configureErrorScope(DiagnosticScope& scope, Level level, Operation operation,
                                            const QString& reason, const QString& sourceDomain, int sourceCode,
                                            const DiagnosticTags& tags, const DiagnosticData& data) {
    const QString operationName = name(operation);
    scope.setLevel(clientSeverity(level));
    scope.setTag(QStringLiteral("pastframe.operation"), operationName);
    scope.setTag(QStringLiteral("pastframe.reason"), reason);
    scope.setTag(QStringLiteral("pastframe.source_domain"), sourceDomain);
    scope.setTag(QStringLiteral("pastframe.source_code"), QString::number(sourceCode));
    for (auto tag = tags.cbegin(); tag != tags.cend(); ++tag) {
        const QString key = sanitizeKey(tag.key());
        if (isReportableKey(key))
            scope.setTag(QStringLiteral("pastframe.") + key, sanitizeValue(tag.value()));
    }
    DiagnosticData context = sanitizedData(data);
    context.insert(QStringLiteral("operation"), operationName);
    context.insert(QStringLiteral("reason"), reason);
    context.insert(QStringLiteral("source_error_domain"), sourceDomain);
    context.insert(QStringLiteral("source_error_code"), static_cast<qint64>(sourceCode));
    scope.setContext(QStringLiteral("pastframe"), context);
    scope.setFingerprint({QStringLiteral("pastframe"), operationName, reason});
}

void RemoteDiagnostics::recordBreadcrumb(Operation operation, const QString& message, const QString& outcome,
                                         Level level, const DiagnosticData& data) {
    const auto reporting = client();
    if (!reporting)
        return;
    Breadcrumb breadcrumb;
    breadcrumb.level = clientSeverity(level);
    breadcrumb.category = QStringLiteral("pastframe.") + area(operation);
    breadcrumb.type = QStringLiteral("default");
    breadcrumb.message = sanitizeMessage(message);
    breadcrumb.data = sanitizedData(data);
    breadcrumb.data.insert(QStringLiteral("operation"), name(operation));
    breadcrumb.data.insert(QStringLiteral("outcome"), sanitizeMessage(outcome));
    reporting->addBreadcrumb(std::move(breadcrumb));
}

void RemoteDiagnostics::log(const QString& message, Level level, Operation operation, const DiagnosticData& data) {
    const auto reporting = client();
    if (!reporting)
        return;
    QVariantMap attributes;
    const DiagnosticData sanitized = sanitizedData(data);
    for (auto entry = sanitized.cbegin(); entry != sanitized.cend(); ++entry)
        attributes.insert(QStringLiteral("pastframe.") + entry.key(), entry.value());
    attributes.insert(QStringLiteral("pastframe.diagnostic"), true);
    attributes.insert(QStringLiteral("pastframe.operation"), name(operation));
    reporting->log(logSeverity(level), sanitizeMessage(message), attributes);
}

// Traces ------------------------------------------------------------------------------------

Signposter& RemoteDiagnostics::signposter() {
    static Signposter kSignposter;
    return kSignposter;
}

std::shared_ptr<Transaction> RemoteDiagnostics::startTransaction(const QString& name, const QString& operation) {
    const auto reporting = client();
    return reporting ? reporting->startTransaction(name, operation) : nullptr;
}

// Start-up and configuration -----------------------------------------------------------------

void RemoteDiagnostics::start() {
    start(std::make_shared<ProcessConfigurationSource>());
}

void RemoteDiagnostics::start(std::shared_ptr<const ConfigurationSource> source, const ReportingTuning& tuning) {
    ReportingState& shared = state();
    {
        std::lock_guard lock(shared.mutex);
        if (shared.client)
            return; // started once per run
        shared.source = source;
    }

    const auto address = configurationValue(*source, kAddressKey, kAddressVariable);
    if (!address) {
        qCInfo(AppLogger::appLifecycle, "Crash reporting disabled: no reporting address is configured");
        return;
    }
    const QUrl url(address->trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"https" && scheme != u"http")) {
        // Never the address itself in a log line: it may carry the reporting token.
        qCWarning(AppLogger::appLifecycle,
                  "Crash reporting disabled: the configured reporting address is not an http or https address");
        return;
    }
    const QString environment =
        configurationValue(*source, kEnvironmentKey, kEnvironmentVariable).value_or(QStringLiteral("production"));

    ReportingOptions options;
    configureReporting(options, url, environment);
    auto reporting = std::make_shared<ReportingClient>(std::move(options), tuning);
    reporting->start();
    {
        std::lock_guard lock(shared.mutex);
        shared.client = reporting;
        shared.enabled.store(true, std::memory_order_release);
        if (!shared.quitHooked && QCoreApplication::instance()) {
            shared.quitHooked = true;
            QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, QCoreApplication::instance(),
                             [] { RemoteDiagnostics::shutdown(); });
        }
    }
    qCInfo(AppLogger::appLifecycle, "Crash reporting started for environment %s", qUtf8Printable(environment));
}

void RemoteDiagnostics::shutdown() {
    ReportingState& shared = state();
    std::shared_ptr<ReportingClient> reporting;
    {
        std::lock_guard lock(shared.mutex);
        shared.enabled.store(false, std::memory_order_release);
        reporting = std::move(shared.client);
        shared.client.reset();
        shared.source = std::make_shared<ProcessConfigurationSource>();
    }
    if (reporting)
        reporting->close();
}

void RemoteDiagnostics::configureReporting(ReportingOptions& options, const QUrl& address, const QString& environment) {
    const auto source = activeSource();
    options.address = address;
    options.environment = environment.isEmpty() ? QStringLiteral("production") : environment;
    options.release = releaseIdentifier(*source);
    options.distribution = nonEmptyInfoString(*source, QStringLiteral("CFBundleVersion"));
    options.sendDefaultPersonalInformation = false;
    options.enableAutoSessionTracking = true;
    options.enableAppHangTracking = true;
    options.enableMetrics = true;
    options.enableLogs = true;
    options.maxBreadcrumbs = 50;
    options.beforeSend = [](DiagnosticEvent event) -> std::optional<DiagnosticEvent> {
        return scrubEvent(std::move(event));
    };
    options.beforeSendLog = [](DiagnosticLogEntry entry) { return filterLogEntry(std::move(entry)); };
    options.beforeSendMetric = [](DiagnosticMetric metric) { return filterMetric(std::move(metric)); };
    if (const auto rate = traceSampleRate())
        options.tracesSampleRate = rate;
    options.tracesSampler = [](const SamplingContext& context) { return sampleTrace(context); };
}

std::optional<QString> RemoteDiagnostics::configurationValue(const QString& key,
                                                             const std::optional<QString>& variable) {
    return configurationValue(*activeSource(), key, variable);
}

std::optional<QString> RemoteDiagnostics::configurationValue(const ConfigurationSource& source, const QString& key,
                                                             const std::optional<QString>& variable) {
    if (variable) {
        const auto value = source.environmentValue(*variable);
        if (value && !value->trimmed().isEmpty())
            return value; // as the environment holds it
    }
    return nonEmptyInfoString(source, key);
}

QString RemoteDiagnostics::releaseIdentifier() {
    return releaseIdentifier(*activeSource());
}

QString RemoteDiagnostics::releaseIdentifier(const ConfigurationSource& source) {
    const QString identifier = nonEmptyInfoString(source, QStringLiteral("CFBundleIdentifier"))
                                   .value_or(QStringLiteral("com.tovermil.Pastframe"));
    const QString version =
        nonEmptyInfoString(source, QStringLiteral("CFBundleShortVersionString")).value_or(QStringLiteral("0"));
    QString release = identifier + u'@' + version;
    if (const auto build = nonEmptyInfoString(source, QStringLiteral("CFBundleVersion")))
        release += u'+' + *build;
    return release;
}

std::optional<double> RemoteDiagnostics::parseSampleRate(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    if (bytes.isEmpty() || text.size() != bytes.size())
        return std::nullopt;
    const char* begin = bytes.constData();
    const char* end = begin + bytes.size();
    if (*begin == '+') // from_chars takes no plus sign; a decimal number may have one
        ++begin;
    double value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || stop != end || begin == end)
        return std::nullopt;
    // A rate that is not a number would make every sampling decision undefined.
    if (std::isnan(value))
        return std::nullopt;
    if (value <= 0)
        return 0.0;
    return std::min(value, 1.0);
}

std::optional<double> RemoteDiagnostics::traceSampleRate() {
    const auto text = configurationValue(kTracesSampleRateKey, kTracesSampleRateVariable);
    return text ? parseSampleRate(*text) : std::nullopt;
}

// Outbound callbacks --------------------------------------------------------------------------

DiagnosticEvent RemoteDiagnostics::scrubEvent(DiagnosticEvent event) {
    event.user.reset();
    event.serverName.reset();
    return event;
}

std::optional<DiagnosticLogEntry> RemoteDiagnostics::filterLogEntry(DiagnosticLogEntry entry) {
    auto kept = markedAttributes(entry.attributes);
    if (!kept)
        return std::nullopt;
    entry.attributes = std::move(*kept);
    return entry;
}

std::optional<DiagnosticMetric> RemoteDiagnostics::filterMetric(DiagnosticMetric metric) {
    auto kept = markedAttributes(metric.attributes);
    if (!kept)
        return std::nullopt;
    metric.attributes = std::move(*kept);
    return metric;
}

double RemoteDiagnostics::sampleTrace(const SamplingContext& context) {
    if (!context.operation.startsWith(QLatin1StringView("ostrel.")))
        return 0;
    return traceSampleRate().value_or(0.1);
}

} // namespace pastframe
