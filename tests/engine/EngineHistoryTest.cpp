// Storage usage, clearing the history and the two searches.
#include "engine/StoreNotices.h"
#include "engine/base/AppInfo.h"
#include "tests/engine/DiagnosticsTestSupport.h"
#include "tests/engine/EngineHarness.h"
#include "tests/support/WorkerHold.h"

#include <QSignalSpy>
#include <atomic>

using namespace pastframe;
using namespace pastframe::testing;

namespace {

Date at(double seconds) {
    return dateFromSecondsSince1970(1'700'000'000.0 + seconds);
}

// Clears the history and waits for the answer, which comes back on this thread.
std::optional<QString> clearHistory(EngineHarness& h) {
    std::optional<std::optional<QString>> answer;
    h.engine->clearLocalHistory([&](const std::optional<QString>& error) { answer = error; });
    EXPECT_FALSE(answer) << "the store's work runs on its worker, not in the caller";
    h.settle();
    EXPECT_TRUE(answer) << "no answer";
    return answer.value_or(QStringLiteral("no answer"));
}

TEST(EngineHistory, ClearingWhileCapturingEmptiesEverythingAndTheNextFrameIsKept) {
    EngineHarness h;
    h.settings->setRetentionPeriod(OstrelRetentionPeriod::forever);
    h.store->storedFrames = {storedFrame(at(-10), 0)};
    h.store->storedChunks = {storedChunk(at(-5))};
    h.build();
    h.engine->startScreenCapture();
    h.tick();       // kept: nothing of the loaded frame to compare the picture with
    h.advance(2.0); // the same picture again: a duplicate
    ASSERT_EQ(h.engine->frames().size(), 2);
    ASSERT_EQ(h.engine->duplicateSkipCount(), 1);
    QSignalSpy cleared(h.engine.get(), &OstrelModel::localHistoryCleared);
    EXPECT_EQ(clearHistory(h), std::nullopt);
    EXPECT_EQ(cleared.count(), 1) << "what the windows keep of the history beside the store is not told to go";
    EXPECT_TRUE(h.engine->frames().isEmpty());
    EXPECT_TRUE(h.engine->audioChunks().isEmpty());
    EXPECT_EQ(h.engine->duplicateSkipCount(), 0);
    EXPECT_FALSE(h.engine->lastCaptureDate());
    EXPECT_EQ(h.engine->runState(), OstrelRunState::capturing());
    EXPECT_EQ(h.engine->storageUsage().frameCount, 0);
    h.advance(2.0);
    EXPECT_EQ(h.engine->frames().size(), 1) << "no previous signature: the same picture is stored";
}

// Clears the history while a worker is held, so the answer is waited for without settling.
std::optional<QString> clearHistoryWhileHeld(EngineHarness& h) {
    std::optional<std::optional<QString>> answer;
    h.engine->clearLocalHistory([&](const std::optional<QString>& error) { answer = error; });
    EXPECT_TRUE(pumpUntil([&] { return answer.has_value(); })) << "no answer";
    return answer.value_or(QStringLiteral("no answer"));
}

// A frame captured before the user confirmed Delete All Data is never stored after it, wherever
// it was at that moment; the frames captured after it are the new history.
TEST(EngineHistory, AFrameCapturedBeforeTheClearingIsNotStoredWhereverItWas) {
    enum class Stage { screenshot, textRecognition, waitingForRecognition };
    const struct {
        const char* name;
        Stage stage;
    } cases[] = {
        {"its screenshot was being taken", Stage::screenshot},
        {"its text was being read", Stage::textRecognition},
        {"it waited for the reading of the frame before it", Stage::waitingForRecognition},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness h;
        h.settings->setRetentionPeriod(OstrelRetentionPeriod::forever);
        WorkerHold hold;
        std::atomic<int> screens = 0;
        h.capturer->beforeAnswer = [&] {
            // Every screenshot differs from the one before, so each is kept.
            h.capturer->images = {signedImage(uint64_t(++screens) * 0x9e3779b97f4a7c15ull)};
            if (c.stage == Stage::screenshot)
                hold.arrive();
        };
        if (c.stage != Stage::screenshot)
            h.ocr->beforeAnswer = [&] { hold.arrive(); };
        h.build();
        h.engine->startScreenCapture();
        h.scheduler->runDue();
        ASSERT_TRUE(pumpUntil([&] { return hold.arrivals() == 1; }));
        if (c.stage == Stage::waitingForRecognition) {
            // The next tick keeps its frame, which waits for the held reading.
            h.scheduler->advance(2.0);
            ASSERT_TRUE(pumpUntil([&] { return screens == 2 && h.scheduler->pendingCount() == 2; }));
        }

        ASSERT_EQ(clearHistoryWhileHeld(h), std::nullopt);
        const Date confirmedAt = h.clock->now();
        hold.release();
        h.settle();
        EXPECT_TRUE(h.store->storedFrames.isEmpty()) << "a frame of the deleted history was stored after the deletion";
        EXPECT_TRUE(h.engine->frames().isEmpty());

        h.advance(2.0);
        ASSERT_EQ(h.store->storedFrames.size(), 1) << "the next screenshot starts the new history";
        EXPECT_GT(h.store->storedFrames.first().capturedAt, confirmedAt);
        ASSERT_EQ(h.engine->frames().size(), 1);
        EXPECT_EQ(h.engine->frames().first().id, h.store->storedFrames.first().id);
    }
}

// Audio recorded before the confirmation goes with the history too: a chunk being transcribed,
// and what the capturer had gathered toward its next chunk (handed over once that chunk ends).
TEST(EngineHistory, AudioRecordedBeforeTheClearingIsNotStoredAfterIt) {
    const auto chunkAt = [](Date start) {
        return AudioChunkPayload{QUuid::createUuid(), AudioSource::system, start, 10.0, std::vector<float>(16, 0.1f)};
    };
    for (const bool transcribing : {true, false}) {
        SCOPED_TRACE(transcribing ? "a chunk was being transcribed" : "a chunk was still being recorded");
        EngineHarness h;
        h.settings->setRetentionPeriod(OstrelRetentionPeriod::forever);
        WorkerHold hold;
        h.transcriber->answer = [&](const AudioChunkPayload&) -> std::optional<QString> {
            if (transcribing)
                hold.arrive();
            return QStringLiteral("the old plan");
        };
        h.build();
        ASSERT_TRUE(h.engine->startAudioCapture());
        const AudioCapturing::ChunkHandler recordingBefore = h.audio->handler;
        if (transcribing) {
            h.audio->deliver(chunkAt(at(-10)));
            ASSERT_TRUE(pumpUntil([&] { return hold.arrivals() == 1; }));
        }

        ASSERT_EQ(clearHistoryWhileHeld(h), std::nullopt);
        hold.release();
        if (!transcribing)
            recordingBefore(chunkAt(at(-4))); // the capturer hands over what it gathered before
        h.settle();
        EXPECT_TRUE(h.store->storedChunks.isEmpty()) << "audio of the deleted history was stored after the deletion";
        EXPECT_TRUE(h.engine->audioChunks().isEmpty());
        EXPECT_TRUE(h.engine->isAudioRunning());

        h.audio->deliver(chunkAt(at(5)));
        h.settle();
        EXPECT_EQ(h.store->storedChunks.size(), 1) << "audio recorded after the confirmation is the new history";
        EXPECT_EQ(h.engine->audioChunks().size(), 1);
    }
}

TEST(EngineHistory, AFailedClearingKeepsTheHistoryAndPublishesTheFailure) {
    EngineHarness h;
    h.settings->setRetentionPeriod(OstrelRetentionPeriod::forever);
    h.store->storedFrames = {storedFrame(at(-10), 0)};
    h.build();
    h.store->failures.insert(QStringLiteral("deleteAllData"), QStringLiteral("read-only"));
    QSignalSpy cleared(h.engine.get(), &OstrelModel::localHistoryCleared);
    EXPECT_EQ(clearHistory(h), QStringLiteral("read-only"));
    EXPECT_EQ(cleared.count(), 0);
    EXPECT_EQ(h.engine->frames().size(), 1);
    EXPECT_EQ(h.engine->runState(), OstrelRunState::failed(QStringLiteral("Could not clear local history: read-only")));
    EXPECT_EQ(h.store->count("storageUsage"), 0);
}

// The store could not delete the history when the user confirmed (here: an I/O failure, then a
// full disk) and kept it: the engine tries again every half minute by itself, with nothing recorded
// meanwhile (the program's own window in front), tells the user once per cause, and the moment the
// deletion goes through, what was published of the deleted history goes, and the user hears so.
TEST(EngineHistory, AClearingTheStoreKeptIsTriedAgainAndItsHistoryGoesTheMomentItIsDeleted) {
    EngineHarness h;
    h.settings->setRetentionPeriod(OstrelRetentionPeriod::forever);
    h.settings->setRecordScreenEnabled(true);
    h.store->storedFrames = {storedFrame(at(-10), 0), storedFrame(at(-5), 1)};
    h.store->storedChunks = {storedChunk(at(-5))};
    h.context->context.appBundleIdentifier = AppInfo::bundleIdentifier();
    h.build();
    h.engine->resumeCaptureIfReady();
    h.settle();
    h.store->failures.insert(QStringLiteral("deleteAllData"), QStringLiteral("The disk failed."));
    h.store->failureCauses.insert(QStringLiteral("deleteAllData"), StoreFailureCause::storageIO);
    h.store->failures.insert(QStringLiteral("finishDeletingAllData"), QStringLiteral("The disk is full."));
    h.store->failureCauses.insert(QStringLiteral("finishDeletingAllData"), StoreFailureCause::diskFull);
    QSignalSpy cleared(h.engine.get(), &OstrelModel::localHistoryCleared);
    const auto told = [&] {
        QStringList notices;
        for (const UserNotice& notice : h.notifier->posted())
            if (notice.identifier == StoreNotices::kIdentifier)
                notices << notice.title + QStringLiteral(" | ") + notice.body;
        return notices;
    };

    EXPECT_EQ(clearHistory(h), QStringLiteral("The disk failed."));
    EXPECT_EQ(h.engine->frames().size(), 2) << "the store still holds it";
    ASSERT_EQ(told().size(), 1);
    EXPECT_TRUE(told().last().contains(QStringLiteral("could not be deleted yet"))) << told().last().toStdString();
    h.advance(3 * 30.0);
    ASSERT_EQ(told().size(), 2) << "a new cause is told once";
    EXPECT_TRUE(told().last().contains(QStringLiteral("disk that holds your history is full")))
        << told().last().toStdString();
    EXPECT_EQ(h.store->count("finishDeletingAllData"), 3);
    EXPECT_EQ(h.engine->frames().size(), 2);
    EXPECT_EQ(cleared.count(), 0);

    h.store->failures.clear();
    h.advance(30.0);
    EXPECT_TRUE(h.store->storedFrames.isEmpty());
    EXPECT_TRUE(h.engine->frames().isEmpty());
    EXPECT_TRUE(h.engine->audioChunks().isEmpty());
    EXPECT_EQ(cleared.count(), 1);
    EXPECT_EQ(h.engine->runState().kind(), OstrelRunState::Kind::capturing);
    ASSERT_EQ(told().size(), 3);
    EXPECT_TRUE(told().last().contains(QStringLiteral("Delete All Data is finished"))) << told().last().toStdString();
    const int tries = h.store->count("finishDeletingAllData");
    h.advance(4 * 30.0);
    EXPECT_EQ(h.store->count("finishDeletingAllData"), tries) << "no tries once it is done";
    EXPECT_EQ(told().size(), 3);
}

TEST(EngineHistory, ARefreshPublishesEveryTimeAndAFailedOneChangesNothing) {
    EngineHarness h;
    h.build();
    h.store->usage.thumbnailBytes = 4096;
    QSignalSpy usage(h.engine.get(), &OstrelModel::storageUsageChanged);
    bool done = false;
    h.engine->refreshStorageUsage([&] { done = true; });
    h.engine->refreshStorageUsage();
    h.settle();
    EXPECT_TRUE(done);
    EXPECT_EQ(usage.count(), 2);
    EXPECT_EQ(h.engine->storageUsage().thumbnailBytes, 4096);
    h.store->failures.insert(QStringLiteral("storageUsage"), QStringLiteral("gone"));
    h.engine->refreshStorageUsage();
    h.settle();
    EXPECT_EQ(usage.count(), 2);
    EXPECT_EQ(h.engine->runState(), OstrelRunState::idle());
}

TEST(EngineHistory, AReportingRefreshTellsWhyTheUsageCouldNotBeRead) {
    EngineHarness h;
    h.build();
    std::vector<std::optional<QString>> answers;
    h.engine->refreshStorageUsageReporting([&](const std::optional<QString>& error) { answers.push_back(error); });
    h.settle();
    h.store->failures.insert(QStringLiteral("storageUsage"), QStringLiteral("disk gone"));
    h.engine->refreshStorageUsageReporting([&](const std::optional<QString>& error) { answers.push_back(error); });
    h.settle();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], std::nullopt);
    EXPECT_EQ(answers[1], QStringLiteral("disk gone"));
    EXPECT_EQ(clearHistory(h), std::nullopt);
}

TEST(EngineSearch, ResultsComeBackNewestFirstAndAFailureIsAnErrorNotAnEmptyResult) {
    EngineHarness h;
    h.settings->setRetentionPeriod(OstrelRetentionPeriod::forever);
    const MemoryFrame newer = storedFrame(at(-1), 1, QStringLiteral("invoice 42"));
    const MemoryFrame older = storedFrame(at(-9), 2, QStringLiteral("invoice draft"));
    h.store->storedFrames = {newer, older};
    h.store->storedChunks = {storedChunk(at(-3), QStringLiteral("about the invoice"))};
    h.build();

    std::optional<QList<QUuid>> ids;
    std::optional<QString> frameError;
    h.engine->searchFrames(QStringLiteral("invoice"), 240, [&](QList<QUuid> found, std::optional<QString> error) {
        ids = found;
        frameError = error;
    });
    std::optional<QList<PersistedAudioChunk>> chunks;
    h.engine->searchAudioTranscripts(QStringLiteral("invoice"), 240,
                                     [&](QList<PersistedAudioChunk> found, std::optional<QString>) { chunks = found; });
    h.settle();
    ASSERT_TRUE(ids && chunks);
    EXPECT_EQ(*ids, (QList<QUuid>{newer.id, older.id}));
    EXPECT_FALSE(frameError);
    EXPECT_EQ(chunks->size(), 1);

    h.store->failures.insert(QStringLiteral("searchFrames"), QStringLiteral("malformed query"));
    h.store->failures.insert(QStringLiteral("searchAudioChunks"), QStringLiteral("malformed query"));
    std::optional<QString> audioError;
    h.engine->searchFrames(QStringLiteral("\"x"), 240,
                           [&](QList<QUuid>, std::optional<QString> error) { frameError = error; });
    h.engine->searchAudioTranscripts(
        QStringLiteral("\"x"), 240,
        [&](QList<PersistedAudioChunk>, std::optional<QString> error) { audioError = error; });
    h.settle();
    EXPECT_EQ(frameError, QStringLiteral("malformed query"));
    EXPECT_EQ(audioError, QStringLiteral("malformed query"));
}

// A search the store fails is traced as failed, not as a search that found nothing.
TEST(EngineSearch, TracesTellAFailedSearchFromAnEmptyOne) {
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the store fails" : "no match");
        ReportingSession session;
        EngineHarness h;
        h.build();
        if (fails) {
            h.store->failures.insert(QStringLiteral("searchFrames"), QStringLiteral("malformed query"));
            h.store->failures.insert(QStringLiteral("searchAudioChunks"), QStringLiteral("malformed query"));
        }
        h.engine->searchFrames(QStringLiteral("\"x"), 240, [](QList<QUuid>, std::optional<QString>) {});
        h.engine->searchAudioTranscripts(QStringLiteral("\"x"), 240,
                                         [](QList<PersistedAudioChunk>, std::optional<QString>) {});
        h.settle();
        ASSERT_TRUE(session.delivered());
        for (const QString& name : {QStringLiteral("search ids"), QStringLiteral("search audio")}) {
            const QList<QJsonObject> traces = session.transactions(name);
            ASSERT_EQ(traces.size(), 1) << name.toStdString();
            EXPECT_EQ(traces.first().value("status_name").toString(), fails ? "internal_error" : "ok")
                << name.toStdString();
            EXPECT_EQ(traces.first().value("data").toObject().value("result_count").toInt(-1), 0);
        }
    }
}

} // namespace
