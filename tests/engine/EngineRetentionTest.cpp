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
    pass.removeAll(QStringLiteral("removeSetAsideHistories"));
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

namespace {

// A clock moved far ahead would have retention delete history the user meant to keep; one far
// behind dates what is recorded meanwhile 400 days back, for retention to delete as old once the
// clock is right. The clock jumps 400 days either way, while the program runs or before it
// starts, over a history of frames and chunks. The user is told at once (at the start, or at the
// next pass while running) and only once; nothing is deleted, the store is not even asked, also
// after the clock is set right; the wait lasts until the user chooses the period again.
TEST(EngineRetention, AClockThatJumpsAheadOrBehindDeletesNothingUntilTheUserChoosesThePeriod) {
    const double days = 86400.0;
    struct Case {
        const char* name;
        double jump;
        bool beforeStart;
        const char* told;
    };
    const Case cases[] = {
        {"ahead while running", 400 * days, false, "400 days ahead"},
        {"ahead before the start", 400 * days, true, "400 days after the newest"},
        {"behind while running", -400 * days, false, "400 days back"},
        {"behind before the start", -400 * days, true, "400 days before the newest"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool behind = c.jump < 0;
        RetentionHarness h;
        h.settings->setRetentionPeriod(OstrelRetentionPeriod::threeMonths);
        for (int day = 0; day < 60; ++day)
            h.store->storedFrames.append(storedFrame(h.daysAgo(day), uint64_t(day)));
        h.store->storedChunks = {storedChunk(h.daysAgo(1)), storedChunk(h.daysAgo(50))};
        if (c.beforeStart)
            h.clock->advance(c.jump);
        h.build();
        h.settle();
        if (c.beforeStart) {
            EXPECT_TRUE(h.settings->isRetentionHeld()) << "held by the pass after the history loaded";
            EXPECT_TRUE(pumpUntil([&] { return !h.notifier->posted().isEmpty(); })) << "told at the start";
        } else {
            h.advance(OstrelModel::kPurgeInterval.count() / 1000.0);
            ASSERT_EQ(h.store->count("markFramesDeleted"), 2) << "the passes before the jump work as usual";
            h.clock->advance(c.jump);
        }
        const int storeCallsBefore = h.store->count("markFramesDeleted") + h.store->count("deleteAudioChunks");
        h.advance(OstrelModel::kPurgeInterval.count() / 1000.0);
        EXPECT_TRUE(h.settings->isRetentionHeld());
        if (behind) {
            // Recorded while the clock is behind, then the clock is set right.
            for (int i = 0; i < 3; ++i)
                h.store->storedFrames.append(storedFrame(h.clock->now(), 100 + i));
            h.clock->advance(-c.jump);
        }
        h.advance(3 * OstrelModel::kPurgeInterval.count() / 1000.0);
        h.engine->enforceRetentionPolicyInBackground(h.clock->now());
        h.settle();

        EXPECT_EQ(h.store->storedFrames.size(), behind ? 63 : 60);
        EXPECT_EQ(h.store->storedChunks.size(), 2);
        EXPECT_EQ(h.engine->frames().size(), 60);
        EXPECT_EQ(h.store->count("markFramesDeleted") + h.store->count("deleteAudioChunks"), storeCallsBefore)
            << "the store is not asked to delete";
        EXPECT_TRUE(h.settings->isRetentionHeld());
        ASSERT_TRUE(pumpUntil([&] { return !h.notifier->posted().isEmpty(); }));
        h.settle();
        ASSERT_EQ(h.notifier->posted().size(), 1) << "told once, not at every pass";
        const UserNotice told = h.notifier->posted().first();
        EXPECT_TRUE(told.body.contains(QString::fromUtf8(c.told))) << told.body.toStdString();
        EXPECT_TRUE(told.body.contains(QStringLiteral("Settings, Storage"))) << told.body.toStdString();

        h.settings->setRetentionPeriod(OstrelRetentionPeriod::threeMonths);
        EXPECT_EQ(h.engine->enforceRetentionPolicy(h.clock->now()), behind ? 3 : 60)
            << "the user's word counts: what the clock dated 400 days back goes as old";
    }
}

// A user away for a few weeks is no clock jump: history older than the period goes as before.
TEST(EngineRetention, AGapShorterThanAMonthPastThePeriodIsNoJump) {
    RetentionHarness h;
    h.store->storedFrames = {storedFrame(h.daysAgo(30), 1), storedFrame(h.daysAgo(40), 2)};
    h.build();
    EXPECT_EQ(h.store->storedFrames.size(), 0);
    EXPECT_FALSE(h.settings->isRetentionHeld());
    EXPECT_TRUE(h.notifier->posted().isEmpty());
}

} // namespace

namespace {

// An earlier history the store set aside at opening: the user hears why, how large it is and where,
// and retention removes it once it was set aside before the cutoff, like the rest of the history.
TEST(EngineRetention, AHistorySetAsideIsToldAndGoesOnceOlderThanThePeriod) {
    RetentionHarness h;
    h.store->setAsideAtOpening =
        SetAsideHistory{QStringLiteral("/home/someone/.local/share/com.tovermil.Pastframe/Memory.discarded-1"),
                        h.daysAgo(0), 3 * 1024 * 1024, SetAsideHistory::Reason::keyRejected};
    h.store->setAside = {SetAsideHistory{QStringLiteral("old"), h.daysAgo(10), 1, {}},
                         SetAsideHistory{QStringLiteral("recent"), h.daysAgo(2), 1, {}}};
    h.build();
    h.settle();
    ASSERT_EQ(h.store->setAside.size(), 1);
    EXPECT_EQ(h.store->setAside.first().path, QStringLiteral("recent"));

    ASSERT_TRUE(pumpUntil([&] { return !h.notifier->posted().isEmpty(); }));
    const UserNotice told = h.notifier->posted().first();
    EXPECT_TRUE(told.title.contains(QStringLiteral("set aside"))) << told.title.toStdString();
    for (const char* said : {"keyring", "Memory.discarded-1", "3.1 MB", "one week", "Delete All Data"})
        EXPECT_TRUE(told.body.contains(QString::fromUtf8(said))) << said << ": " << told.body.toStdString();
}

} // namespace
