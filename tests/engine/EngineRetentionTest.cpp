// Retention and the purge loop over a scripted store.
#include "tests/engine/EngineHarness.h"

using namespace pastframe;
using namespace pastframe::testing;

namespace {

struct RetentionHarness : EngineHarness {
    RetentionHarness() { settings->setRetentionPeriod(OstrelRetentionPeriod::oneWeek); }
    Date cutoff() const { return *cutoffDate(OstrelRetentionPeriod::oneWeek, clock->now()); }
    Date daysAgo(double days) const { return addingSeconds(clock->now(), -days * 86400.0); }
};

TEST(EngineRetention, TheBackgroundPassPublishesOnlyOnceTheStoreIsDone) {
    RetentionHarness h;
    h.store->storedFrames = {storedFrame(h.daysAgo(1), 1), storedFrame(h.daysAgo(8), 2)};
    h.store->storedChunks = {storedChunk(h.daysAgo(1)), storedChunk(h.daysAgo(9))};
    h.settings->setRetentionPeriod(OstrelRetentionPeriod::forever);
    h.build();
    h.settings->setRetentionPeriod(OstrelRetentionPeriod::oneWeek);
    std::vector<std::optional<QString>> answers;
    h.engine->enforceRetentionPolicyInBackground(h.clock->now(),
                                                 [&](const std::optional<QString>& e) { answers.push_back(e); });
    // Nothing is published from inside the call: the store's part runs on its worker first.
    EXPECT_EQ(h.engine->frames().size(), 2);
    EXPECT_TRUE(answers.empty());
    h.settle();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], std::nullopt);
    EXPECT_EQ(h.engine->frames().size(), 1);
    EXPECT_EQ(h.engine->audioChunks().size(), 1);

    h.store->failures.insert(QStringLiteral("markFramesDeleted"), QStringLiteral("locked"));
    h.engine->enforceRetentionPolicyInBackground(h.clock->now(),
                                                 [&](const std::optional<QString>& e) { answers.push_back(e); });
    h.settle();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1], QStringLiteral("locked"));
    EXPECT_EQ(h.engine->runState(),
              OstrelRunState::failed(QStringLiteral("Could not enforce retention policy: locked")));
}

TEST(EngineRetention, ForeverMakesNoStoreCall) {
    RetentionHarness h;
    h.settings->setRetentionPeriod(OstrelRetentionPeriod::forever);
    h.build();
    const QStringList before = h.store->callLog();
    EXPECT_EQ(h.engine->enforceRetentionPolicy(h.clock->now()), 0);
    EXPECT_EQ(h.store->callLog(), before);
}

TEST(EngineRetention, PurgeAnswers256And44And0GiveExactlyThreePurgeCalls) {
    RetentionHarness h;
    h.build();
    h.store->markAnswer = 300;
    h.store->purgeAnswers = {256, 44, 0, 99};
    const int before = h.store->count("purgeDeletedFrames");
    EXPECT_EQ(h.engine->enforceRetentionPolicy(h.clock->now()), 300);
    EXPECT_EQ(h.store->count("purgeDeletedFrames") - before, 3);
    EXPECT_EQ(h.store->count("deleteAudioChunks"), 2);
}

TEST(EngineRetention, AHistoryThatAgedOutIsRemovedABatchAtATimeWithItsPurgeAfterEachBatch) {
    RetentionHarness h;
    h.settings->setRetentionPeriod(OstrelRetentionPeriod::forever);
    const int aged = 2 * int(RetentionEnforcer::kBatchSize) + 100;
    h.store->storedFrames = {storedFrame(h.daysAgo(1), 1), storedFrame(h.daysAgo(2), 2)};
    for (int i = 0; i < aged; ++i)
        h.store->storedFrames.append(storedFrame(addingSeconds(h.daysAgo(30), -i), uint64_t(10 + i)));
    h.build();
    h.settings->setRetentionPeriod(OstrelRetentionPeriod::oneWeek);
    h.store->purgeAnswers = {256, 244, 0, 256, 244, 0, 100, 0};
    const qsizetype before = h.store->callLog().size();
    EXPECT_EQ(h.engine->enforceRetentionPolicy(h.clock->now()), aged);
    QStringList pass = h.store->callLog().mid(before);
    pass.removeAll(QStringLiteral("deleteAudioChunks"));
    const QString mark = QStringLiteral("markFramesDeleted"), purge = QStringLiteral("purgeDeletedFrames");
    EXPECT_EQ(pass, (QStringList{mark, purge, purge, purge, mark, purge, purge, purge, mark, purge, purge}))
        << "each store call is one batch: a frame to store waits for one at most";
    EXPECT_EQ(h.engine->frames().size(), 2);
}

TEST(EngineRetention, APurgeFailureSkipsTheAudioDeletionAndLeavesTheListsAlone) {
    RetentionHarness h;
    h.store->storedFrames = {storedFrame(h.daysAgo(1), 1), storedFrame(h.daysAgo(8), 2)};
    h.settings->setRetentionPeriod(OstrelRetentionPeriod::forever);
    h.build();
    h.settings->setRetentionPeriod(OstrelRetentionPeriod::oneWeek);
    h.store->failures.insert(QStringLiteral("purgeDeletedFrames"), QStringLiteral("locked"));
    EXPECT_EQ(h.engine->enforceRetentionPolicy(h.clock->now()), 0);
    EXPECT_EQ(h.store->count("deleteAudioChunks"), 0);
    EXPECT_EQ(h.engine->frames().size(), 2);
    EXPECT_EQ(h.engine->runState(),
              OstrelRunState::failed(QStringLiteral("Could not enforce retention policy: locked")));
}

TEST(EngineRetention, PublishedListsFollowTheCutoffAlsoWhenNothingIsNewlyMarked) {
    RetentionHarness h;
    const Date exactlyAtCutoff = h.cutoff();
    h.store->storedFrames = {storedFrame(h.daysAgo(1), 11), storedFrame(exactlyAtCutoff, 12),
                             storedFrame(addingSeconds(exactlyAtCutoff, -0.001), 13)};
    h.store->storedChunks = {storedChunk(h.daysAgo(2)), storedChunk(h.daysAgo(9))};
    h.store->markAnswer = 0; // an earlier, interrupted pass already marked the old frame
    h.store->deleteAudioAnswer = 0;
    h.build(); // retention runs once at start
    ASSERT_EQ(h.engine->frames().size(), 2);
    EXPECT_EQ(h.engine->frames().last().capturedAt, exactlyAtCutoff) << "a frame exactly at the cutoff stays";
    EXPECT_EQ(h.engine->audioChunks().size(), 1);
    EXPECT_EQ(h.store->count("purgeDeletedFrames"), 0) << "nothing marked: no purge from retention";
}

TEST(EngineRetention, RemovingEveryFrameResetsTheReference) {
    RetentionHarness h;
    h.settings->setRetentionPeriod(OstrelRetentionPeriod::forever);
    h.store->storedFrames = {storedFrame(h.daysAgo(9), 5)};
    h.build();
    h.settings->setRetentionPeriod(OstrelRetentionPeriod::oneWeek);
    EXPECT_EQ(h.engine->enforceRetentionPolicy(h.clock->now()), 1);
    EXPECT_TRUE(h.engine->frames().isEmpty());
    EXPECT_FALSE(h.engine->lastSignature());
    EXPECT_FALSE(h.engine->lastCaptureDate());
}

TEST(EngineRetention, TheFirstPassComesAfterSixtySecondsAndRunsAPurgeStepFirst) {
    RetentionHarness h;
    h.build();
    const int purgesAtStart = h.store->count("purgeDeletedFrames");
    const int marksAtStart = h.store->count("markFramesDeleted");
    h.advance(59.0);
    EXPECT_EQ(h.store->count("markFramesDeleted"), marksAtStart);
    h.advance(1.0);
    EXPECT_EQ(h.store->count("purgeDeletedFrames"), purgesAtStart + 1);
    EXPECT_EQ(h.store->count("markFramesDeleted"), marksAtStart + 1);
    const QStringList calls = h.store->callLog();
    EXPECT_LT(calls.lastIndexOf("purgeDeletedFrames"), calls.lastIndexOf("markFramesDeleted"));
    h.advance(60.0);
    EXPECT_EQ(h.store->count("markFramesDeleted"), marksAtStart + 2);
}

TEST(EngineRetention, ReschedulingLeavesOneLoopAndCancellingStopsItWhileItWaits) {
    RetentionHarness h;
    h.build();
    const int marksAtStart = h.store->count("markFramesDeleted");
    h.advance(30.0);
    h.engine->schedulePurgeTask();
    h.engine->schedulePurgeTask();
    h.advance(60.0);
    EXPECT_EQ(h.store->count("markFramesDeleted"), marksAtStart + 1) << "one loop, 60 s after the last scheduling";
    h.engine->shutdown(); // cancels the loop while it waits: no further pass against the closed store
    const QStringList after = h.store->callLog();
    h.advance(600.0);
    EXPECT_EQ(h.store->callLog(), after);
}

} // namespace
