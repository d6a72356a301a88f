// Start-up with a large history: the store opens and the history loads off the GUI thread while
// the rest of the program is up; what was asked for meanwhile happens once the store is open; a
// quit does not wait for a long opening; damage found after the opening stops recording as damage
// found at the opening does; the list of frames stays bounded for as long as the program runs.
#include "engine/StoreNotices.h"
#include "engine/base/AppInfo.h"
#include "tests/engine/EngineHarness.h"
#include "tests/support/LogCapture.h"

#include <QRegularExpression>
#include <QThread>
#include <future>
#include <thread>

using namespace pastframe;
using namespace pastframe::testing;

namespace {

// Holds a worker until the test lets it go.
class Gate {
public:
    void wait() { m_opened.wait(); }
    void open() { m_promise.set_value(); }

private:
    std::promise<void> m_promise;
    std::shared_future<void> m_opened = m_promise.get_future().share();
};

TEST(EngineStartup, TheStoreOpensOffTheGuiThreadAndARecordingAskedForMeanwhileStartsOnceItIsOpen) {
    EngineHarness h;
    h.settings->setRecordScreenEnabled(true);
    h.settings->setRetentionPeriod(OstrelRetentionPeriod::forever);
    h.store->storedFrames = {storedFrame(addingSeconds(h.clock->now(), -60), 0)};
    h.capturer->images = {signedImage(~0ull)};
    Gate gate;
    std::atomic<bool> openedOnGuiThread = true;
    h.duringOpening = [&](std::shared_ptr<StoreOpening>) {
        openedOnGuiThread = QThread::currentThread() == qApp->thread();
        gate.wait();
    };
    h.build(false);

    EXPECT_TRUE(h.engine->isStoreOpening());
    EXPECT_EQ(h.engine->historyStatus(), QStringLiteral("Opening history…"));
    h.engine->resumeCaptureIfReady(); // the shell's start-up
    EXPECT_FALSE(h.engine->isScreenRunning()) << "nothing is recorded before the store is open";
    EXPECT_TRUE(h.settings->recordScreenEnabled());
    EXPECT_TRUE(h.engine->frames().isEmpty());
    EXPECT_EQ(h.engine->runState(), OstrelRunState::idle()) << "opening is no failure";
    EXPECT_EQ(h.capturer->calls.load(), 0);
    std::optional<QString> searchError;
    h.engine->searchFrames(QStringLiteral("invoice"), 10,
                           [&](QList<QUuid>, std::optional<QString> error) { searchError = error; });
    ASSERT_TRUE(pumpUntil([&] { return searchError.has_value(); }));
    EXPECT_EQ(*searchError, QStringLiteral("The local history is still opening."));

    gate.open();
    h.settle();
    EXPECT_FALSE(openedOnGuiThread);
    EXPECT_FALSE(h.engine->isStoreOpening());
    EXPECT_EQ(h.engine->historyStatus(), QString());
    EXPECT_TRUE(h.engine->isScreenRunning()) << "the start asked for meanwhile runs now";
    ASSERT_EQ(h.engine->frames().size(), 1);
    h.tick();
    EXPECT_EQ(h.store->count(QStringLiteral("persistFrame")), 1);
    EXPECT_EQ(h.engine->frames().size(), 2);
}

// The shell asks for the recordings at its start and every 2 s after; while the history opens that
// is one start of each, said once: that it was asked for and waits, then how it ended.
TEST(EngineStartup, EachStartAskedForWhileTheStoreOpensIsSaidOnce) {
    const struct {
        const char* name;
        std::optional<QString> openingFailure;
        QStringList outcome;
    } cases[] = {
        {"the history opens",
         std::nullopt,
         {QStringLiteral("Screen capture started"),
          QStringLiteral("Audio capture running (system audio: on, microphone: off)")}},
        {"the history fails to open",
         QStringLiteral("The keyring is locked"),
         {QStringLiteral("Screen capture start blocked by storage initialization failure: Could not initialize "
                         "local history: The keyring is locked"),
          QStringLiteral("Audio capture start blocked by storage initialization failure: Could not initialize "
                         "local history: The keyring is locked")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EngineHarness h;
        h.settings->setRecordScreenEnabled(true);
        h.settings->setRecordAudioEnabled(true);
        h.settings->setRecordSystemAudio(true);
        h.settings->setRecordMicrophone(false);
        h.storeOpenFailure = c.openingFailure;
        h.storeOpenFailureCause = StoreFailureCause::keyringLocked;
        Gate gate;
        h.duringOpening = [&](std::shared_ptr<StoreOpening>) { gate.wait(); };
        h.build(false);
        for (int ask = 0; ask < 3; ++ask)
            h.engine->resumeCaptureIfReady();
        gate.open();
        h.settle();
        h.engine->resumeCaptureIfReady();
        h.settle();

        QStringList said;
        for (const QString& line : log.eventsThatMatter())
            if (line.startsWith(QStringLiteral("Screen capture")) || line.startsWith(QStringLiteral("Audio capture")))
                said << line;
        const QStringList expected =
            QStringList{QStringLiteral("Screen capture start requested"),
                        QStringLiteral("Screen capture starts once the local history is open"),
                        QStringLiteral("Audio capture start requested"),
                        QStringLiteral("Audio capture starts once the local history is open")} +
            c.outcome;
        EXPECT_EQ(said.join(QChar('\n')).toStdString(), expected.join(QChar('\n')).toStdString());
    }
}

TEST(EngineStartup, AQuitWhileTheStoreStillOpensGivesTheOpeningUpInsteadOfWaitingForIt) {
    EngineHarness h;
    h.settings->setRecordScreenEnabled(true);
    std::atomic<bool> sawCancel = false;
    h.duringOpening = [&](std::shared_ptr<StoreOpening> opening) {
        while (!opening->isCancelled())
            QThread::yieldCurrentThread(); // a check of a very large history, page after page
        sawCancel = true;
    };
    h.build(false);
    h.engine->resumeCaptureIfReady();
    h.engine->shutdown();
    EXPECT_TRUE(sawCancel);
    EXPECT_TRUE(h.engine->isShutDown());
    EXPECT_FALSE(h.engine->hasWorkInFlight());
    EXPECT_FALSE(h.engine->isScreenRunning());
    EXPECT_FALSE(h.engine->persistentStoreInitializationError()) << "a quit is no failure to open";
    EXPECT_TRUE(h.notifier->posted().isEmpty());
    EXPECT_TRUE(h.settings->recordScreenEnabled()) << "the next start records as before";
    EXPECT_EQ(h.store->count(QStringLiteral("recentFrames")), 0);
}

TEST(EngineStartup, ALongOpeningShowsHowFarItHasComeUntilTheStoreIsOpen) {
    EngineHarness h;
    Gate checked, updating;
    h.duringOpening = [&](std::shared_ptr<StoreOpening> opening) {
        opening->reportProgress({StoreOpening::Step::checking, 0.42});
        checked.wait();
        opening->reportProgress({StoreOpening::Step::updating, std::nullopt});
        updating.wait();
        opening->reportProgress({StoreOpening::Step::updating, 0.5});
    };
    h.build(false);
    QStringList shown{h.engine->historyStatus()};
    QObject::connect(h.engine.get(), &OstrelModel::historyStatusChanged, [&] { shown << h.engine->historyStatus(); });
    EXPECT_TRUE(pumpUntil([&] { return h.engine->historyStatus() == QStringLiteral("Checking history: 42%"); }));
    checked.open();
    EXPECT_TRUE(pumpUntil([&] { return h.engine->historyStatus() == QStringLiteral("Updating history…"); }));
    updating.open();
    h.settle();
    EXPECT_EQ(shown, (QStringList{"Opening history…", "Checking history: 42%", "Updating history…",
                                  "Updating history: 50%", ""}));
    EXPECT_FALSE(h.engine->isStoreOpening());
}

TEST(EngineStartup, DamageFoundAfterTheOpeningStopsRecordingAsDamageAtTheOpeningDoes) {
    EngineHarness h;
    h.settings->setRetentionPeriod(OstrelRetentionPeriod::forever);
    h.capturer->images = {signedImage(0), signedImage(~0ull)};
    std::shared_ptr<StoreOpening> kept;
    h.duringOpening = [&](std::shared_ptr<StoreOpening> opening) { kept = opening; };
    h.build();
    ASSERT_TRUE(h.engine->startScreenCapture());
    h.tick();
    ASSERT_EQ(h.store->count(QStringLiteral("persistFrame")), 1);

    // The check of every page, still running in the background, finds a page that fails.
    const QString damage = QStringLiteral("The history database is damaged: page 7 fails its authentication check");
    std::thread([&] { kept->reportDamage(damage); }).join();
    ASSERT_TRUE(pumpUntil([&] { return !h.engine->isScreenRunning(); }));
    h.settle();
    EXPECT_FALSE(h.engine->isScreenRunning());
    EXPECT_TRUE(h.settings->recordScreenEnabled()) << "the user's preference stays";
    EXPECT_TRUE(h.engine->runState().message().contains(QStringLiteral("page 7")));
    EXPECT_TRUE(h.engine->persistentStoreInitializationError());
    EXPECT_FALSE(h.engine->startScreenCapture());
    EXPECT_FALSE(h.engine->startAudioCapture());
    h.advance(10.0);
    EXPECT_EQ(h.store->count(QStringLiteral("persistFrame")), 1) << "nothing more is written";
    EXPECT_EQ(h.engine->frames().size(), 1) << "what was recorded stays shown";
    int told = 0;
    for (const UserNotice& notice : h.notifier->posted())
        told += notice.identifier == StoreNotices::kIdentifier && notice.body.contains(QStringLiteral("damaged"));
    EXPECT_EQ(told, 1);
}

// The store looks at its keys in the keyring as it writes and once more as it closes: the user hears
// of a key written back, or refused by the keyring, when the store tells it, also at the very end.
TEST(EngineStartup, WhatTheStoreSaysOfItsKeysInTheKeyringIsToldAlsoAsTheProgramEnds) {
    EngineHarness h;
    std::shared_ptr<StoreOpening> kept;
    h.duringOpening = [&](std::shared_ptr<StoreOpening> opening) { kept = opening; };
    h.build();
    const auto told = [&] {
        QStringList titles;
        for (const UserNotice& notice : h.notifier->posted())
            if (notice.identifier == StoreNotices::kKeyItemIdentifier)
                titles << notice.title;
        return titles;
    };

    std::thread([&] { kept->reportKeyItem(StoreOpening::KeyItemNews::notWrittenBack); }).join();
    ASSERT_TRUE(pumpUntil([&] { return told().size() == 1; }));
    EXPECT_TRUE(told().first().contains(QStringLiteral("could not put its key back")));

    // The close writes the key back: told before the program ends, no event loop to come.
    h.store->duringShutdown = [&] {
        std::thread([&] { kept->reportKeyItem(StoreOpening::KeyItemNews::writtenBack); }).join();
    };
    h.engine->shutdown();
    ASSERT_EQ(told().size(), 2);
    EXPECT_TRUE(told().last().contains(QStringLiteral("back in your keyring")));
}

// Until the store says a key of the history is back in a keyring, the running program is all that
// keeps the history: the engine says so, for the tray, and its notice stays on screen until the one
// that says the key is back replaces it.
TEST(EngineStartup, AKeyHeldOnlyByTheProgramIsPublishedAndItsNoticeStaysUntilTheKeyIsBack) {
    EngineHarness h;
    std::shared_ptr<StoreOpening> kept;
    h.duringOpening = [&](std::shared_ptr<StoreOpening> opening) { kept = opening; };
    h.build();
    int changes = 0;
    QObject::connect(h.engine.get(), &OstrelModel::keyHeldOnlyInMemoryChanged, [&] { ++changes; });
    const auto told = [&] { return h.notifier->postedUnder(StoreNotices::kKeyItemIdentifier); };
    EXPECT_FALSE(losesRecording(h.engine->historyKeyAtQuit()));

    using News = StoreOpening::KeyItemNews;
    using Stay = UserNotice::Stay;
    const struct {
        News news;
        bool heldOnlyInMemory;
        Stay stay;
        int changes;
    } steps[] = {
        {News::noKeyring, true, Stay::untilReplaced, 1}, {News::keyringRefused, true, Stay::untilReplaced, 1},
        {News::writtenBack, false, Stay::aWhile, 2},     {News::notWrittenBack, true, Stay::untilReplaced, 3},
        {News::writtenBack, false, Stay::aWhile, 4},
    };
    for (qsizetype step = 0; step < qsizetype(std::size(steps)); ++step) {
        const auto& s = steps[step];
        SCOPED_TRACE(step);
        std::thread([&] { kept->reportKeyItem(s.news); }).join();
        ASSERT_TRUE(pumpUntil([&] { return told().size() == step + 1; }));
        EXPECT_EQ(losesRecording(h.engine->historyKeyAtQuit()), s.heldOnlyInMemory);
        EXPECT_EQ(told().last().stay, s.stay);
        EXPECT_EQ(changes, s.changes) << "told only when it changes";
    }

    // A quit while the key is held here only loses the history: the notice that stays while the
    // program runs gives way to one that says so, and leaves the screen as others do.
    std::thread([&] { kept->reportKeyItem(News::noKeyring); }).join();
    ASSERT_TRUE(pumpUntil([&] { return losesRecording(h.engine->historyKeyAtQuit()); }));
    h.engine->shutdown();
    ASSERT_FALSE(told().isEmpty());
    EXPECT_EQ(told().last().title, StoreNotices::keyAtQuit(HistoryKeyAtQuit::historyLost)->title);
    EXPECT_EQ(told().last().stay, Stay::aWhile);
}

TEST(EngineStartup, AQuitWithTheKeyInTheKeyringSaysNothingOfIt) {
    EngineHarness h;
    std::shared_ptr<StoreOpening> kept;
    h.duringOpening = [&](std::shared_ptr<StoreOpening> opening) { kept = opening; };
    h.build();
    std::thread([&] { kept->reportKeyItem(StoreOpening::KeyItemNews::noKeyring); }).join();
    ASSERT_TRUE(pumpUntil([&] { return losesRecording(h.engine->historyKeyAtQuit()); }));
    std::thread([&] { kept->reportKeyItem(StoreOpening::KeyItemNews::writtenBack); }).join();
    ASSERT_TRUE(pumpUntil([&] { return !losesRecording(h.engine->historyKeyAtQuit()); }));
    h.engine->shutdown();
    for (const UserNotice& notice : h.notifier->posted())
        EXPECT_NE(notice.title, StoreNotices::keyAtQuit(HistoryKeyAtQuit::historyLost)->title);
}

// What quitting does to the history follows what the store said last of its keys, and so do the words
// at the quit. A key held only in memory that opened the history Delete All Data deleted loses nothing:
// the quit is not worth a question, the notice that stayed while it was the history's gives way at
// once, and the quit says that the next start finishes the deletion. Once the deletion's new keys are
// in a keyring, a quit says nothing of keys; should that keyring go too, what was recorded since the
// deletion is lost, and the quit says so. News told together are read as the last of them.
TEST(EngineStartup, AQuitSaysWhatBecomesOfTheHistoryAfterDeleteAllDataTookTheKeyHeldInMemory) {
    using News = StoreOpening::KeyItemNews;
    struct Case {
        const char* name;
        // Each step's news are told together, before the engine hears any of them.
        QList<QList<News>> steps;
        HistoryKeyAtQuit atQuit;
    };
    const Case cases[] = {
        {"the key in no keyring", {{News::noKeyring}}, HistoryKeyAtQuit::historyLost},
        {"its history deleted, waiting for a keyring",
         {{News::noKeyring}, {News::deletedWithHistory}},
         HistoryKeyAtQuit::deletionFinishesAtNextStart},
        {"the new keys in a new keyring",
         {{News::noKeyring}, {News::deletedWithHistory}, {News::keysReplaced}},
         HistoryKeyAtQuit::kept},
        {"deleted and replaced, told together",
         {{News::keyringRefused}, {News::deletedWithHistory, News::keysReplaced}},
         HistoryKeyAtQuit::kept},
        {"the new keys' keyring deleted too",
         {{News::noKeyring}, {News::deletedWithHistory}, {News::keysReplaced}, {News::noKeyring}},
         HistoryKeyAtQuit::recordedSinceDeletionLost},
        {"a deletion with the key in a keyring, then the keyring deleted",
         {{News::keysReplaced}, {News::notWrittenBack}},
         HistoryKeyAtQuit::recordedSinceDeletionLost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness h;
        std::shared_ptr<StoreOpening> kept;
        h.duringOpening = [&](std::shared_ptr<StoreOpening> opening) { kept = opening; };
        h.build();
        const auto told = [&] { return h.notifier->postedUnder(StoreNotices::kKeyItemIdentifier); };
        for (const QList<News>& step : c.steps) {
            std::thread([&] {
                for (const News news : step)
                    kept->reportKeyItem(news);
            }).join();
            // Told from the store's thread, which has handed each of them to this one by now; the
            // notices go out on a worker.
            QCoreApplication::sendPostedEvents();
            h.settle();
        }
        EXPECT_EQ(h.engine->historyKeyAtQuit(), c.atQuit);
        EXPECT_EQ(losesRecording(h.engine->historyKeyAtQuit()), losesRecording(c.atQuit));
        if (!losesRecording(c.atQuit)) {
            ASSERT_FALSE(told().isEmpty());
            EXPECT_EQ(told().last().stay, UserNotice::Stay::aWhile) << "no notice stays that says to keep running";
        }
        const qsizetype toldBefore = told().size();
        h.engine->shutdown();
        const std::optional<UserNotice> atQuit = StoreNotices::keyAtQuit(c.atQuit);
        ASSERT_EQ(told().size(), toldBefore + (atQuit ? 1 : 0));
        if (atQuit) {
            EXPECT_EQ(told().last().title.toStdString(), atQuit->title.toStdString());
            EXPECT_EQ(told().last().body.toStdString(), atQuit->body.toStdString());
        }
    }
}

// The words at a quit: the history lost, or only what was recorded since Delete All Data, where the
// key held only in memory is lost with the program; nothing lost, and the deletion finished at the
// next start, where that key opened the history deleted.
TEST(EngineStartup, TheWordsAtAQuitSayWhatIsLostWithTheKeyAndNothingElse) {
    for (const HistoryKeyAtQuit atQuit : {HistoryKeyAtQuit::historyLost, HistoryKeyAtQuit::recordedSinceDeletionLost,
                                          HistoryKeyAtQuit::deletionFinishesAtNextStart}) {
        SCOPED_TRACE(int(atQuit));
        const std::optional<UserNotice> notice = StoreNotices::keyAtQuit(atQuit);
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->body.contains(QStringLiteral("cannot be opened again")), losesRecording(atQuit));
        EXPECT_EQ(notice->body.contains(QStringLiteral("since you deleted all data")),
                  atQuit == HistoryKeyAtQuit::recordedSinceDeletionLost);
        EXPECT_EQ(notice->body.contains(QStringLiteral("nothing is lost")), !losesRecording(atQuit));
        EXPECT_EQ(notice->body.contains(QStringLiteral("next start")), !losesRecording(atQuit));
        EXPECT_EQ(notice->stay, UserNotice::Stay::aWhile) << "the program it speaks of has ended";
    }
    EXPECT_FALSE(StoreNotices::keyAtQuit(HistoryKeyAtQuit::kept));
}

// A start after a run that ended with the key in no keyring cannot tell a quit from a crash or a kill
// (which said nothing): what it says of that run's end holds for all three.
TEST(EngineStartup, WhatAStartSaysOfHowTheLastRunEndedHoldsForAKill) {
    const QString app = AppInfo::displayName();
    QList<UserNotice> atStart{StoreNotices::historySetAside({QStringLiteral("/tmp/Memory.discarded-1"), Date(), 1024,
                                                             SetAsideHistory::Reason::keyNotInKeyring},
                                                            OstrelRetentionPeriod::forever),
                              StoreNotices::deletionFinished()};
    for (const auto news : {StoreOpening::LastRunKeyNews::lost, StoreOpening::LastRunKeyNews::lostAndSetAside,
                            StoreOpening::LastRunKeyNews::back, StoreOpening::LastRunKeyNews::deletedAnyway})
        atStart << StoreNotices::lastRunKey(news);
    for (const UserNotice& notice : atStart) {
        SCOPED_TRACE(notice.title.toStdString());
        EXPECT_TRUE(notice.body.contains(app + QStringLiteral(" last ended")) ||
                    notice.body.contains(app + QStringLiteral(" ended")))
            << notice.body.toStdString();
        EXPECT_FALSE(notice.body.contains(QRegularExpression(QStringLiteral("%1 (quit|quits|exited)\\b").arg(app))))
            << notice.body.toStdString();
    }
}

// The last run ended while the key of the history was in no keyring, killed where a quit would have
// said so itself: the notice it left on screen, that it holds the key and goes on recording, is
// replaced at once by what the opening found, also while there is no keyring yet; the openings tried
// again every half minute do not say it again, and a key that comes back is told as back. The notice
// of a set-aside history is told beside it, and nothing of it is a key held by this run.
TEST(EngineStartup, AStartAfterARunEndedWithTheKeyInNoKeyringReplacesThatRunsNoticeAtOnceAndOnce) {
    using LastRun = StoreOpening::LastRunKeyNews;
    struct Opening {
        std::optional<LastRun> news;
        bool opens;
        // The notice of the key this opening adds, if any.
        std::optional<LastRun> tells;
    };
    struct Case {
        const char* name;
        QList<Opening> openings;
        bool setAside = false;
    };
    const Case cases[] = {
        {"no keyring until a new one",
         {{LastRun::lost, false, LastRun::lost}, {LastRun::lost, false, {}}, {LastRun::lostAndSetAside, true, {}}},
         true},
        {"a new keyring already", {{LastRun::lostAndSetAside, true, LastRun::lostAndSetAside}}, true},
        {"no keyring until the deleted one comes back",
         {{LastRun::lost, false, LastRun::lost}, {LastRun::back, true, LastRun::back}}},
        {"the deleted keyring back already", {{LastRun::back, true, LastRun::back}}},
        {"all data being deleted, no keyring at first",
         {{LastRun::deletedAnyway, false, LastRun::deletedAnyway}, {LastRun::deletedAnyway, true, {}}}},
        {"the key in a keyring when the last run ended", {{{}, false, {}}, {{}, true, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness h;
        h.storeOpenFailureCause = StoreFailureCause::noKeyring;
        if (c.setAside)
            h.store->setAsideAtOpening = SetAsideHistory{QStringLiteral("/tmp/Memory.discarded-1"), h.clock->now(),
                                                         1024, SetAsideHistory::Reason::keyNotInKeyring};
        h.duringOpening = [&](std::shared_ptr<StoreOpening> opening) {
            const Opening& now = c.openings.at(h.storeOpenings - 1);
            if (now.news)
                opening->reportLastRunKey(*now.news);
            h.storeOpenFailure = now.opens ? std::nullopt : std::optional<QString>(QStringLiteral("No keyring"));
        };
        const auto told = [&] { return h.notifier->postedUnder(StoreNotices::kKeyItemIdentifier); };
        QList<UserNotice> expected;
        for (qsizetype opening = 0; opening < c.openings.size(); ++opening) {
            SCOPED_TRACE(opening);
            if (opening == 0)
                h.build();
            else
                h.advance(StoreAvailability::kRetryInterval.count() / 1000.0);
            ASSERT_EQ(h.storeOpenings, opening + 1);
            if (const std::optional<LastRun> tells = c.openings.at(opening).tells)
                expected << StoreNotices::lastRunKey(*tells);
            const QList<UserNotice> notices = told();
            ASSERT_EQ(notices.size(), expected.size());
            for (qsizetype i = 0; i < notices.size(); ++i) {
                EXPECT_EQ(notices.at(i).title, expected.at(i).title);
                EXPECT_EQ(notices.at(i).body, expected.at(i).body);
                EXPECT_EQ(notices.at(i).stay, UserNotice::Stay::aWhile) << "the run that held the key has ended";
            }
            EXPECT_FALSE(losesRecording(h.engine->historyKeyAtQuit()));
        }
        EXPECT_FALSE(h.engine->persistentStoreInitializationError()) << "the last opening opened";
        int setAsideTold = 0;
        for (const UserNotice& notice : h.notifier->posted())
            setAsideTold += notice.identifier == StoreNotices::kSetAsideIdentifier;
        EXPECT_EQ(setAsideTold, c.setAside ? 1 : 0);
    }
}

TEST(EngineStartup, AFrameStoredWhileTheHistoryLoadsStaysInFrontAndStaysTheReference) {
    EngineHarness h;
    h.settings->setRetentionPeriod(OstrelRetentionPeriod::forever);
    const MemoryFrame loaded = storedFrame(addingSeconds(h.clock->now(), -60), 0);
    h.store->storedFrames = {loaded};
    h.capturer->images = {signedImage(~0ull)};
    Gate gate;
    h.store->beforeRecentFrames = [&] { gate.wait(); };
    h.build(false);
    ASSERT_TRUE(pumpUntil([&] { return !h.engine->isStoreOpening(); }));
    ASSERT_TRUE(h.engine->startScreenCapture());
    h.scheduler->runDue();
    ASSERT_TRUE(pumpUntil([&] { return h.engine->frames().size() == 1; }));
    const QUuid recorded = h.engine->frames().first().id;

    gate.open();
    h.settle();
    ASSERT_EQ(h.engine->frames().size(), 2);
    EXPECT_EQ(h.engine->frames().first().id, recorded);
    EXPECT_EQ(h.engine->frames().last().id, loaded.id);
    EXPECT_EQ(h.engine->lastSignature(), FrameSignature{~0ull}) << "the frame just recorded, not the loaded one";
    EXPECT_EQ(h.engine->lastCaptureDate(), h.engine->frames().first().capturedAt);
}

TEST(EngineStartup, TheListOfFramesStaysBoundedForTheWholeRunAndOnlyTheNewestKeepTheirPictures) {
    EngineHarness h;
    h.settings->setRetentionPeriod(OstrelRetentionPeriod::forever);
    for (int i = 0; i < OstrelModel::kHeldFrames + 20; ++i)
        h.store->storedFrames.append(storedFrame(addingSeconds(h.clock->now(), -3600.0 - i), uint64_t(i)));
    const QList<MemoryFrame> history = h.store->storedFrames;
    const int recorded = int(OstrelModel::kFramesWithPreview) + 10;
    for (int i = 0; i < recorded; ++i)
        h.capturer->images.push_back(signedImage(i % 2 ? 0ull : ~0ull));
    h.build();
    ASSERT_EQ(h.engine->frames().size(), OstrelModel::kHeldFrames);
    ASSERT_TRUE(h.engine->startScreenCapture());
    // The first screenshot is taken at the start, then one every 2 s: one per scripted image.
    for (int i = 1; i < recorded; ++i)
        h.advance(2.0);
    ASSERT_EQ(h.store->count(QStringLiteral("persistFrame")), recorded);

    const QList<MemoryFrame>& frames = h.engine->frames();
    EXPECT_EQ(frames.size(), OstrelModel::kHeldFrames) << "as many as after a restart, not one more";
    EXPECT_EQ(frames.last().id, history[OstrelModel::kHeldFrames - recorded - 1].id) << "the oldest went";
    for (int i = 0; i < recorded; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].thumbnailJPEG.isEmpty(), i >= OstrelModel::kFramesWithPreview);
    }
}

} // namespace
