// Construction, published state, capture control, sleep and wake, shut-down.
#include "engine/SafeguardNotices.h"
#include "tests/engine/EngineHarness.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestCallbacks.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QThread>
#include <QWindow>

using namespace pastframe;
using namespace pastframe::testing;

namespace {

Date at(double seconds) {
    return dateFromSecondsSince1970(1'700'000'000.0 + seconds);
}

TEST(EngineConstruction, AGivenStoreLoadsItsHistoryAndStartsNothing) {
    EngineHarness h;
    h.settings->setRecordScreenEnabled(true);
    h.settings->setRecordAudioEnabled(true);
    h.settings->setRetentionPeriod(OstrelRetentionPeriod::forever);
    h.store->storedFrames = {storedFrame(at(-10), 42), storedFrame(at(-20), 7)};
    h.store->storedChunks = {storedChunk(at(-15))};
    h.build();
    EXPECT_EQ(h.engine->runState(), OstrelRunState::idle());
    EXPECT_FALSE(h.engine->persistentStoreInitializationError());
    EXPECT_EQ(h.engine->frames().size(), 2);
    EXPECT_EQ(h.engine->audioChunks().size(), 1);
    EXPECT_EQ(h.engine->lastSignature()->value, 42u);
    EXPECT_EQ(*h.engine->lastCaptureDate(), at(-10));
    EXPECT_FALSE(h.engine->isScreenRunning());
    EXPECT_FALSE(h.engine->isAudioRunning());
    EXPECT_EQ(h.audio->starts, 0);
    EXPECT_TRUE(h.engine->isPurgeLoopScheduled());
    EXPECT_FALSE(h.engine->captureStatus().isScreenRunning());
    EXPECT_FALSE(h.engine->captureStatus().isAudioRunning());
}

TEST(EngineConstruction, AStoreThatFailsToOpenFallsBackAndRefusesEveryStart) {
    EngineHarness h;
    h.storeOpenFailure = QStringLiteral("keyring locked");
    h.build();
    const OstrelRunState expected =
        OstrelRunState::failed(QStringLiteral("Could not initialize local history: keyring locked"));
    EXPECT_EQ(h.engine->runState(), expected);
    EXPECT_EQ(h.engine->persistentStoreInitializationError(), expected.message());
    EXPECT_GE(h.store->count("recentFrames"), 1) << "the fallback store's (empty) history is loaded";
    EXPECT_GE(h.store->count("markFramesDeleted"), 1) << "retention still runs once";
    EXPECT_TRUE(h.engine->isPurgeLoopScheduled());

    EXPECT_FALSE(h.engine->startScreenCapture());
    EXPECT_TRUE(h.settings->recordScreenEnabled()) << "only the user turns recording off";
    EXPECT_FALSE(h.engine->startAudioCapture());
    EXPECT_TRUE(h.settings->recordAudioEnabled());
    EXPECT_EQ(h.engine->runState(), expected);
    EXPECT_EQ(h.audio->starts, 0);
    EXPECT_FALSE(h.engine->isCaptureLoopRunning());
}

TEST(EngineConstruction, AHistoryThatFailsToLoadPublishesTheFailureAndSkipsRetention) {
    EngineHarness h;
    h.store->failures.insert(QStringLiteral("recentFrames"), QStringLiteral("bad page"));
    h.build();
    EXPECT_EQ(h.engine->runState(), OstrelRunState::failed(QStringLiteral("Could not load local history: bad page")));
    EXPECT_TRUE(h.engine->frames().isEmpty());
    EXPECT_EQ(h.store->count("markFramesDeleted"), 0);
    EXPECT_TRUE(h.engine->isPurgeLoopScheduled());
}

TEST(EngineConstruction, FailingAudioChunksKeepTheLoadedFrames) {
    EngineHarness h;
    h.store->storedFrames = {storedFrame(at(-10), 42)};
    h.store->failures.insert(QStringLiteral("recentAudioChunks"), QStringLiteral("bad row"));
    h.build();
    EXPECT_EQ(h.engine->frames().size(), 1);
    EXPECT_EQ(h.engine->lastSignature()->value, 42u);
    EXPECT_EQ(h.engine->runState(), OstrelRunState::failed(QStringLiteral("Could not load local history: bad row")));
}

TEST(EnginePublishedState, RunStateNotifiesOnlyOnARealChangeAndTheStatusMirrorsFlags) {
    EngineHarness h;
    h.build();
    QSignalSpy states(h.engine.get(), &OstrelModel::runStateChanged);
    QSignalSpy engineScreen(h.engine.get(), &OstrelModel::isScreenRunningChanged);
    QSignalSpy statusScreen(&h.engine->captureStatus(), &CaptureStatus::isScreenRunningChanged);
    QSignalSpy statusAudio(&h.engine->captureStatus(), &CaptureStatus::isAudioRunningChanged);

    h.engine->stopScreenCapture(OstrelModel::RecordingPreference::unchanged,
                                OstrelRunState::idle()); // idle while idle, flag false while false
    EXPECT_EQ(states.count(), 0);
    EXPECT_EQ(engineScreen.count(), 1) << "a published write notifies on every assignment";
    EXPECT_EQ(statusScreen.count(), 0);

    h.engine->startScreenCapture();
    h.engine->stopScreenCapture(OstrelModel::RecordingPreference::turnedOff, OstrelRunState::idle());
    EXPECT_EQ(statusScreen.count(), 2);
    EXPECT_EQ(states.count(), 2);

    ASSERT_TRUE(h.engine->startAudioCapture());
    EXPECT_TRUE(h.engine->captureStatus().isAudioRunning());
    h.engine->stopAudioCapture(OstrelModel::RecordingPreference::unchanged);
    h.engine->stopAudioCapture(OstrelModel::RecordingPreference::unchanged); // false while false
    EXPECT_FALSE(h.engine->captureStatus().isAudioRunning());
    EXPECT_EQ(statusAudio.count(), 2);
}

TEST(EngineCaptureControl, StartsAndTheirRefusals) {
    EngineHarness h;
    h.build();
    h.permissions->screen = false;
    EXPECT_FALSE(h.engine->startScreenCapture());
    EXPECT_EQ(h.engine->runState(), OstrelRunState::permissionsRequired());
    EXPECT_TRUE(h.settings->recordScreenEnabled()) << "the next resume tries again";
    EXPECT_FALSE(h.engine->startAudioCapture());
    EXPECT_FALSE(h.settings->recordAudioEnabled());

    h.permissions->screen = true;
    EXPECT_TRUE(h.engine->startScreenCapture());
    EXPECT_TRUE(h.engine->startScreenCapture()) << "already running";

    h.modelDownloaded = false;
    EXPECT_FALSE(h.engine->startAudioCapture());
    EXPECT_EQ(h.engine->runState(), OstrelRunState::modelRequired());
    EXPECT_FALSE(h.settings->recordAudioEnabled());
}

// The list of excluded applications was lost with a damaged settings file and no copy could stand
// in: screen recording waits, and says why, until the user sets the list again.
TEST(EngineCaptureControl, LostExclusionsKeepScreenRecordingOffUntilTheUserSetsThem) {
    EngineHarness h;
    const QString path = h.folder.filePath("damaged.json");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"onboardingCompleted": true, "recordScreenEnabled": true, "blacklistedBundleIdentifiers": [")");
    }
    h.settingsToGive = OstrelSettings::fromFile(path, EarlierHistory::kept);
    h.settings = h.settingsToGive.get();
    ASSERT_TRUE(h.settings->areExcludedApplicationsUnconfirmed());
    h.build();
    h.engine->resumeCaptureIfReady();
    EXPECT_FALSE(h.engine->isScreenRunning());
    EXPECT_EQ(h.engine->runState(), OstrelRunState::failed(SafeguardNotices::kExclusionsUnconfirmed));
    EXPECT_EQ(h.capturer->calls, 0);
    ASSERT_TRUE(pumpUntil([&] { return !h.notifier->posted().isEmpty(); }));
    EXPECT_TRUE(h.notifier->posted().first().body.contains(QStringLiteral("damaged.json.unreadable")));
    EXPECT_TRUE(h.notifier->posted().first().body.contains(SafeguardNotices::kExclusionsUnconfirmed));

    h.settings->setBlacklistedBundleIdentifiers({QStringLiteral("vault.app")});
    h.engine->resumeCaptureIfReady();
    EXPECT_TRUE(h.engine->isScreenRunning());
}

// A change the settings file cannot take, made from the tray menu or the settings window, holds for
// this run and is told at once: the file and the reason, so that the next start is no surprise.
TEST(EngineCaptureControl, AChangeThatCannotBeSavedIsToldWithTheFileAndTheReason) {
    struct Case {
        const char* name;
        std::function<void(EngineHarness&)> change;
        std::function<bool(EngineHarness&)> holds;
        const char* setting;
    };
    const Case cases[] = {
        {"Record Screen switched off in the menu",
         [](EngineHarness& h) {
             h.engine->stopScreenCapture(OstrelModel::RecordingPreference::turnedOff, OstrelRunState::idle());
         },
         [](EngineHarness& h) { return !h.settings->recordScreenEnabled() && !h.engine->isScreenRunning(); },
         "Record Screen"},
        {"Record Audio switched off in the menu",
         [](EngineHarness& h) { h.engine->stopAudioCapture(OstrelModel::RecordingPreference::turnedOff); },
         [](EngineHarness& h) { return !h.settings->recordAudioEnabled() && !h.engine->isAudioRunning(); },
         "Record Audio"},
        {"a period chosen in Settings",
         [](EngineHarness& h) { h.settings->setRetentionPeriod(OstrelRetentionPeriod::oneYear); },
         [](EngineHarness& h) { return h.settings->retentionPeriod() == OstrelRetentionPeriod::oneYear; },
         "Retention Period"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness h;
        h.build();
        ASSERT_TRUE(h.engine->startScreenCapture());
        ASSERT_TRUE(h.engine->startAudioCapture());
        h.settle();
        // A folder where the file was: not even root can write the file then.
        const QString path = h.settings->defaults().fileName();
        ASSERT_TRUE(QFile::remove(path));
        ASSERT_TRUE(QDir().mkdir(path));
        const qsizetype toldBefore = h.notifier->posted().size();
        LogCapture log;
        c.change(h);
        EXPECT_TRUE(c.holds(h)) << "the user's choice holds for this run";
        ASSERT_TRUE(pumpUntil([&] { return h.notifier->posted().size() > toldBefore; }));
        const UserNotice told = h.notifier->posted().last();
        EXPECT_EQ(told.identifier, SafeguardNotices::kUnsavedIdentifier);
        for (const QString& said : {QStringLiteral("settings.json"), QStringLiteral("a folder stands in its place"),
                                    QString::fromUtf8(c.setting)})
            EXPECT_TRUE(told.body.contains(said)) << said.toStdString() << ": " << told.body.toStdString();
        QStringList saidInLog;
        for (const QString& line : log.messages(QStringLiteral("com.tovermil.Pastframe.app-lifecycle")))
            if (line.startsWith(QStringLiteral("Settings could not be saved")))
                saidInLog << line;
        ASSERT_EQ(saidInLog.size(), 1) << saidInLog.join('\n').toStdString();
        EXPECT_TRUE(saidInLog.first().contains(path)) << saidInLog.first().toStdString();
    }
}

TEST(EngineCaptureControl, AudioWithNoSourceOrNothingStartedIsNotMarkedRunning) {
    EngineHarness h;
    h.build();
    h.settings->setRecordMicrophone(false);
    h.settings->setRecordSystemAudio(false);
    EXPECT_FALSE(h.engine->startAudioCapture());
    EXPECT_FALSE(h.settings->recordAudioEnabled());
    EXPECT_FALSE(h.engine->isAudioRunning());
    EXPECT_EQ(h.audio->starts, 0);

    // Only the microphone, access not granted yet: the request goes out, nothing is marked running.
    h.settings->setRecordMicrophone(true);
    h.permissions->microphone = false;
    h.permissions->microphoneAnswer = false;
    EXPECT_FALSE(h.engine->startAudioCapture());
    EXPECT_EQ(h.permissions->microphoneRequests, 1);
    EXPECT_FALSE(h.engine->isAudioRunning());
    EXPECT_FALSE(h.engine->captureStatus().isAudioRunning());
    EXPECT_EQ(h.audio->starts, 0);
}

TEST(EngineCaptureControl, AMicrophoneGrantedLaterStartsTheWaitingAudio) {
    EngineHarness h;
    h.build();
    h.settings->setRecordSystemAudio(false);
    h.permissions->microphone = false;
    h.permissions->microphoneAnswer = true; // the fake answers at once, and grants
    h.engine->startAudioCapture();
    ASSERT_TRUE(pumpUntil([&] { return h.engine->isAudioRunning(); }));
    EXPECT_TRUE(h.audio->lastMicrophone);
    EXPECT_FALSE(h.audio->lastSystem);
}

TEST(EngineCaptureControl, ACoordinatorThatStartsNothingLeavesAudioStopped) {
    EngineHarness h;
    h.build();
    h.audio->startsNothing = true;
    EXPECT_TRUE(h.engine->startAudioCapture()) << "the start was launched";
    EXPECT_FALSE(h.engine->isAudioRunning());
    EXPECT_FALSE(h.engine->captureStatus().isAudioRunning());

    h.audio->startsNothing = false;
    EXPECT_TRUE(h.engine->startAudioCapture());
    EXPECT_TRUE(h.engine->isAudioRunning());
    EXPECT_TRUE(h.audio->lastSystem);
    h.engine->stopAudioCapture(OstrelModel::RecordingPreference::turnedOff);
    EXPECT_FALSE(h.engine->isAudioRunning());
    EXPECT_FALSE(h.settings->recordAudioEnabled());
}

TEST(EngineCaptureControl, AFailedAudioStartPublishesTheFailureOnce) {
    EngineHarness h;
    h.build();
    struct StartError final : Error {
        QString domain() const override { return QStringLiteral("Fake.Audio"); }
        int code() const override { return 3; }
        QString description() const override { return QStringLiteral("no pulse server"); }
    };
    h.audio->startFailure = [] { throw StartError(); };
    QSignalSpy states(h.engine.get(), &OstrelModel::runStateChanged);
    EXPECT_TRUE(h.engine->startAudioCapture()) << "the start was launched";
    EXPECT_FALSE(h.engine->isAudioRunning());
    EXPECT_FALSE(h.settings->recordAudioEnabled());
    EXPECT_EQ(h.engine->runState(), OstrelRunState::failed(QStringLiteral("no pulse server")));
    h.engine->startAudioCapture();
    EXPECT_EQ(states.count(), 1);
}

TEST(EngineSleepWake, TwoWakeSignalsGiveOneResumeOneSecondAfterTheSecond) {
    EngineHarness h;
    h.build();
    h.engine->startScreenCapture();
    h.tick();
    h.engine->restartCaptureAfterWake(1.0);
    EXPECT_FALSE(h.engine->isScreenRunning());
    EXPECT_EQ(h.engine->runState(), OstrelRunState::idle());
    h.advance(0.5);
    h.engine->restartCaptureAfterWake(1.0);
    h.advance(0.9);
    EXPECT_FALSE(h.engine->isScreenRunning());
    const int capturesBefore = h.capturer->calls;
    h.advance(0.1);
    EXPECT_TRUE(h.engine->isScreenRunning());
    EXPECT_EQ(h.capturer->calls, capturesBefore + 1) << "exactly one resumed loop ticked";
    h.advance(2.0);
    EXPECT_EQ(h.capturer->calls, capturesBefore + 2);
}

TEST(EngineSleepWake, ASleepCancelsAPendingResumeAndKeepsThePreferences) {
    EngineHarness h;
    h.build();
    h.engine->startScreenCapture();
    h.tick();
    h.engine->restartCaptureAfterWake(1.0);
    EXPECT_TRUE(h.engine->isWakeResumePending());
    h.engine->stopCaptureForSleep();
    EXPECT_FALSE(h.engine->isWakeResumePending());
    h.advance(5.0);
    EXPECT_FALSE(h.engine->isScreenRunning());
    EXPECT_TRUE(h.settings->recordScreenEnabled());
}

// The tray asks the engine to resume every 2 s (and a store that comes back asks too); a sleep
// pause holds through all of that until the wake, then recording comes back 1 s later.
TEST(EngineSleepWake, ASleepPauseHoldsAgainstEveryOtherResumeUntilTheWake) {
    EngineHarness h;
    h.settings->setRecordAudioEnabled(true);
    for (int i = 0; i < 40; ++i)
        h.capturer->images.push_back(signedImage(i % 2 == 0 ? 0 : ~uint64_t(0)));
    h.build();
    h.engine->startScreenCapture();
    h.engine->startAudioCapture();
    h.advance(4.0);
    ASSERT_TRUE(h.engine->isAudioRunning());
    const qsizetype storedBeforeSleep = h.store->storedFrames.size();
    ASSERT_GT(storedBeforeSleep, 0);

    h.engine->stopCaptureForSleep();
    for (int poll = 0; poll < 5; ++poll) {
        h.engine->resumeCaptureIfReady();
        h.advance(2.0);
    }
    EXPECT_FALSE(h.engine->isScreenRunning());
    EXPECT_FALSE(h.engine->isAudioRunning());
    EXPECT_EQ(h.store->storedFrames.size(), storedBeforeSleep) << "no frame between sleep and wake";

    h.engine->restartCaptureAfterWake(1.0);
    h.engine->resumeCaptureIfReady();
    EXPECT_FALSE(h.engine->isScreenRunning()) << "the wake's own delay still holds";
    h.advance(1.0);
    EXPECT_TRUE(h.engine->isScreenRunning());
    EXPECT_TRUE(h.engine->isAudioRunning());
    EXPECT_GT(h.store->storedFrames.size(), storedBeforeSleep);
    EXPECT_FALSE(h.engine->isPausedForSleep());
}

TEST(EngineSleepWake, AWakeWithBothPreferencesOffChangesNothing) {
    EngineHarness h;
    h.build();
    h.engine->restartCaptureAfterWake(1.0);
    EXPECT_FALSE(h.engine->isWakeResumePending());
}

TEST(EngineShutdown, SecondCallChangesNothing) {
    EngineHarness h;
    h.build();
    h.engine->startScreenCapture();
    h.tick();
    h.engine->shutdown();
    EXPECT_TRUE(h.store->closed);
    EXPECT_FALSE(h.engine->isCaptureLoopRunning());
    EXPECT_FALSE(h.engine->isPurgeLoopScheduled());
    EXPECT_TRUE(h.settings->recordScreenEnabled()) << "the next launch resumes";
    const QStringList callsBefore = h.store->callLog();
    QSignalSpy states(h.engine.get(), &OstrelModel::runStateChanged);
    h.engine->shutdown();
    EXPECT_EQ(h.store->callLog(), callsBefore);
    EXPECT_EQ(states.count(), 0);
    h.advance(120.0);
    EXPECT_EQ(h.store->callLog(), callsBefore) << "no tick or purge pass against the closed store";
}

TEST(EngineShutdown, WaitsForTheFrameInFlightBeforeClosingTheStore) {
    EngineHarness h;
    h.build();
    std::atomic<bool> release = false;
    const auto releaseAtEnd = qScopeGuard([&] { release = true; });
    h.ocr->beforeAnswer = [&] {
        while (!release)
            QThread::yieldCurrentThread();
    };
    h.engine->startScreenCapture();
    h.scheduler->runDue();
    ASSERT_TRUE(pumpUntil([&] { return h.ocr->calls.load() == 1; }));
    TestCallbacks callbacks;
    callbacks.post([&] { release = true; }); // runs inside shut-down's wait
    h.engine->shutdown();
    EXPECT_TRUE(release) << "shut-down returned without waiting for the frame";
    const QStringList calls = h.store->callLog();
    ASSERT_TRUE(calls.contains("persistFrame"));
    EXPECT_LT(calls.indexOf("persistFrame"), calls.indexOf("shutdown"));
    EXPECT_EQ(h.engine->frames().size(), 1);
}

TEST(EngineShutdown, WaitsForTheAudioChunkInFlight) {
    EngineHarness h;
    h.build();
    ASSERT_TRUE(h.engine->startAudioCapture());
    std::atomic<bool> release = false;
    const auto releaseAtEnd = qScopeGuard([&] { release = true; });
    h.transcriber->answer = [&](const AudioChunkPayload&) {
        while (!release)
            QThread::yieldCurrentThread();
        return QStringLiteral("last words");
    };
    AudioChunkPayload chunk{QUuid::createUuid(), AudioSource::microphone, h.clock->now(), 3.0, {}};
    h.audio->deliver(chunk);
    TestCallbacks callbacks;
    callbacks.post([&] { release = true; }); // runs inside shut-down's wait
    h.engine->shutdown();
    EXPECT_TRUE(release) << "shut-down returned without waiting for the chunk";
    const QStringList calls = h.store->callLog();
    EXPECT_LT(calls.indexOf("persistAudioChunk"), calls.indexOf("shutdown"));
    EXPECT_EQ(h.audio->stops, 1);
}

// A quit held up by a keyring that does not answer says so: the store's wait for the keyring is its
// own part of the log's account of the quit, not part of sealing and closing the store.
TEST(EngineShutdown, TheShutDownLineTellsTheWaitForTheKeyringApart) {
    EngineHarness h;
    h.store->keyringWait = std::chrono::milliseconds(4200);
    h.build();
    LogCapture log;
    h.engine->shutdown();
    const QStringList lines =
        log.messages(QStringLiteral("com.tovermil.Pastframe.storage")).filter(QStringLiteral("Shut down:"));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(
        lines.first().endsWith(QStringLiteral(" ms sealing and closing the store, 4200 ms waiting for the keyring")))
        << lines.first().toStdString();
}

TEST(EngineShutdown, AStoreShutdownFailureIsPublished) {
    EngineHarness h;
    h.store->failures.insert(QStringLiteral("shutdown"), QStringLiteral("segment encoder failed"));
    h.build();
    h.engine->shutdown();
    EXPECT_EQ(h.engine->runState(),
              OstrelRunState::failed(QStringLiteral("Could not seal local history: segment encoder failed")));
}

TEST(EngineTimelineWindow, PausesCaptureWhileTheShellSaysTheTimelineIsShown) {
    EngineHarness h;
    h.useDefaultTimelineCheck = true;
    h.build();
    // A window titled like the timeline proves nothing: only what the shell says counts.
    QWindow lookalike;
    lookalike.setTitle(QStringLiteral("Pastframe Timeline"));
    lookalike.show();
    ASSERT_TRUE(pumpUntil([&] { return lookalike.isVisible(); }));
    EXPECT_FALSE(h.engine->isTimelineWindowVisible());
    h.engine->setTimelineWindowVisible(true);
    EXPECT_TRUE(h.engine->isTimelineWindowVisible());
    h.engine->startScreenCapture();
    h.tick();
    EXPECT_EQ(h.capturer->calls, 0);
    h.engine->setTimelineWindowVisible(false);
    EXPECT_FALSE(h.engine->isTimelineWindowVisible());
}

TEST(EngineWarmUp, RunsOnceAndOnlyWithPermission) {
    EngineHarness h;
    h.build();
    h.permissions->screen = false;
    h.engine->warmUpScreenCaptureIfNeeded();
    h.settle();
    EXPECT_EQ(h.capturer->calls, 0);
    h.permissions->screen = true;
    h.capturer->failure = OstrelCaptureError::Code::noShareableDisplay;
    h.engine->warmUpScreenCaptureIfNeeded();
    h.settle();
    h.engine->warmUpScreenCaptureIfNeeded();
    h.settle();
    EXPECT_EQ(h.capturer->calls, 1) << "never again, even after a failed screenshot";
}

} // namespace
