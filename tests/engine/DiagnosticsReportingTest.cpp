#include "DiagnosticsTestSupport.h"
#include "tests/support/LogCapture.h"

#include "engine/OstrelCaptureError.h"
#include "engine/diagnostics/HangWatchdog.h"
#include "engine/diagnostics/RemoteDiagnostics.h"
#include "engine/diagnostics/ReportingClient.h"
#include "tests/support/TemporaryFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPromise>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace pastframe;
using namespace pastframe::testing;
using Operation = RemoteDiagnostics::Operation;
using Level = RemoteDiagnostics::Level;

namespace {

constexpr int kWaitMs = 10000;
const QString kToken = QStringLiteral("s3cr3t-t0ken");

class SampleError : public Error {
public:
    explicit SampleError(QString message = QStringLiteral("disk I/O error at /home/me/index.db"))
        : m_message(std::move(message)) {}
    QString domain() const override { return QStringLiteral("Pastframe.SQLiteError"); }
    int code() const override { return 10; }
    QString description() const override { return m_message; }

private:
    QString m_message;
};

int osThreadCount() {
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

int objectsOfType(const char* className) {
    int count = 0;
    const auto children = QCoreApplication::instance()->findChildren<QObject*>();
    for (const QObject* child : children)
        if (child->inherits(className))
            ++count;
    return count;
}

// Runs every kind of call the engine makes into the diagnostics layer.
void exerciseEveryOperation() {
    RemoteDiagnostics::recordBreadcrumb(Operation::captureFrame, "Screen capture started", "started");
    RemoteDiagnostics::captureFailure(SampleError(), Operation::storageOpen,
                                      QStringLiteral("persistent_store_unavailable"));
    RemoteDiagnostics::recordFailure(Operation::audioTranscribe, Level::error, SampleError());
    RemoteDiagnostics::log("Diagnostic captured", Level::error, Operation::storageLoad, {{"reason", "x"}});
    RemoteDiagnostics::traceTransaction("capture frame", "ostrel.capture", [](Transaction* transaction) {
        RemoteDiagnostics::traceSpan(transaction, "ostrel.capture.screen", "screen", [] {});
        return 0;
    });
    RemoteDiagnostics::traceTransactionCountingFrames("load frames", "ostrel.storage.load",
                                                      [] { return std::vector<int>(3); });
    if (auto client = RemoteDiagnostics::client())
        client->flush();
}

QStringList allMessages(const LogCapture& logs) {
    QStringList messages;
    for (const auto& line : logs.lines())
        messages.append(line.message);
    return messages;
}

int modeBits(const QString& path) {
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 0777) : -1;
}

QJsonObject onlyItem(const QList<QJsonObject>& items) {
    return items.size() == 1 ? items.first() : QJsonObject();
}

} // namespace

// Reporting off ------------------------------------------------------------------------------

TEST(DiagnosticsReportingOff, SendsNothingAndStartsNoThreadOrTimer) {
    TemporaryFolder data;
    DiagnosticsTestServer server;
    auto source = std::make_shared<FakeConfigurationSource>();
    source->environment.insert(RemoteDiagnostics::kAddressVariable, "  \n"); // blank counts as missing
    ReportingTuning tuning;
    tuning.dataFolder = data.filePath("Diagnostics");

    const int threadsBefore = osThreadCount();
    const int qthreadsBefore = objectsOfType("QThread");
    const int timersBefore = objectsOfType("QTimer");
    LogCapture logs;

    RemoteDiagnostics::start(source, tuning);
    EXPECT_FALSE(RemoteDiagnostics::isEnabled());
    EXPECT_EQ(RemoteDiagnostics::client(), nullptr);

    int bodyRuns = 0;
    Transaction* received = reinterpret_cast<Transaction*>(0x1);
    RemoteDiagnostics::traceTransaction("open storage", "ostrel.storage.open", [&](Transaction* transaction) {
        ++bodyRuns;
        received = transaction;
    });
    exerciseEveryOperation();
    QCoreApplication::processEvents();

    EXPECT_EQ(bodyRuns, 1);
    EXPECT_EQ(received, nullptr);
    EXPECT_EQ(osThreadCount(), threadsBefore);
    EXPECT_EQ(objectsOfType("QThread"), qthreadsBefore);
    EXPECT_EQ(objectsOfType("QTimer"), timersBefore);
    EXPECT_FALSE(QDir(tuning.dataFolder).exists()) << "no run marker is written";
    EXPECT_EQ(server.connectionCount(), 0);
    EXPECT_TRUE(logs.messages("com.tovermil.Pastframe.app-lifecycle")
                    .contains("Crash reporting disabled: no reporting address is configured"));

    // The local intervals still run, begun and ended around each traced body.
    const QStringList performance = logs.messages("com.tovermil.Pastframe.performance");
    EXPECT_EQ(performance.filter(QRegularExpression("^begin transaction #\\d+ ostrel.storage.open$")).size(), 1);
    EXPECT_EQ(performance.filter(QRegularExpression("^end transaction #\\d+ ostrel.storage.open [0-9.]+ ms$")).size(),
              1);
    EXPECT_EQ(performance.filter(QRegularExpression("^begin span #\\d+ ostrel.capture.screen$")).size(), 1);
    EXPECT_EQ(performance.filter(QRegularExpression("^end span #\\d+ ostrel.capture.screen [0-9.]+ ms$")).size(), 1);
    RemoteDiagnostics::shutdown();
}

TEST(DiagnosticsReportingOff, AnAddressThatIsNotHttpKeepsReportingOffWithoutLoggingIt) {
    for (const char* address : {"ftp://token@reports.example/x", "not an address", "https://"}) {
        auto source = std::make_shared<FakeConfigurationSource>();
        source->info.insert(RemoteDiagnostics::kAddressKey, QString::fromUtf8(address));
        LogCapture logs;
        RemoteDiagnostics::start(source);
        EXPECT_FALSE(RemoteDiagnostics::isEnabled()) << address;
        for (const QString& line : allMessages(logs))
            EXPECT_FALSE(line.contains(QString::fromUtf8(address))) << line.toStdString();
        RemoteDiagnostics::shutdown();
    }
}

// Reporting on -------------------------------------------------------------------------------

class DiagnosticsReportingOn : public ::testing::Test {
protected:
    void start(DiagnosticsTestServer& server, ReportingTuning tuning = {}, const QString& sampleRate = "1") {
        auto source = std::make_shared<FakeConfigurationSource>();
        source->environment.insert(RemoteDiagnostics::kAddressVariable,
                                   QStringLiteral("http://%1@127.0.0.1:%2/ingest").arg(kToken).arg(server.port()));
        source->environment.insert(RemoteDiagnostics::kEnvironmentVariable, "test");
        source->environment.insert(RemoteDiagnostics::kTracesSampleRateVariable, sampleRate);
        source->info = {{"CFBundleShortVersionString", "1.4"}, {"CFBundleVersion", "212"}};
        tuning.dataFolder = m_data.filePath("Diagnostics");
        if (tuning.flushIntervalMs == ReportingTuning().flushIntervalMs)
            tuning.flushIntervalMs = 20;
        tuning.runWatchdogThread = false;
        RemoteDiagnostics::start(source, tuning);
        ASSERT_TRUE(RemoteDiagnostics::isEnabled());
    }

    void TearDown() override { RemoteDiagnostics::shutdown(); }

    static bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, kWaitMs); }

    // A marked log entry sent last: once it arrived, everything queued before it has too.
    static void sendSentinel(DiagnosticsTestServer& server, const QString& name) {
        RemoteDiagnostics::client()->log(LogSeverity::info, name, {{"pastframe.diagnostic", true}});
        RemoteDiagnostics::client()->flush();
        ASSERT_TRUE(waitFor([&] {
            for (const QJsonObject& log : server.items("log"))
                if (log.value("message").toString() == name)
                    return true;
            return false;
        }));
    }

    TemporaryFolder m_data;
};

TEST_F(DiagnosticsReportingOn, FailureReportArrivesWithTagsFingerprintAndBreadcrumbs) {
    DiagnosticsTestServer server;
    LogCapture logs;
    start(server);

    RemoteDiagnostics::recordBreadcrumb(Operation::storageOpen, "Opening the local history", "started", Level::info,
                                        {{"window_title", "Inbox"}, {"attempt", 1}, {"operation", "bogus"}});
    RemoteDiagnostics::recordBreadcrumb(Operation::captureFrame, Level::warning, QString(150, u'm'), "blocked");
    RemoteDiagnostics::captureFailure(SampleError(), Operation::storageOpen, std::nullopt,
                                      {{"window_title", "Inbox"}, {"microphone", true}});
    RemoteDiagnostics::captureFailure(SampleError("another message"), Operation::storageOpen);
    RemoteDiagnostics::client()->flush();
    ASSERT_TRUE(waitFor([&] { return server.items("event").size() == 2; }));

    const QJsonObject first = server.items("event").at(0);
    const QJsonObject error = first.value("error").toObject();
    EXPECT_EQ(error.value("domain").toString(), "com.tovermil.Pastframe.diagnostics");
    EXPECT_EQ(error.value("code").toInt(), 2000);
    EXPECT_EQ(error.value("description").toString(), "storage.open failed");
    EXPECT_EQ(first.value("level").toInt(), 4);
    EXPECT_EQ(first.value("tags").toObject(), (QJsonObject{{"pastframe.operation", "storage.open"},
                                                           {"pastframe.reason", "pastframe.sqliteerror"},
                                                           {"pastframe.source_domain", "pastframe.sqliteerror"},
                                                           {"pastframe.source_code", "10"}}));
    EXPECT_EQ(first.value("contexts").toObject().value("pastframe").toObject(),
              (QJsonObject{{"microphone", true},
                           {"operation", "storage.open"},
                           {"reason", "pastframe.sqliteerror"},
                           {"source_error_domain", "pastframe.sqliteerror"},
                           {"source_error_code", 10}}));
    const QJsonArray fingerprint{"pastframe", "storage.open", "pastframe.sqliteerror"};
    EXPECT_EQ(first.value("fingerprint").toArray(), fingerprint);
    EXPECT_FALSE(first.contains("user"));
    EXPECT_FALSE(first.contains("server_name"));

    // The trail so far travels with the first report.
    const QJsonArray trail = first.value("breadcrumbs").toArray();
    ASSERT_EQ(trail.size(), 2);
    const QJsonObject opening = trail.at(0).toObject();
    EXPECT_EQ(opening.value("category").toString(), "pastframe.storage");
    EXPECT_EQ(opening.value("type").toString(), "default");
    EXPECT_EQ(opening.value("level").toInt(), 2);
    EXPECT_EQ(opening.value("message").toString(), "Opening the local history");
    EXPECT_EQ(opening.value("data").toObject(),
              (QJsonObject{{"attempt", 1}, {"operation", "storage.open"}, {"outcome", "started"}}));
    EXPECT_EQ(trail.at(1).toObject().value("message").toString(), QString(120, u'm'));
    EXPECT_EQ(trail.at(1).toObject().value("category").toString(), "pastframe.capture");
    EXPECT_EQ(trail.at(1).toObject().value("level").toInt(), 3);

    // The breadcrumb a report adds comes after it, so it travels with the next report.
    const QJsonObject second = server.items("event").at(1);
    EXPECT_EQ(second.value("fingerprint").toArray(), fingerprint) << "grouped by operation and reason";
    const QJsonObject captured = second.value("breadcrumbs").toArray().last().toObject();
    EXPECT_EQ(captured.value("message").toString(), "Diagnostic captured");
    EXPECT_EQ(captured.value("level").toInt(), 4);
    EXPECT_EQ(captured.value("data").toObject(),
              (QJsonObject{{"reason", "pastframe.sqliteerror"}, {"operation", "storage.open"}, {"outcome", "failed"}}));

    const QList<QJsonObject> reportLogs = server.items("log");
    ASSERT_GE(reportLogs.size(), 1);
    EXPECT_EQ(reportLogs.first().value("message").toString(), "Diagnostic captured");
    EXPECT_EQ(reportLogs.first().value("level").toString(), "error");
    EXPECT_EQ(reportLogs.first().value("attributes").toObject(),
              (QJsonObject{{"pastframe.reason", "pastframe.sqliteerror"},
                           {"pastframe.diagnostic", true},
                           {"pastframe.operation", "storage.open"}}));

    // The envelope names the release; the token goes in a header, never into the body or a log line.
    const auto& request = server.requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/ingest");
    EXPECT_EQ(request.headers.value("authorization"), "Bearer " + kToken.toUtf8());
    const QJsonObject envelope = QJsonDocument::fromJson(request.body).object();
    EXPECT_EQ(envelope.value("release").toString(), "com.tovermil.Pastframe@1.4+212");
    EXPECT_EQ(envelope.value("dist").toString(), "212");
    EXPECT_EQ(envelope.value("environment").toString(), "test");
    for (const auto& each : server.requests()) {
        EXPECT_FALSE(each.body.contains(kToken.toUtf8()));
        EXPECT_FALSE(each.body.contains("/home/me")) << "the source error's message is never reported";
        EXPECT_FALSE(each.body.contains("Inbox"));
    }
    for (const QString& line : allMessages(logs)) {
        EXPECT_FALSE(line.contains(kToken)) << line.toStdString();
        EXPECT_FALSE(line.contains("127.0.0.1")) << line.toStdString();
    }
    EXPECT_TRUE(
        logs.messages("com.tovermil.Pastframe.app-lifecycle").contains("Crash reporting started for environment test"));
}

TEST_F(DiagnosticsReportingOn, LogEntriesWithoutTheMarkerOrForeignAttributesDoNotLeave) {
    DiagnosticsTestServer server;
    start(server);
    auto client = RemoteDiagnostics::client();
    client->log(LogSeverity::info, "unmarked", {{"pastframe.operation", "storage.open"}});
    client->log(LogSeverity::info, "marked as text", {{"pastframe.diagnostic", "true"}});
    client->log(LogSeverity::warning, "mixed",
                {{"pastframe.diagnostic", true}, {"pastframe.operation", "storage.open"}, {"user.home", "/home/me"}});
    client->captureMetric("memory", 12, {{"pastframe.operation", "x"}});
    client->captureMetric("frames", 3, {{"pastframe.diagnostic", true}, {"host", "my-laptop"}});
    RemoteDiagnostics::log("at level none", Level::none, Operation::storageUsage, {{"file_path", "/home/me/x"}});
    sendSentinel(server, "sentinel");

    QStringList messages;
    for (const QJsonObject& log : server.items("log"))
        messages.append(log.value("message").toString());
    EXPECT_EQ(messages, (QStringList{"mixed", "at level none", "sentinel"}));
    const QJsonObject mixed = server.items("log").at(0);
    EXPECT_EQ(mixed.value("level").toString(), "warning");
    EXPECT_EQ(mixed.value("attributes").toObject(),
              (QJsonObject{{"pastframe.diagnostic", true}, {"pastframe.operation", "storage.open"}}));
    const QJsonObject none = server.items("log").at(1);
    EXPECT_EQ(none.value("level").toString(), "info");
    EXPECT_EQ(none.value("attributes").toObject(),
              (QJsonObject{{"pastframe.diagnostic", true}, {"pastframe.operation", "storage.usage"}}));

    const QJsonObject metric = onlyItem(server.items("metric"));
    EXPECT_EQ(metric.value("name").toString(), "frames");
    EXPECT_EQ(metric.value("attributes").toObject(), (QJsonObject{{"pastframe.diagnostic", true}}));
}

TEST_F(DiagnosticsReportingOn, AServerThatNeverAnswersBlocksNobodyAndTheQueueStaysBounded) {
    DiagnosticsTestServer server(/*answers=*/false);
    ReportingTuning tuning;
    tuning.queueCapacity = 8;
    tuning.batchSize = 4;
    tuning.transferTimeoutMs = 120000;
    tuning.exitFlushTimeoutMs = 200;
    start(server, tuning);
    auto client = RemoteDiagnostics::client();
    ASSERT_TRUE(waitFor([&] { return server.requests().size() == 1; })) << "the start-up batch is in flight";

    for (int i = 0; i < 500; ++i)
        RemoteDiagnostics::captureFailure(SampleError(), Operation::captureFrame);

    EXPECT_LE(client->queuedCount(), 8);
    EXPECT_GE(client->droppedCount(), quint64(1000 - 8)) << "each failure queues a report and a log entry";
    EXPECT_EQ(client->breadcrumbs().size(), 50) << "the trail keeps the newest 50";
    // Shutting down does not wait for the service either. Its last step runs on the uploader's
    // thread after every send the full queue asked for, so the count below is final.
    RemoteDiagnostics::shutdown();
    EXPECT_FALSE(RemoteDiagnostics::isEnabled());
    EXPECT_EQ(client->requestCount(), quint64(1)) << "one request at a time";
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(DiagnosticsReportingOn, ReportsMadeWhileShuttingDownStillLeave) {
    DiagnosticsTestServer server;
    ReportingTuning tuning;
    tuning.batchSize = 100;
    tuning.flushIntervalMs = 60000; // nothing leaves before the clean exit
    tuning.exitFlushTimeoutMs = 300;
    start(server, tuning);
    RemoteDiagnostics::captureFailure(SampleError(), Operation::storageShutdown);
    EXPECT_EQ(server.requests().size(), 0);
    RemoteDiagnostics::shutdown();
    // The server answers only once this thread runs its loop again; the request was sent before.
    ASSERT_TRUE(waitFor([&] { return server.items("event").size() == 1; }));
    EXPECT_EQ(server.items("event").first().value("error").toObject().value("code").toInt(), 2006);
}

TEST_F(DiagnosticsReportingOn, CallsFromManyThreadsLoseNothingUnaccounted) {
    DiagnosticsTestServer server;
    ReportingTuning tuning;
    tuning.queueCapacity = 64;
    tuning.batchSize = 16;
    start(server, tuning);
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < kRounds; ++i) {
                RemoteDiagnostics::recordBreadcrumb(Operation::audioTranscribe, "chunk", "started");
                RemoteDiagnostics::traceTransaction("audio chunk", "ostrel.audio.chunk", [](Transaction* t) {
                    RemoteDiagnostics::traceSpan(t, "ostrel.audio.persist", "persist", [] {});
                    RemoteDiagnostics::captureFailure(SampleError(), Operation::audioTranscribe);
                });
            }
        });
    for (auto& thread : threads)
        thread.join();
    sendSentinel(server, "sentinel");

    auto client = RemoteDiagnostics::client();
    EXPECT_EQ(client->breadcrumbs().size(), 50);
    EXPECT_EQ(client->failedBatchCount(), 0u);
    // Each round queues a report, a log entry and a transaction; plus the start-up item and the sentinel.
    const quint64 queued = 1 + kThreads * kRounds * 3 + 1;
    EXPECT_EQ(quint64(server.items().size()) + client->droppedCount() + quint64(client->queuedCount()), queued);
}

TEST_F(DiagnosticsReportingOn, DroppedItemsAreCountedInTheNextEnvelope) {
    DiagnosticsTestServer server;
    ReportingTuning tuning;
    tuning.queueCapacity = 3;
    tuning.batchSize = 100; // nothing leaves before the flush below
    tuning.flushIntervalMs = 60000;
    start(server, tuning);
    auto client = RemoteDiagnostics::client();
    for (int i = 0; i < 10; ++i)
        client->log(LogSeverity::info, QString::number(i), {{"pastframe.diagnostic", true}});
    client->flush();
    ASSERT_TRUE(waitFor([&] { return server.requests().size() == 1; }));
    const QJsonObject envelope = QJsonDocument::fromJson(server.requests().first().body).object();
    QStringList kept;
    for (const auto& item : envelope.value("items").toArray())
        kept.append(item.toObject().value("message").toString());
    EXPECT_EQ(kept, (QStringList{"7", "8", "9"})) << "the oldest items go first";
    EXPECT_EQ(envelope.value("dropped_items").toInt(), 8) << "the start-up item and seven log entries";
}

TEST_F(DiagnosticsReportingOn, TransactionsCarryStatusDataAndSpans) {
    DiagnosticsTestServer server;
    start(server);

    const int result = RemoteDiagnostics::traceTransaction("capture frame", "ostrel.capture", [](Transaction* t) {
        EXPECT_NE(t, nullptr);
        RemoteDiagnostics::traceSpan(t, "ostrel.capture.screen", "screen", [] {});
        t->setData("pixel_width", 1920);
        t->setData("window_title", "Inbox");
        // A report made inside the transaction is linked to it.
        RemoteDiagnostics::captureFailure(SampleError(), Operation::captureFrame);
        return 7;
    });
    EXPECT_EQ(result, 7);
    EXPECT_THROW(RemoteDiagnostics::traceTransaction("audio chunk", "ostrel.audio.chunk",
                                                     [](Transaction* t) {
                                                         RemoteDiagnostics::traceSpan(t, "ostrel.audio.transcribe",
                                                                                      "transcribe",
                                                                                      [] { throw SampleError(); });
                                                     }),
                 SampleError);
    const auto frames = RemoteDiagnostics::traceTransactionCountingFrames("load frames", "ostrel.storage.load",
                                                                          [] { return std::vector<int>(5000); });
    EXPECT_EQ(frames.size(), 5000u);
    EXPECT_THROW(RemoteDiagnostics::traceTransactionCountingFrames(
                     "load frames", "ostrel.storage.load",
                     []() -> std::vector<int> { throw std::runtime_error("store closed"); }),
                 std::runtime_error);
    RemoteDiagnostics::traceTransaction("foreign", "ui.load", [](Transaction*) {});
    sendSentinel(server, "sentinel");

    const QList<QJsonObject> transactions = server.items("transaction");
    ASSERT_EQ(transactions.size(), 4) << "the foreign operation is never sampled";
    const QJsonObject capture = transactions.at(0);
    EXPECT_EQ(capture.value("name").toString(), "capture frame");
    EXPECT_EQ(capture.value("op").toString(), "ostrel.capture");
    EXPECT_EQ(capture.value("status").toInt(), 1);
    EXPECT_EQ(capture.value("data").toObject(), (QJsonObject{{"pixel_width", 1920}}));
    ASSERT_EQ(capture.value("spans").toArray().size(), 1);
    const QJsonObject span = capture.value("spans").toArray().at(0).toObject();
    EXPECT_EQ(span.value("op").toString(), "ostrel.capture.screen");
    EXPECT_EQ(span.value("description").toString(), "screen");
    EXPECT_EQ(span.value("status").toInt(), 1);
    EXPECT_EQ(span.value("parent_span_id"), capture.value("span_id"));
    EXPECT_EQ(onlyItem(server.items("event")).value("trace_id"), capture.value("trace_id"));

    const QJsonObject failed = transactions.at(1);
    EXPECT_EQ(failed.value("status").toInt(), 10);
    EXPECT_EQ(failed.value("spans").toArray().at(0).toObject().value("status").toInt(), 10);

    EXPECT_EQ(transactions.at(2).value("data").toObject(), (QJsonObject{{"frame_count", 5000}}));
    EXPECT_EQ(transactions.at(2).value("status").toInt(), 1);
    EXPECT_EQ(transactions.at(3).value("data").toObject(), QJsonObject()) << "no frame_count after a failure";
    EXPECT_EQ(transactions.at(3).value("status").toInt(), 10);
    EXPECT_TRUE(RemoteDiagnostics::client()->scopeTraceId().isEmpty()) << "the scope is released";
}

TEST_F(DiagnosticsReportingOn, UnsampledTransactionsCostNoTraffic) {
    DiagnosticsTestServer server;
    start(server, {}, "0");
    RemoteDiagnostics::traceTransaction("capture frame", "ostrel.capture",
                                        [](Transaction* t) { EXPECT_NE(t, nullptr); });
    sendSentinel(server, "sentinel");
    EXPECT_TRUE(server.items("transaction").isEmpty());
}

TEST_F(DiagnosticsReportingOn, AsynchronousTransactionsEndWithTheirFuture) {
    DiagnosticsTestServer server;
    start(server);
    LogCapture logs;

    QPromise<int> succeeding;
    QFuture<int> first = RemoteDiagnostics::traceTransactionAsync(
        "transcription model download", "ostrel.network.transcription_model_download", [&](Transaction* t) {
            t->setData("provider", "local");
            succeeding.start();
            return succeeding.future();
        });
    EXPECT_FALSE(first.isFinished());
    succeeding.addResult(42);
    succeeding.finish();
    EXPECT_EQ(first.result(), 42);

    QPromise<void> failing;
    QFuture<void> second = RemoteDiagnostics::traceTransactionAsync("search ids", "ostrel.search", [&](Transaction* t) {
        return RemoteDiagnostics::traceSpanAsync(t, "ostrel.search.query", "query", [&] {
            failing.start();
            return failing.future();
        });
    });
    failing.setException(std::make_exception_ptr(SampleError()));
    failing.finish();
    EXPECT_THROW(second.waitForFinished(), SampleError);

    {
        QPromise<int> abandoned;
        QFuture<int> third =
            RemoteDiagnostics::traceTransactionAsync("search audio", "ostrel.search", [&](Transaction*) {
                abandoned.start();
                return abandoned.future();
            });
        third.cancel();
        abandoned.future().cancel();
        abandoned.finish();
    }
    sendSentinel(server, "sentinel");

    const QList<QJsonObject> transactions = server.items("transaction");
    ASSERT_EQ(transactions.size(), 3);
    EXPECT_EQ(transactions.at(0).value("status").toInt(), 1);
    EXPECT_EQ(transactions.at(0).value("data").toObject(), (QJsonObject{{"provider", "local"}}));
    EXPECT_EQ(transactions.at(1).value("status").toInt(), 10);
    EXPECT_EQ(transactions.at(1).value("spans").toArray().at(0).toObject().value("status").toInt(), 10);
    EXPECT_EQ(transactions.at(2).value("status").toInt(), 10) << "a cancelled body ends as an error";

    const QStringList performance = logs.messages("com.tovermil.Pastframe.performance");
    EXPECT_EQ(performance.filter("begin transaction").size(), 3);
    EXPECT_EQ(performance.filter("end transaction").size(), 3) << "every interval is ended";
    EXPECT_EQ(performance.filter("ended twice").size(), 0);
}

TEST_F(DiagnosticsReportingOn, AnUncleanPreviousRunIsReportedOnce) {
    const QString folder = m_data.filePath("Diagnostics");
    ASSERT_TRUE(QDir().mkpath(folder));
    {
        QFile marker(QDir(folder).filePath("run-in-progress.json"));
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
        marker.write(R"({"run_id":"crashedrun","release":"com.tovermil.Pastframe@1.3","started_at":1700000000})");
    }

    DiagnosticsTestServer server;
    start(server);
    const QString markerPath = RemoteDiagnostics::client()->runMarkerPath();
    EXPECT_TRUE(QFile::exists(markerPath));
    EXPECT_EQ(modeBits(markerPath), 0600);
    EXPECT_EQ(modeBits(folder), 0700);
    sendSentinel(server, "first run");
    QList<QJsonObject> sessions = server.items("session");
    ASSERT_EQ(sessions.size(), 2);
    EXPECT_EQ(sessions.at(0).value("status").toString(), "started");
    EXPECT_EQ(sessions.at(1).value("status").toString(), "abnormal");
    EXPECT_EQ(sessions.at(1).value("run_id").toString(), "crashedrun");
    EXPECT_EQ(sessions.at(1).value("release").toString(), "com.tovermil.Pastframe@1.3");

    RemoteDiagnostics::shutdown(); // a clean exit
    EXPECT_FALSE(QFile::exists(markerPath));

    DiagnosticsTestServer nextServer;
    start(nextServer);
    sendSentinel(nextServer, "second run");
    sessions = nextServer.items("session");
    ASSERT_EQ(sessions.size(), 1);
    EXPECT_EQ(sessions.at(0).value("status").toString(), "started");
}

TEST_F(DiagnosticsReportingOn, AGuiThreadThatStopsAnsweringIsReported) {
    DiagnosticsTestServer server;
    ReportingTuning tuning;
    double now = 100;
    tuning.monotonicSeconds = [&now] { return now; };
    tuning.hangThresholdSeconds = 5;
    start(server, tuning);
    HangWatchdog* watchdog = RemoteDiagnostics::client()->watchdog();
    ASSERT_NE(watchdog, nullptr);
    EXPECT_FALSE(watchdog->isRunning());

    watchdog->check(); // posts a call to the GUI thread, which does not run it yet
    now += 4.9;
    watchdog->check();
    EXPECT_EQ(watchdog->reportedHangs(), 0);
    now += 0.2;
    watchdog->check();
    watchdog->check();
    EXPECT_EQ(watchdog->reportedHangs(), 1) << "one report per hang";

    QCoreApplication::processEvents(); // the GUI thread answers
    watchdog->check();
    now += 3;
    watchdog->check();
    EXPECT_EQ(watchdog->reportedHangs(), 1);

    sendSentinel(server, "sentinel");
    const QJsonObject hang = onlyItem(server.items("event"));
    EXPECT_EQ(hang.value("error").toObject().value("description").toString(), "app.hang");
    EXPECT_EQ(hang.value("tags").toObject().value("pastframe.mechanism").toString(), "app_hang");
    EXPECT_NEAR(hang.value("contexts").toObject().value("pastframe").toObject().value("unanswered_seconds").toDouble(),
                5.1, 1e-9);
    EXPECT_EQ(hang.value("fingerprint").toArray(), (QJsonArray{"pastframe", "app.hang"}));
}

TEST(DiagnosticsWatchdog, MonitorThreadStartsAndStops) {
    int hangs = 0;
    HangWatchdog watchdog(
        QCoreApplication::instance(), 5, [] { return 0.0; }, [&](double) { ++hangs; });
    watchdog.start(10);
    EXPECT_TRUE(watchdog.isRunning());
    watchdog.stop();
    EXPECT_FALSE(watchdog.isRunning());
    QCoreApplication::processEvents();
    EXPECT_EQ(hangs, 0);
}
