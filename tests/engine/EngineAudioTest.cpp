// Audio intake and the chunk pipeline.
#include "tests/engine/DiagnosticsTestSupport.h"
#include "tests/engine/EngineHarness.h"
#include "tests/support/LogCapture.h"

using namespace pastframe;
using namespace pastframe::testing;

namespace {

Date at(double seconds) {
    return dateFromSecondsSince1970(1'700'000'000.0 + seconds);
}

AudioChunkPayload chunkAt(Date start, double duration = 10.0, AudioSource source = AudioSource::system) {
    return AudioChunkPayload{QUuid::createUuid(), source, start, duration, std::vector<float>(16, 0.1f)};
}

struct AudioHarness : EngineHarness {
    AudioHarness() { settings->setRetentionPeriod(OstrelRetentionPeriod::forever); }
    void start() {
        build();
        ASSERT_TRUE(engine->startAudioCapture());
        ASSERT_TRUE(engine->isAudioRunning());
    }
    void deliver(AudioChunkPayload chunk) {
        audio->deliver(std::move(chunk));
        ASSERT_TRUE(pumpUntil([this] { return !engine->hasWorkInFlight(); }));
    }
};

TEST(EngineAudio, AChunkIsStoredWithItsStartTimeAndLinkedByItsMidpoint) {
    AudioHarness h;
    const MemoryFrame nearMidpoint = storedFrame(at(5), 1);
    h.store->storedFrames = {storedFrame(at(62), 2), nearMidpoint};
    h.transcriber->defaultTranscript = QStringLiteral("  let's ship it on Friday \n");
    h.start();
    const AudioChunkPayload chunk = chunkAt(at(0));
    h.deliver(chunk);

    ASSERT_EQ(h.engine->audioChunks().size(), 1);
    const PersistedAudioChunk& stored = h.engine->audioChunks().first();
    EXPECT_EQ(stored.id, chunk.id) << "the capturer's identifier is kept";
    EXPECT_EQ(stored.capturedAt, at(0)) << "stored at the start";
    EXPECT_EQ(*h.store->lastNearestDate, at(5)) << "looked up at the midpoint";
    EXPECT_EQ(*h.store->lastNearestWindow, 60.0);
    EXPECT_EQ(stored.frameID, nearMidpoint.id);
    EXPECT_EQ(stored.transcript, QStringLiteral("let's ship it on Friday"));
    EXPECT_EQ(stored.context.appBundleIdentifier, QStringLiteral("firefox"));
    EXPECT_EQ(h.store->count("persistAudioChunk"), 1);
}

TEST(EngineAudio, ASuppressedWindowGivesTheEmptyContextButTheChunkIsKept) {
    AudioHarness h;
    h.context->context.appBundleIdentifier = QStringLiteral("KeePassXC");
    h.context->context.windowTitle = QStringLiteral("Passwords.kdbx");
    h.transcriber->defaultTranscript = QStringLiteral("reading the vault aloud");
    h.start();
    h.deliver(chunkAt(at(0)));
    ASSERT_EQ(h.engine->audioChunks().size(), 1);
    EXPECT_EQ(h.engine->audioChunks().first().context, CaptureContext::empty());
    // Read on the capture worker, like every read of the window in front.
    EXPECT_EQ(h.context->reads, 1);
    EXPECT_EQ(h.context->readsOnGuiThread, 0);
}

TEST(EngineAudio, ABlankTranscriptDropsTheChunk) {
    AudioHarness h;
    h.transcriber->defaultTranscript = QStringLiteral(" \n\t ");
    h.start();
    h.deliver(chunkAt(at(0)));
    EXPECT_TRUE(h.engine->audioChunks().isEmpty());
    EXPECT_EQ(h.store->count("persistAudioChunk"), 0);
    EXPECT_EQ(h.store->count("nearestFrameID"), 0);
}

// A transcription that failed is not an empty one: both drop the chunk, but only the failure ends
// the chunk's trace as failed; it is reported once, by whoever saw it fail.
TEST(EngineAudio, AFailedTranscriptionDropsTheChunkAndItsTraceSaysWhy) {
    const struct {
        const char* name;
        std::function<std::optional<QString>(const AudioChunkPayload&)> answer;
        QString traceStatus;
        QString marker; // the trace's data flag
        int reports;    // audio.transcribe reports the pipeline sends
    } cases[] = {
        {"nothing was said", [](const AudioChunkPayload&) { return QString(); }, QStringLiteral("ok"),
         QStringLiteral("skipped_empty"), 0},
        {"the engine failed (the transcriber reported it)",
         [](const AudioChunkPayload&) { return std::optional<QString>(); }, QStringLiteral("internal_error"),
         QStringLiteral("decoding_failed"), 0},
        {"the transcriber threw",
         [](const AudioChunkPayload&) -> std::optional<QString> { throw std::runtime_error("decoder crashed"); },
         QStringLiteral("internal_error"), QStringLiteral("decoding_failed"), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReportingSession session;
        AudioHarness h;
        h.transcriber->answer = c.answer;
        h.start();
        h.deliver(chunkAt(at(0)));
        EXPECT_TRUE(h.engine->audioChunks().isEmpty());
        EXPECT_EQ(h.store->count("persistAudioChunk"), 0);

        ASSERT_TRUE(session.delivered());
        const QList<QJsonObject> traces = session.transactions(QStringLiteral("audio chunk"));
        ASSERT_EQ(traces.size(), 1);
        EXPECT_EQ(traces.first().value("status_name").toString(), c.traceStatus);
        EXPECT_TRUE(traces.first().value("data").toObject().value(c.marker).toBool());
        int reports = 0;
        for (const QJsonObject& report : session.failureReports())
            if (ReportedFailure::of(report).operation == QStringLiteral("audio.transcribe") &&
                ReportedFailure::of(report).code == 3101)
                ++reports;
        EXPECT_EQ(reports, c.reports);
    }
}

// Audio recorded while the screen is not (no frame within a minute) is the usual case: each
// chunk is still one line of the log.
TEST(EngineAudio, AFailingOrEmptyLookupStoresTheChunkWithoutAFrame) {
    for (bool lookupFails : {false, true}) {
        AudioHarness h;
        h.store->storedFrames = {storedFrame(at(-200), 1)}; // outside the 60 s window
        if (lookupFails)
            h.store->failures.insert(QStringLiteral("nearestFrameID"), QStringLiteral("busy"));
        h.transcriber->defaultTranscript = QStringLiteral("hello");
        h.start();
        LogCapture log;
        for (int chunk = 0; chunk < 3; ++chunk)
            h.deliver(chunkAt(at(10.0 * chunk)));
        ASSERT_EQ(h.engine->audioChunks().size(), 3) << lookupFails;
        EXPECT_FALSE(h.engine->audioChunks().first().frameID) << lookupFails;
        const QString stored = QStringLiteral("Stored system transcript of 5 characters (frame: none)");
        EXPECT_EQ(log.eventsThatMatter().join(QChar('\n')).toStdString(),
                  QStringList({stored, stored, stored}).join(QChar('\n')).toStdString())
            << lookupFails;
    }
}

TEST(EngineAudio, APersistenceFailurePublishesNothing) {
    AudioHarness h;
    h.store->failures.insert(QStringLiteral("persistAudioChunk"), QStringLiteral("disk full"));
    h.transcriber->defaultTranscript = QStringLiteral("hello");
    h.start();
    h.deliver(chunkAt(at(0)));
    EXPECT_TRUE(h.engine->audioChunks().isEmpty());
    EXPECT_EQ(h.engine->runState(), OstrelRunState::idle());
}

TEST(EngineAudio, ChunksFinishingOutOfOrderEndUpNewestFirstAndAReplayReplaces) {
    AudioHarness h;
    h.store->storedChunks = {storedChunk(at(15), QStringLiteral("loaded"))};
    h.transcriber->defaultTranscript = QStringLiteral("words");
    h.start();
    const AudioChunkPayload late = chunkAt(at(20));
    const AudioChunkPayload early = chunkAt(at(10), 10.0, AudioSource::microphone);
    h.deliver(late);
    h.deliver(early);
    h.deliver(late); // the same chunk again: held once
    ASSERT_EQ(h.engine->audioChunks().size(), 3);
    EXPECT_EQ(h.engine->audioChunks()[0].capturedAt, at(20));
    EXPECT_EQ(h.engine->audioChunks()[1].capturedAt, at(15));
    EXPECT_EQ(h.engine->audioChunks()[2].capturedAt, at(10));
}

TEST(EngineAudio, ChunksDeliveredFromAnotherThreadAndAfterStopAreProcessed) {
    AudioHarness h;
    h.transcriber->defaultTranscript = QStringLiteral("last words");
    h.start();
    h.engine->stopAudioCapture(OstrelModel::RecordingPreference::unchanged);
    std::thread capturer([&] { h.audio->deliver(chunkAt(at(0), 3.0)); });
    capturer.join();
    ASSERT_TRUE(pumpUntil([&] { return h.engine->audioChunks().size() == 1; }));
}

TEST(EngineAudio, ChunksAfterTheEngineIsGoneAreDropped) {
    AudioHarness h;
    h.start();
    AudioCapturing::ChunkHandler handler = h.audio->handler;
    ASSERT_TRUE(handler) << "the capturer holds the engine's chunk handler";
    h.engine.reset();
    // The engine's store and transcriber went with it: what this guards against, a chunk reaching
    // freed objects, is what the sanitizer run of these tests reports.
    handler(chunkAt(at(0)));
    QCoreApplication::processEvents();
}

TEST(EngineAudio, TranscriptsTitlesAndAddressesNeverReachTheLog) {
    LogCapture logs;
    AudioHarness h;
    h.context->context.windowTitle = QStringLiteral("Secret plans - Editor");
    h.context->context.browserURL = QStringLiteral("https://bank.example/account");
    h.transcriber->defaultTranscript = QStringLiteral("my pin is 4711");
    h.start();
    h.deliver(chunkAt(at(0)));
    ASSERT_EQ(h.engine->audioChunks().size(), 1);
    for (const LogCapture::Line& line : logs.lines()) {
        EXPECT_FALSE(line.message.contains(QStringLiteral("4711"))) << line.message.toStdString();
        EXPECT_FALSE(line.message.contains(QStringLiteral("Secret plans"))) << line.message.toStdString();
        EXPECT_FALSE(line.message.contains(QStringLiteral("bank.example"))) << line.message.toStdString();
    }
}

} // namespace
