#include "DiagnosticsTestSupport.h"

#include "engine/base/AppInfo.h"
#include "engine/diagnostics/ProcessConfigurationSource.h"
#include "engine/diagnostics/RemoteDiagnostics.h"

#include <gtest/gtest.h>

using namespace pastframe;
using pastframe::testing::FakeConfigurationSource;

namespace {

const QString kKey = QStringLiteral("PastframeReportingAddress");
const QString kVariable = QStringLiteral("PASTFRAME_REPORTING_ADDRESS");

} // namespace

TEST(DiagnosticsConfiguration, EnvironmentComesBeforeBuildConfiguration) {
    struct Case {
        const char* label;
        std::optional<QString> environment;
        QVariant info;
        bool passVariable;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"both set: environment wins", QString("https://env.example/1"), QString("https://build.example/1"), true,
         QString("https://env.example/1")},
        {"environment kept untrimmed", QString(" https://env.example/1\n"), QVariant(), true,
         QString(" https://env.example/1\n")},
        {"blank environment falls through", QString(" \n"), QString("https://build.example/1"), true,
         QString("https://build.example/1")},
        {"empty environment falls through", QString(""), QVariant(), true, std::nullopt},
        {"build value trimmed", std::nullopt, QString("  https://build.example/1 \n"), true,
         QString("https://build.example/1")},
        {"blank build value", std::nullopt, QString("   "), true, std::nullopt},
        {"number in build configuration counts as missing", std::nullopt, QVariant(42), true, std::nullopt},
        {"nothing anywhere", std::nullopt, QVariant(), true, std::nullopt},
        {"no variable name: environment not read", QString("https://env.example/1"), QString("https://b.example"),
         false, QString("https://b.example")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FakeConfigurationSource source;
        if (c.environment)
            source.environment.insert(kVariable, *c.environment);
        if (c.info.isValid())
            source.info.insert(kKey, c.info);
        const auto variable = c.passVariable ? std::optional<QString>(kVariable) : std::nullopt;
        EXPECT_EQ(RemoteDiagnostics::configurationValue(source, kKey, variable), c.expected);
    }
}

TEST(DiagnosticsConfiguration, EnvironmentVariablesAreTheKeysWordsInUpperCase) {
    EXPECT_EQ(RemoteDiagnostics::kAddressVariable, "PASTFRAME_REPORTING_ADDRESS");
    EXPECT_EQ(RemoteDiagnostics::kEnvironmentVariable, "PASTFRAME_REPORTING_ENVIRONMENT");
    EXPECT_EQ(RemoteDiagnostics::kTracesSampleRateVariable, "PASTFRAME_TRACES_SAMPLE_RATE");
    // The build configuration serves the three keys (empty in a build without reporting).
    ProcessConfigurationSource process;
    for (const QString& key : {RemoteDiagnostics::kAddressKey, RemoteDiagnostics::kEnvironmentKey,
                               RemoteDiagnostics::kTracesSampleRateKey}) {
        const QVariant value = process.infoValue(key);
        EXPECT_TRUE(!value.isValid() || value.typeId() == QMetaType::QString) << key.toStdString();
    }
}

TEST(DiagnosticsConfiguration, ReleaseIdentifier) {
    struct Case {
        const char* label;
        QVariantMap info;
        QString expected;
    };
    const Case cases[] = {
        {"full",
         {{"CFBundleIdentifier", "com.tovermil.Pastframe"},
          {"CFBundleShortVersionString", "1.4"},
          {"CFBundleVersion", "212"}},
         "com.tovermil.Pastframe@1.4+212"},
        {"no build number",
         {{"CFBundleIdentifier", "org.example.Other"}, {"CFBundleShortVersionString", "2.0"}},
         "org.example.Other@2.0"},
        {"no version",
         {{"CFBundleIdentifier", "com.tovermil.Pastframe"}, {"CFBundleVersion", "7"}},
         "com.tovermil.Pastframe@0+7"},
        {"nothing", {}, "com.tovermil.Pastframe@0"},
        {"blank build number",
         {{"CFBundleShortVersionString", "1.0"}, {"CFBundleVersion", "  "}},
         "com.tovermil.Pastframe@1.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FakeConfigurationSource source;
        for (auto entry = c.info.cbegin(); entry != c.info.cend(); ++entry)
            source.info.insert(entry.key(), entry.value());
        EXPECT_EQ(RemoteDiagnostics::releaseIdentifier(source), c.expected);
    }
    // The program's own build: identifier and version from the build configuration.
    EXPECT_TRUE(RemoteDiagnostics::releaseIdentifier().startsWith(AppInfo::bundleIdentifier() + "@"));
}

TEST(DiagnosticsConfiguration, SampleRateParsing) {
    const std::pair<QString, std::optional<double>> cases[] = {
        {"0.25", 0.25},
        {"1", 1.0},
        {"2", 1.0},
        {"-1", 0.0},
        {"0", 0.0},
        {"+0.5", 0.5},
        {"1e-1", 0.1},
        {".5", 0.5},
        {"inf", 1.0},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {" 0.5", std::nullopt},
        {"0.5 ", std::nullopt},
        {"0,5", std::nullopt},
        {"nan", std::nullopt},
        {"0.5x", std::nullopt},
        {"٠.٥", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(RemoteDiagnostics::parseSampleRate(text), expected);
    }
}

class DiagnosticsSampling : public ::testing::Test {
protected:
    void TearDown() override { RemoteDiagnostics::shutdown(); }

    // Makes `source` the active configuration without an address, so reporting stays off.
    static void use(const FakeConfigurationSource& source) {
        RemoteDiagnostics::start(std::make_shared<FakeConfigurationSource>(source));
        ASSERT_FALSE(RemoteDiagnostics::isEnabled());
    }
};

TEST_F(DiagnosticsSampling, OnlyTheProgramsOwnTransactionsAreSampled) {
    struct Case {
        const char* label;
        std::optional<QString> environment;
        QVariant info;
        double ostrelRate;
    };
    const Case cases[] = {
        {"quarter", QString("0.25"), QVariant(), 0.25},
        {"above one", QString("2"), QVariant(), 1.0},
        {"below zero", QString("-1"), QVariant(), 0.0},
        {"not a number", QString("often"), QVariant(), 0.1},
        {"environment with blanks is rejected", QString(" 0.5 "), QVariant(), 0.1},
        {"build value is trimmed first", std::nullopt, QString(" 0.5 "), 0.5},
        {"numeric build value counts as missing", std::nullopt, QVariant(0.5), 0.1},
        {"missing", std::nullopt, QVariant(), 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FakeConfigurationSource source;
        if (c.environment)
            source.environment.insert(RemoteDiagnostics::kTracesSampleRateVariable, *c.environment);
        if (c.info.isValid())
            source.info.insert(RemoteDiagnostics::kTracesSampleRateKey, c.info);
        use(source);
        EXPECT_DOUBLE_EQ(RemoteDiagnostics::sampleTrace({"capture frame", "ostrel.capture"}), c.ostrelRate);
        EXPECT_DOUBLE_EQ(RemoteDiagnostics::sampleTrace({"open storage", "ostrel.storage.open"}), c.ostrelRate);
        EXPECT_EQ(RemoteDiagnostics::sampleTrace({"other", "http.client"}), 0.0);
        EXPECT_EQ(RemoteDiagnostics::sampleTrace({"other", "ostrel"}), 0.0);
        RemoteDiagnostics::shutdown();
    }
}

TEST_F(DiagnosticsSampling, ClientOptionsFollowTheConfiguration) {
    FakeConfigurationSource source;
    source.info = {{"CFBundleShortVersionString", "1.4"}, {"CFBundleVersion", "212"}};
    source.environment.insert(RemoteDiagnostics::kTracesSampleRateVariable, "0.5");
    use(source);
    ReportingOptions options;
    RemoteDiagnostics::configureReporting(options, QUrl("https://reports.example/ingest"), "staging");
    EXPECT_EQ(options.address, QUrl("https://reports.example/ingest"));
    EXPECT_EQ(options.environment, "staging");
    EXPECT_EQ(options.release, "com.tovermil.Pastframe@1.4+212");
    EXPECT_EQ(options.distribution, std::optional<QString>("212"));
    EXPECT_FALSE(options.sendDefaultPersonalInformation);
    EXPECT_TRUE(options.enableAutoSessionTracking);
    EXPECT_TRUE(options.enableAppHangTracking);
    EXPECT_TRUE(options.enableLogs);
    EXPECT_TRUE(options.enableMetrics);
    EXPECT_EQ(options.maxBreadcrumbs, 50);
    EXPECT_EQ(options.tracesSampleRate, std::optional<double>(0.5));
    ASSERT_TRUE(options.tracesSampler && options.beforeSend && options.beforeSendLog && options.beforeSendMetric);
    EXPECT_EQ(options.tracesSampler({"x", "ui.load"}), 0.0);

    FakeConfigurationSource bare;
    use(bare);
    ReportingOptions plain;
    RemoteDiagnostics::configureReporting(plain, QUrl("https://reports.example/ingest"), "");
    EXPECT_EQ(plain.environment, "production");
    EXPECT_EQ(plain.distribution, std::nullopt);
    EXPECT_EQ(plain.tracesSampleRate, std::nullopt) << "set only when the configuration yields a value";
}

TEST(DiagnosticsFilters, LogEntriesLeaveOnlyMarkedAndWithOwnAttributes) {
    struct Case {
        const char* label;
        QVariantMap attributes;
        std::optional<QVariantMap> expected;
    };
    const Case cases[] = {
        {"marked, one foreign attribute",
         {{"pastframe.diagnostic", true}, {"pastframe.operation", "storage.open"}, {"user.home", "/home/me"}},
         QVariantMap{{"pastframe.diagnostic", true}, {"pastframe.operation", "storage.open"}}},
        {"no marker", {{"pastframe.operation", "storage.open"}}, std::nullopt},
        {"marker false", {{"pastframe.diagnostic", false}}, std::nullopt},
        {"marker as text", {{"pastframe.diagnostic", "true"}}, std::nullopt},
        {"marker as number", {{"pastframe.diagnostic", 1}}, std::nullopt},
        {"marker outside the prefix", {{"diagnostic", true}}, std::nullopt},
        {"no attributes", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DiagnosticLogEntry entry;
        entry.message = "m";
        entry.attributes = c.attributes;
        const auto filtered = RemoteDiagnostics::filterLogEntry(entry);
        EXPECT_EQ(filtered.has_value(), c.expected.has_value());
        if (filtered && c.expected) {
            EXPECT_EQ(filtered->attributes, *c.expected);
        }

        DiagnosticMetric metric;
        metric.name = "m";
        metric.attributes = c.attributes;
        const auto filteredMetric = RemoteDiagnostics::filterMetric(metric);
        EXPECT_EQ(filteredMetric.has_value(), c.expected.has_value());
        if (filteredMetric && c.expected) {
            EXPECT_EQ(filteredMetric->attributes, *c.expected);
        }
    }
}

TEST(DiagnosticsFilters, ScrubClearsUserAndHostAndKeepsTheEvent) {
    DiagnosticEvent event;
    event.eventId = "abc";
    event.user = "me";
    event.serverName = "my-laptop";
    event.fingerprint = {"pastframe", "storage.open", "x"};
    const DiagnosticEvent scrubbed = RemoteDiagnostics::scrubEvent(event);
    EXPECT_EQ(scrubbed.user, std::nullopt);
    EXPECT_EQ(scrubbed.serverName, std::nullopt);
    EXPECT_EQ(scrubbed.eventId, "abc");
    EXPECT_EQ(scrubbed.fingerprint, event.fingerprint);
    EXPECT_FALSE(scrubbed.toJson().contains("user"));
    EXPECT_FALSE(scrubbed.toJson().contains("server_name"));
}
