#include "engine/OstrelCaptureError.h"
#include "engine/diagnostics/CancellationError.h"
#include "engine/diagnostics/NetworkRequestError.h"
#include "engine/diagnostics/RemoteDiagnostics.h"

#include <QDateTime>
#include <gtest/gtest.h>
#include <set>
#include <stdexcept>

using namespace pastframe;
using Operation = RemoteDiagnostics::Operation;
using Level = RemoteDiagnostics::Level;

// A structure a caller might pass as a data value; only its type's name may be reported.
struct DiagnosticsTestRecord {
    int secret = 42;
};

namespace {

class EmptyDomainError : public Error {
public:
    QString domain() const override { return {}; }
    int code() const override { return 7; }
    QString description() const override { return QStringLiteral("no domain"); }
};

QString repeated(const QString& piece, int count) {
    QString text;
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

} // namespace

TEST(DiagnosticsOperation, NamesAreasAndReportCodes) {
    struct Case {
        Operation operation;
        const char* name;
        const char* area;
        int code;
    };
    const Case cases[] = {
        {Operation::appLaunch, "app.launch", "app", 1000},
        {Operation::storageOpen, "storage.open", "storage", 2000},
        {Operation::storageLoad, "storage.load", "storage", 2001},
        {Operation::storageSaveAudio, "storage.save_audio", "storage", 2002},
        {Operation::storageDeleteFrame, "storage.delete_frame", "storage", 2003},
        {Operation::storageClearHistory, "storage.clear_history", "storage", 2004},
        {Operation::storageFlush, "storage.flush", "storage", 2005},
        {Operation::storageShutdown, "storage.shutdown", "storage", 2006},
        {Operation::storageUsage, "storage.usage", "storage", 2007},
        {Operation::storageRetention, "storage.retention", "storage", 2008},
        {Operation::captureWarmUp, "capture.warm_up", "capture", 3000},
        {Operation::captureFrame, "capture.frame", "capture", 3001},
        {Operation::audioStart, "audio.start", "audio", 3100},
        {Operation::audioTranscribe, "audio.transcribe", "audio", 3101},
        {Operation::transcriptionModelLoad, "transcription.model_load", "transcription", 3200},
        {Operation::transcriptionModelDownload, "transcription.model_download", "transcription", 3201},
        {Operation::transcriptionModelDelete, "transcription.model_delete", "transcription", 3202},
        {Operation::updaterStart, "updater.start", "updater", 5000},
        {Operation::updaterCheck, "updater.check", "updater", 5001},
    };
    ASSERT_EQ(std::size(cases), RemoteDiagnostics::kAllOperations.size());
    std::set<int> codes;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RemoteDiagnostics::kAllOperations[i], c.operation) << "cases are listed in declaration order";
        EXPECT_EQ(RemoteDiagnostics::name(c.operation), QString::fromUtf8(c.name));
        EXPECT_EQ(RemoteDiagnostics::area(c.operation), QString::fromUtf8(c.area));
        EXPECT_EQ(RemoteDiagnostics::failureCode(c.operation), c.code);
        EXPECT_TRUE(codes.insert(c.code).second) << "report codes are unique";
    }
}

TEST(DiagnosticsOperation, ClientSeverityIsTheReverseScale) {
    const std::pair<Level, int> cases[] = {{Level::fatal, 5}, {Level::error, 4}, {Level::warning, 3},
                                           {Level::info, 2},  {Level::debug, 1}, {Level::none, 0}};
    for (const auto& [level, severity] : cases)
        EXPECT_EQ(RemoteDiagnostics::clientSeverity(level), severity);
}

TEST(DiagnosticsSanitizing, Messages) {
    const QString combiningE = QStringLiteral("e\u0301"); // one character, two code units
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"); // one character
    const std::pair<QString, QString> cases[] = {
        {"", "unknown"},
        {" \t\n\r ", "unknown"},
        {"  two\nlines\r\nhere  ", "two lines  here"},
        {"\u00A0padded\u2003", "padded"},
        {repeated("a", 200), repeated("a", 120)},
        {repeated(combiningE, 130), repeated(combiningE, 120)},
        {repeated(family, 121), repeated(family, 120)},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input.left(20).toStdString());
        EXPECT_EQ(RemoteDiagnostics::sanitizeMessage(input), expected);
    }
}

TEST(DiagnosticsSanitizing, TagValues) {
    const std::pair<QString, QString> cases[] = {
        {"", "unknown"},
        {"   ", "unknown"},
        {"?!/ ,;", "unknown"},
        {"NSCocoaErrorDomain", "nscocoaerrordomain"},
        {"disk full", "disk_full"},
        {"Pastframe.SQLiteError", "pastframe.sqliteerror"},
        {"..--__Edge__--..", "edge"},
        {repeated("w", 70), repeated("w", 64)},
        {"Größe ٣", "größe_٣"},
        {QStringLiteral("Cafe\u0301 \U0001F600"), QStringLiteral("cafe\u0301")},
        // The cut to 120 characters comes before the trimming of separators.
        {repeated("-", 118) + "abcdef", "ab"},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input.left(20).toStdString());
        EXPECT_EQ(RemoteDiagnostics::sanitizeValue(input), expected);
    }
}

TEST(DiagnosticsSanitizing, Keys) {
    const std::pair<QString, QString> cases[] = {
        {"", "value"},
        {"-.-.", "value"},
        {"frame count", "frame_count"},
        {"FrameCount", "FrameCount"},
        {"Größe", "Größe"},
        {" padded ", "padded"},
        {repeated("k", 80), repeated("k", 64)},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input.toStdString());
        EXPECT_EQ(RemoteDiagnostics::sanitizeKey(input), expected);
    }
}

TEST(DiagnosticsSanitizing, ReportableKeys) {
    for (const char* key : {"window_title", "keyCode", "hotKeyRef", "display_name", "url", "app_name", "AppName",
                            "browser_address", "user_email", "history_size", "image_bytes", "license", "file_path",
                            "search_query", "screenshot", "ocr_text", "transcript", "WINDOW"})
        EXPECT_FALSE(RemoteDiagnostics::isReportableKey(QString::fromUtf8(key))) << key;
    for (const char* key : {"frame_count", "source", "duration_seconds", "reason", "system_audio", "microphone",
                            "pixel_width", "linked_frame", "provider", "limit", "result_count"})
        EXPECT_TRUE(RemoteDiagnostics::isReportableKey(QString::fromUtf8(key))) << key;
}

TEST(DiagnosticsSanitizing, ValuesKeepOnlyReportableTypes) {
    struct Case {
        const char* label;
        QVariant input;
        QVariant expected;
    };
    const Case cases[] = {
        {"bool", QVariant(true), QVariant(true)},
        {"int", QVariant(3), QVariant(qint64(3))},
        {"negative int64", QVariant(qint64(-9)), QVariant(qint64(-9))},
        {"unsigned", QVariant(7u), QVariant(qint64(7))},
        {"double", QVariant(2.25), QVariant(2.25)},
        {"float", QVariant(1.5f), QVariant(1.5)},
        {"string", QVariant(QStringLiteral("  first\nsecond  ")), QVariant(QStringLiteral("first second"))},
        {"long string", QVariant(repeated("x", 200)), QVariant(repeated("x", 120))},
        {"empty string", QVariant(QString()), QVariant(QStringLiteral("unknown"))},
        {"int array", QVariant::fromValue(QList<int>{1, 2, 3}), QVariant(qint64(3))},
        {"double array", QVariant::fromValue(QList<double>{1.0, 2.0}), QVariant(qint64(2))},
        {"bool array", QVariant::fromValue(QList<bool>{true}), QVariant(qint64(1))},
        {"empty string array", QVariant(QStringList()), QVariant(qint64(0))},
        {"string array", QVariant(QStringList{"secret one", "secret two"}), QVariant(qint64(2))},
        {"variant list of ints", QVariant(QVariantList{1, 2}), QVariant(qint64(2))},
        {"mixed list", QVariant(QVariantList{1, "x"}), QVariant(QStringLiteral("QVariantList"))},
        {"date", QVariant(QDateTime::fromSecsSinceEpoch(1'700'000'000)), QVariant(QStringLiteral("QDateTime"))},
        {"structure", QVariant::fromValue(DiagnosticsTestRecord{}), QVariant(QStringLiteral("DiagnosticsTestRecord"))},
        {"map", QVariant(QVariantMap{{"text", "private"}}), QVariant(QStringLiteral("QVariantMap"))},
        {"bytes", QVariant(QByteArray("private")), QVariant(QStringLiteral("QByteArray"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QVariant result = RemoteDiagnostics::stringifyValue(c.input);
        EXPECT_EQ(result.metaType(), c.expected.metaType());
        EXPECT_EQ(result, c.expected) << result.toString().toStdString();
    }
}

TEST(DiagnosticsSanitizing, DataDropsPrivateKeysAndNormalisesTheRest) {
    const DiagnosticData data{
        {"window_title", "Inbox - private"},
        {"app name", "Secret App"},
        {"frame count", 12},
        {"", true},
        {"microphone", false},
        {"browser_url", "https://example.org/private"},
    };
    const DiagnosticData sanitized = RemoteDiagnostics::sanitizedData(data);
    EXPECT_EQ(sanitized, (DiagnosticData{{"frame_count", qint64(12)}, {"value", true}, {"microphone", false}}));
}

TEST(DiagnosticsSanitizing, ReasonCodes) {
    struct Case {
        const char* label;
        std::function<QString()> reason;
        QString expected;
    };
    const Case cases[] = {
        {"cancellation", [] { return RemoteDiagnostics::reason(CancellationError()); }, "cancelled"},
        {"network cancellation is a network error",
         [] { return RemoteDiagnostics::reason(NetworkRequestError(QNetworkReply::OperationCanceledError)); },
         "url_error_5"},
        {"connection refused",
         [] { return RemoteDiagnostics::reason(NetworkRequestError(QNetworkReply::ConnectionRefusedError)); },
         "url_error_1"},
        {"typed error",
         [] { return RemoteDiagnostics::reason(OstrelCaptureError(OstrelCaptureError::Code::emptyDisplayImage)); },
         "pastframe.ostrelcaptureerror"},
        {"standard exception", [] { return RemoteDiagnostics::reason(std::runtime_error("at /home/me/x")); },
         "std__runtime_error"},
        {"empty domain", [] { return RemoteDiagnostics::reason(EmptyDomainError()); }, "unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QString reason = c.reason();
        EXPECT_EQ(reason, c.expected);
        EXPECT_EQ(RemoteDiagnostics::sanitizeValue(reason), reason) << "a second pass changes nothing";
    }
    // The source error's own message never becomes part of what is reported.
    EXPECT_EQ(RemoteDiagnostics::errorDomain(std::runtime_error("/home/me/secret")), "std::runtime_error");
    EXPECT_EQ(RemoteDiagnostics::errorCode(OstrelCaptureError(OstrelCaptureError::Code::noShareableDisplay)), 1);
}

TEST(DiagnosticsScope, FailureScopeCarriesTagsContextAndFingerprint) {
    DiagnosticScope scope;
    RemoteDiagnostics::configureErrorScope(
        scope, Level::error, Operation::audioStart, "pastframe.sqliteerror", "pastframe.sqliteerror", 14,
        {{"Window Title", "Mail"}, {"Source", "System Audio"}, {"reason", "overridden"}},
        {{"window_title", "Mail"}, {"microphone", true}, {"operation", "bogus"}, {"source_error_code", "bogus"}});
    EXPECT_EQ(scope.level, 4);
    EXPECT_EQ(scope.tags, (QMap<QString, QString>{{"pastframe.operation", "audio.start"},
                                                  {"pastframe.reason", "overridden"},
                                                  {"pastframe.source_domain", "pastframe.sqliteerror"},
                                                  {"pastframe.source_code", "14"},
                                                  {"pastframe.Source", "system_audio"}}));
    EXPECT_EQ(scope.contexts.value("pastframe"), (QVariantMap{{"microphone", true},
                                                              {"operation", "audio.start"},
                                                              {"reason", "pastframe.sqliteerror"},
                                                              {"source_error_domain", "pastframe.sqliteerror"},
                                                              {"source_error_code", qint64(14)}}));
    EXPECT_EQ(scope.fingerprint, (QStringList{"pastframe", "audio.start", "pastframe.sqliteerror"}));

    // Grouping depends on operation and reason only, never on the source error's message or code.
    DiagnosticScope other;
    RemoteDiagnostics::configureErrorScope(other, Level::warning, Operation::audioStart, "pastframe.sqliteerror",
                                           "another", 99, {}, {});
    EXPECT_EQ(other.fingerprint, scope.fingerprint);
    EXPECT_EQ(other.level, 3);
}
