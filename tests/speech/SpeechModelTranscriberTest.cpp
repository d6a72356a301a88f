#include "FakeSpeechEngine.h"
#include "SpeechTestSupport.h"
#include "tests/engine/DiagnosticsTestSupport.h"
#include "tests/support/LogCapture.h"

#include "speech/SpeechModelTranscriber.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>

using namespace pastframe;
using namespace pastframe::testing;

namespace {

const QString kBaseEn = QStringLiteral("openai_whisper-base.en");
const QString kBase = QStringLiteral("openai_whisper-base");
const QString kSmall = QStringLiteral("openai_whisper-small");

AudioChunkPayload chunkOf(std::vector<float> pcm, AudioSource source = AudioSource::microphone) {
    AudioChunkPayload chunk;
    chunk.source = source;
    chunk.duration = double(pcm.size()) / kAudioSampleRate;
    chunk.pcm = std::move(pcm);
    return chunk;
}

AudioChunkPayload loudChunk() {
    return chunkOf(std::vector<float>(1600, 0.5f));
}

struct TranscriberFixture : StorageFixture {
    std::shared_ptr<FakeSpeechEngine> engine = std::make_shared<FakeSpeechEngine>();
    QString baseEnFile = install(kBaseEn, QStringLiteral("ggml-base.en.bin"), ggmlBytes(64, 1));
    QString baseFile = install(kBase, QStringLiteral("ggml-base.bin"), ggmlBytes(64, 2));

    ~TranscriberFixture() { engine->releaseAll(); }

    std::unique_ptr<SpeechModelTranscriber> make(const QString& variant) {
        return std::make_unique<SpeechModelTranscriber>(variant, engine, storage);
    }
    std::shared_ptr<FakeLoadedModel> modelFor(const std::shared_ptr<SpeechModelTranscriber::LoadedModel>& loaded) {
        return loaded ? std::dynamic_pointer_cast<FakeLoadedModel>(loaded->speechEngine) : nullptr;
    }
};

} // namespace

TEST(SpeechModelTranscriber, WithoutAnInstalledModelEveryChunkIsEmptyAndNothingLoads) {
    TranscriberFixture f;
    auto transcriber = f.make(kSmall);
    transcriber->preload();
    EXPECT_FALSE(transcriber->isModelAvailable());
    EXPECT_EQ(transcriber->currentModel(), nullptr);
    EXPECT_EQ(transcriber->transcribe(loudChunk()), QString());
    EXPECT_TRUE(f.engine->files().isEmpty());
}

TEST(SpeechModelTranscriber, AChunkWaitsForTheRunningLoadAndIsDecodedInEnglishForAnEnglishModel) {
    TranscriberFixture f;
    f.engine->holdLoads = true;
    auto transcriber = f.make(kBaseEn);
    transcriber->preload();
    EXPECT_TRUE(transcriber->isModelAvailable());

    auto pending = std::async(std::launch::async, [&] { return transcriber->transcribe(loudChunk()); });
    ASSERT_TRUE(f.engine->waitForLoadsStarted(1));
    f.engine->release(0);
    EXPECT_EQ(pending.get(), QStringLiteral("hello"));
    EXPECT_EQ(f.engine->files(), QStringList{f.baseEnFile});

    const auto model = f.modelFor(transcriber->currentModel());
    ASSERT_TRUE(model);
    ASSERT_EQ(model->options().size(), 1u);
    EXPECT_EQ(model->options()[0].language, QStringLiteral("en"));
    EXPECT_EQ(f.engine->files().size(), 1); // the loaded model is reused
}

TEST(SpeechModelTranscriber, DecodingOptionsFollowTheVariant) {
    const auto english = SpeechModelTranscriber::decodingOptions(kBaseEn);
    EXPECT_EQ(english.language, QStringLiteral("en"));
    const auto multilingual = SpeechModelTranscriber::decodingOptions(kSmall);
    EXPECT_FALSE(multilingual.language);
    EXPECT_FLOAT_EQ(multilingual.temperature, 0.0f);
    EXPECT_FLOAT_EQ(multilingual.temperatureIncrementOnFallback, 0.2f);
    EXPECT_EQ(multilingual.temperatureFallbackCount, 5);
    EXPECT_FLOAT_EQ(multilingual.compressionRatioThreshold, 2.4f);
    EXPECT_FLOAT_EQ(multilingual.logProbThreshold, -1.0f);
    EXPECT_FLOAT_EQ(multilingual.noSpeechThreshold, 0.85f);
    EXPECT_EQ(multilingual.sampleLength, 224);
    EXPECT_TRUE(multilingual.withoutTimestamps);
}

TEST(SpeechModelTranscriber, SilenceGateSitsAtTheThreshold) {
    const float threshold = SpeechModelTranscriber::kSilenceThreshold;
    const struct {
        const char* name;
        std::vector<float> pcm;
        bool reachesEngine;
    } cases[] = {
        // One sample: its RMS is its magnitude exactly.
        {"exactly the threshold", {threshold}, true},
        {"just below", {std::nextafter(threshold, 0.0f)}, false},
        {"just above, negative", {-std::nextafter(threshold, 1.0f)}, true},
        {"all zeros", std::vector<float>(160000, 0.0f), false},
        {"empty", {}, false},
        {"not a number", {std::numeric_limits<float>::quiet_NaN(), 0.5f}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TranscriberFixture f;
        auto transcriber = f.make(kBase);
        transcriber->preload();
        ASSERT_TRUE(transcriber->currentModel());
        const std::optional<QString> text = transcriber->transcribe(chunkOf(c.pcm));
        const auto model = f.modelFor(transcriber->currentModel());
        EXPECT_EQ(model->entered.load(), c.reachesEngine ? 1 : 0);
        EXPECT_EQ(text, c.reachesEngine ? QStringLiteral("hello") : QString());
    }
}

TEST(SpeechModelTranscriber, QuietChunksAreRaisedToTheTargetPeak) {
    const struct {
        float peak;
        float scaledPeak;
    } cases[] = {{0.5f, 0.95f}, {0.95f, 0.95f}, {1.2f, 1.2f}, {0.001f, 0.95f}};
    for (const auto& c : cases) {
        std::vector<float> samples{c.peak / 2, -c.peak, 0.0f};
        EXPECT_FLOAT_EQ(SpeechModelTranscriber::normalizePeak(samples), c.peak);
        EXPECT_FLOAT_EQ(-samples[1], c.scaledPeak) << c.peak;
        EXPECT_FLOAT_EQ(samples[0], c.scaledPeak / 2) << c.peak;
    }
    std::vector<float> empty;
    EXPECT_EQ(SpeechModelTranscriber::normalizePeak(empty), 0.0f);
    std::vector<float> withNaN{std::numeric_limits<float>::quiet_NaN(), 0.25f};
    EXPECT_FLOAT_EQ(SpeechModelTranscriber::normalizePeak(withNaN), 0.25f);

    // The engine gets the scaled copy; the chunk itself stays as it was.
    TranscriberFixture f;
    auto transcriber = f.make(kBase);
    transcriber->preload();
    const auto chunk = chunkOf({0.25f, -0.5f, 0.1f});
    transcriber->transcribe(chunk);
    const auto seen = f.modelFor(transcriber->currentModel())->samples();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FLOAT_EQ(seen[0][1], -0.95f);
    EXPECT_FLOAT_EQ(chunk.pcm[1], -0.5f);
}

TEST(SpeechModelTranscriber, NonSpeechAnnotationsAreStripped) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"[Music] Hello (laughs) there \u266A la la \u266A *cough*", "Hello there"},
        {"a  [x]  b", "a b"},
        {"*sigh*", ""},
        {"(music)", ""},
        {"\u266A \u266A", ""},
        {"\u266B\u266B", ""},
        {"open ( paren stays", "open ( paren stays"},
        {"open [ bracket stays", "open [ bracket stays"},
        {"one * star stays", "one * star stays"},
        {"line\nbreaks\tand  spaces", "line breaks and spaces"},
        {"(a) b (c)", "b"},
        {"plain text", "plain text"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SpeechModelTranscriber::stripNonSpeechAnnotations(QString::fromUtf8(c.in)), QString::fromUtf8(c.out))
            << c.in;
}

TEST(SpeechModelTranscriber, ResultsAreJoinedTrimmedAndCleaned) {
    const struct {
        std::vector<const char*> results;
        const char* transcript;
    } cases[] = {
        {{"Hello", "world"}, "Hello world"},
        {{"  Hi ", ""}, "Hi"},
        {{"(music)"}, ""},
        {{}, ""},
        {{"[BLANK_AUDIO]", " Thank you. "}, "Thank you."},
    };
    for (const auto& c : cases) {
        TranscriberFixture f;
        f.engine->configure = [&](FakeLoadedModel& model) {
            model.answer = [&](auto&) {
                std::vector<SpeechTranscriptionResult> results;
                for (const char* text : c.results)
                    results.push_back({QString::fromUtf8(text), 0.0f, QStringLiteral("en")});
                return results;
            };
        };
        auto transcriber = f.make(kBase);
        transcriber->preload();
        EXPECT_EQ(transcriber->transcribe(loudChunk()), QString::fromUtf8(c.transcript));
    }
}

// Each way the transcriber fails: logged at error level, reported while reporting is on, and never
// a transcript (a failed chunk gives none, a failed load leaves no model, so chunks give "").
TEST(SpeechModelTranscriber, FailuresAreLoggedAndReportedAndGiveNoTranscript) {
    const auto throwingEngine = [](TranscriberFixture& f) {
        f.engine->configure = [](FakeLoadedModel& model) {
            model.answer = [](auto&) -> std::vector<SpeechTranscriptionResult> {
                throw SpeechEngineError(SpeechEngineError::Code::transcriptionFailed, QStringLiteral("boom"));
            };
        };
    };
    const struct {
        const char* name;
        std::function<void(TranscriberFixture&)> arrange;
        bool storageBroken;
        std::optional<QString> transcript;
        QString logLine;
        ReportedFailure report;
    } cases[] = {
        {"the engine fails on the chunk",
         throwingEngine,
         false,
         std::nullopt,
         QStringLiteral("Whisper transcription failed: The speech engine failed: boom"),
         {QStringLiteral("audio.transcribe"), 3101, QStringLiteral("pastframe.speechengineerror")}},
        {"the model fails to load",
         [](TranscriberFixture& f) { f.engine->failingFiles.insert(f.baseFile); },
         false,
         QString(),
         QStringLiteral("Whisper failed to load: The speech model file is not a valid model: scripted failure"),
         {QStringLiteral("transcription.model_load"), 3200, QStringLiteral("pastframe.speechengineerror")}},
        {"there is no models folder",
         nullptr,
         true,
         QString(),
         QStringLiteral("No writable folder for Whisper models could be created"),
         {QStringLiteral("transcription.model_load"), 3200, QStringLiteral("pastframe.audiotranscribererror")}},
    };
    for (const bool reporting : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (reporting ? ", reporting on" : ", reporting off"));
            TranscriberFixture f;
            if (c.arrange)
                c.arrange(f);
            TemporaryFolder brokenRoot;
            writeFile(brokenRoot.filePath(QStringLiteral("data")), "not a folder");
            SpeechModelStorage broken(*f.settings, brokenRoot.filePath(QStringLiteral("data")));
            std::optional<ReportingSession> session;
            if (reporting)
                session.emplace();
            LogCapture logs;
            SpeechModelTranscriber transcriber(kBase, f.engine, c.storageBroken ? broken : f.storage);
            transcriber.preload();
            EXPECT_EQ(transcriber.transcribe(loudChunk()), c.transcript);

            bool logged = false;
            for (const auto& line : logs.lines())
                logged = logged || (line.message == c.logLine && line.type == QtCriticalMsg);
            EXPECT_TRUE(logged) << "no error line \"" << c.logLine.toStdString() << "\"";
            if (!reporting) {
                EXPECT_EQ(RemoteDiagnostics::client(), nullptr) << "nothing could be sent";
                continue;
            }
            ASSERT_TRUE(session->delivered());
            ASSERT_EQ(session->failureReports().size(), 1);
            EXPECT_EQ(ReportedFailure::of(session->failureReports().first()), c.report);
            EXPECT_EQ(session->failureReports().first().value("error").toObject().value("description").toString(),
                      c.report.operation + QStringLiteral(" failed"));
        }
    }
}

// Audio keeps coming in chunks every 10 s while the model that failed to load is still the
// chosen one: the failure and the first skipped chunk are said, the chunks after it are not.
TEST(SpeechModelTranscriber, AModelThatFailedToLoadIsSaidUnavailableOncePerLoad) {
    TranscriberFixture f;
    f.engine->failingFiles.insert(f.baseFile);
    SpeechModelTranscriber transcriber(kBase, f.engine, f.storage);
    const auto unavailableLines = [](const LogCapture& log) {
        return log.eventsThatMatter().filter(QStringLiteral("Whisper is unavailable")).size();
    };
    for (int load = 0; load < 2; ++load) {
        SCOPED_TRACE(load);
        LogCapture log;
        transcriber.preload();
        for (int chunk = 0; chunk < 4; ++chunk)
            EXPECT_EQ(transcriber.transcribe(loudChunk()), QString());
        EXPECT_EQ(log.eventsThatMatter().filter(QStringLiteral("Whisper failed to load")).size(), 1);
        EXPECT_EQ(unavailableLines(log), 1) << "a new load that fails again is news again";
    }
}

TEST(SpeechModelTranscriber, ALoadOverrunByAVariantChangeStaysInert) {
    TranscriberFixture f;
    f.engine->holdLoads = true;
    auto transcriber = f.make(kBaseEn);
    transcriber->preload();
    ASSERT_TRUE(f.engine->waitForLoadsStarted(1));

    transcriber->setVariant(kBase);
    EXPECT_TRUE(f.engine->stopRequested(0));
    transcriber->preload();
    ASSERT_TRUE(f.engine->waitForLoadsStarted(2));

    f.engine->release(0); // the English load ends after the change
    ASSERT_TRUE(f.engine->waitForLoadsFinished(1));
    EXPECT_TRUE(transcriber->isModelAvailable()); // still waiting for the multilingual load

    f.engine->release(1);
    const auto model = f.modelFor(transcriber->currentModel());
    ASSERT_TRUE(model);
    EXPECT_EQ(model->file, f.baseFile);
    EXPECT_EQ(transcriber->currentModel()->variant, kBase);
}

TEST(SpeechModelTranscriber, AnOlderLoadOfTheSameVariantNeitherReplacesNorClearsTheNewerOne) {
    for (const bool olderFails : {false, true}) {
        SCOPED_TRACE(olderFails ? "older load fails" : "older load succeeds late");
        TranscriberFixture f;
        f.engine->holdLoads = true;
        auto transcriber = f.make(kBase);
        transcriber->preload();
        ASSERT_TRUE(f.engine->waitForLoadsStarted(1)); // load 0 is the older one
        transcriber->setVariant(kBase);
        transcriber->preload();
        ASSERT_TRUE(f.engine->waitForLoadsStarted(2));
        if (olderFails)
            f.engine->failingFiles.insert(f.baseFile);
        f.engine->release(0);
        ASSERT_TRUE(f.engine->waitForLoadsEnded(1)); // the older load is over
        // The newer load is still what a chunk waits for.
        EXPECT_TRUE(transcriber->isModelAvailable());
        f.engine->failingFiles.clear();
        auto pending = std::async(std::launch::async, [&] { return transcriber->currentModel(); });
        f.engine->release(1);
        const auto loaded = pending.get();
        ASSERT_TRUE(loaded);
        EXPECT_EQ(transcriber->currentModel(), loaded);
        if (!olderFails) {
            EXPECT_EQ(f.modelFor(loaded), f.engine->modelOfLoad(1));
        }
    }
}

TEST(SpeechModelTranscriber, SelectionChangeSwapsTheModelAndAWaitingChunkUsesTheLanguageOfItsModel) {
    TranscriberFixture f;
    f.engine->holdLoads = true;
    auto transcriber = f.make(kBaseEn);
    transcriber->preload();
    LogCapture logs;
    auto pending = std::async(std::launch::async, [&] { return transcriber->transcribe(loudChunk()); });
    ASSERT_TRUE(f.engine->waitForLoadsStarted(1));
    // The chunk holds the English load once it says it waits for it.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return logs.messages(QStringLiteral("com.tovermil.Pastframe.capture"))
                .contains(QStringLiteral("Waiting for Whisper model openai_whisper-base.en to finish loading"));
        },
        20000));

    transcriber->setVariant(kBase);
    transcriber->preload();
    ASSERT_TRUE(f.engine->waitForLoadsStarted(2));
    f.engine->release(0);
    f.engine->release(1); // so that a chunk that missed the English load cannot hang the test
    EXPECT_EQ(pending.get(), QStringLiteral("hello"));
    const auto english = f.engine->modelOfLoad(0);
    ASSERT_TRUE(english);
    ASSERT_EQ(english->options().size(), 1u);
    EXPECT_EQ(english->options()[0].language, QStringLiteral("en")); // decoded by the English model

    transcriber->transcribe(loudChunk());
    const auto multilingual = f.modelFor(transcriber->currentModel());
    ASSERT_TRUE(multilingual);
    EXPECT_EQ(multilingual->file, f.baseFile);
    ASSERT_EQ(multilingual->options().size(), 1u);
    EXPECT_FALSE(multilingual->options()[0].language);
}

TEST(SpeechModelTranscriber, SettingTheSameVariantReloadsIt) {
    TranscriberFixture f;
    auto transcriber = f.make(kBase);
    transcriber->preload();
    const auto first = transcriber->currentModel();
    transcriber->setVariant(kBase);
    EXPECT_FALSE(transcriber->isModelAvailable());
    transcriber->preload();
    const auto second = transcriber->currentModel();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_EQ(f.engine->files().size(), 2);
}

TEST(SpeechModelTranscriber, TranscriptionsOnOneModelRunOneAtATime) {
    TranscriberFixture f;
    std::promise<void> gate;
    auto gateFuture = gate.get_future().share();
    std::atomic<int> waiting{0};
    f.engine->configure = [&](FakeLoadedModel& model) {
        model.whileTranscribing = [&] {
            ++waiting;
            gateFuture.wait();
        };
    };
    auto transcriber = f.make(kBase);
    transcriber->preload();
    ASSERT_TRUE(transcriber->currentModel());

    auto first = std::async(std::launch::async, [&] { return transcriber->transcribe(loudChunk()); });
    auto second = std::async(std::launch::async, [&] { return transcriber->transcribe(loudChunk()); });
    // Give a second transcription every chance to enter the engine while the first is inside it.
    // Times out when the transcriptions are serialised, which is the expected outcome.
    const bool bothInside = QTest::qWaitFor([&] { return waiting.load() >= 2; }, 300);
    EXPECT_FALSE(bothInside);
    gate.set_value();
    EXPECT_EQ(first.get(), QStringLiteral("hello"));
    EXPECT_EQ(second.get(), QStringLiteral("hello"));
    const auto model = f.modelFor(transcriber->currentModel());
    EXPECT_EQ(model->entered.load(), 2);
    EXPECT_EQ(model->maxConcurrent.load(), 1);
}

TEST(SpeechModelTranscriber, GoingAwayStopsItsLoadsAndWaitsForThemToEnd) {
    TranscriberFixture f;
    f.engine->holdLoads = true;
    auto transcriber = f.make(kBase);
    transcriber->preload();
    transcriber->preload(); // an older load of the same variant is stopped too
    ASSERT_TRUE(f.engine->waitForLoadsStarted(2));
    int endedWhenGone = -1;
    auto destroying = std::async(std::launch::async, [&] {
        transcriber.reset();
        endedWhenGone = f.engine->endedLoads();
    });
    ASSERT_TRUE(f.engine->waitForStopRequested(0));
    ASSERT_TRUE(f.engine->waitForStopRequested(1));
    f.engine->release(0);
    f.engine->release(1);
    destroying.get();
    EXPECT_EQ(endedWhenGone, 2);
}

TEST(SpeechModelTranscriber, LogLinesNameTheSourceButNeverTheTranscript) {
    TranscriberFixture f;
    f.engine->configure = [](FakeLoadedModel& model) {
        model.answer = [](auto&) {
            return std::vector<SpeechTranscriptionResult>{{QStringLiteral("(laughs) my secret words"), 0.0f, {}}};
        };
    };
    auto transcriber = f.make(kBase);
    transcriber->preload();
    ASSERT_TRUE(transcriber->currentModel());
    LogCapture logs;
    EXPECT_EQ(transcriber->transcribe(loudChunk()), QStringLiteral("my secret words"));
    EXPECT_EQ(transcriber->transcribe(chunkOf({0.0f, 0.0f}, AudioSource::system)), QString());

    const QStringList lines = logs.messages(QStringLiteral("com.tovermil.Pastframe.capture"));
    for (const QString& line : lines)
        EXPECT_FALSE(line.contains(QStringLiteral("secret"))) << line.toStdString();
    EXPECT_TRUE(
        lines.contains(QStringLiteral("Stripped non-speech annotations from microphone chunk (24 \u2192 15 chars)")))
        << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("Transcribed microphone chunk (15 chars)")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Skipping system chunk: below silence threshold")));
}

TEST(SpeechModelTranscriber, AMissingModelIsLoggedOnceAtPreload) {
    TranscriberFixture f;
    LogCapture logs;
    auto transcriber = f.make(kSmall);
    transcriber->preload();
    EXPECT_TRUE(logs.messages(QStringLiteral("com.tovermil.Pastframe.capture"))
                    .contains(QStringLiteral("Whisper model openai_whisper-small not downloaded; transcription "
                                             "disabled until it is downloaded in Settings")));
}
