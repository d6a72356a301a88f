// The capture loop and its tick: the order of the checks, what each decides, and the loop's timing.
#include "tests/engine/EngineHarness.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestCallbacks.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QThread>

using namespace pastframe;
using namespace pastframe::testing;

namespace {

struct TickRow {
    const char* name;
    std::function<void(EngineHarness&)> arrange;
    OstrelRunState expectedState;
    bool loopContinues;
    bool screenRunningAfter;
    bool preferenceAfter;
    qint64 privateSkips;
};

class TickTable : public ::testing::TestWithParam<TickRow> {};

TEST_P(TickTable, TheFirstCheckThatAppliesDecidesTheTick) {
    const TickRow& row = GetParam();
    EngineHarness h;
    h.build();
    ASSERT_TRUE(h.engine->startScreenCapture());
    row.arrange(h);
    h.tick();

    EXPECT_EQ(h.engine->runState(), row.expectedState) << h.engine->runState().statusText().toStdString();
    EXPECT_EQ(h.capturer->calls, 0) << "a deferred, skipped or refused tick takes no screenshot";
    EXPECT_EQ(h.engine->isCaptureLoopRunning(), row.loopContinues);
    EXPECT_EQ(h.engine->isScreenRunning(), row.screenRunningAfter);
    EXPECT_EQ(h.settings->recordScreenEnabled(), row.preferenceAfter);
    EXPECT_EQ(h.engine->privateSkipCount(), row.privateSkips);
    if (row.loopContinues) {
        ASSERT_TRUE(h.scheduler->nextDelay());
        EXPECT_DOUBLE_EQ(*h.scheduler->nextDelay(), 2.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Checks, TickTable,
    ::testing::Values(
        TickRow{"permissionMissing", [](EngineHarness& h) { h.permissions->screen = false; },
                OstrelRunState::permissionsRequired(), false, false, true, 0},
        TickRow{"batteryWithoutRecordOnBattery", [](EngineHarness& h) { h.power->source = PowerSource::battery; },
                OstrelRunState::deferredForPower(), true, true, true, 0},
        TickRow{"thermalSerious", [](EngineHarness& h) { h.power->thermal = ThermalState::serious; },
                OstrelRunState::deferredForPower(), true, true, true, 0},
        TickRow{"thermalCriticalOnUnknownSource",
                [](EngineHarness& h) {
                    h.power->source = PowerSource::unknown;
                    h.power->thermal = ThermalState::critical;
                },
                OstrelRunState::deferredForPower(), true, true, true, 0},
        TickRow{"lockedScreen", [](EngineHarness& h) { h.lock->locked = true; },
                OstrelRunState::deferredForLockScreen(), true, true, true, 0},
        TickRow{"timelineVisible", [](EngineHarness& h) { h.timelineVisible = true; }, OstrelRunState::capturing(),
                true, true, true, 0},
        TickRow{
            "ownApplicationInFront",
            [](EngineHarness& h) { h.context->context.appBundleIdentifier = QStringLiteral("com.tovermil.Pastframe"); },
            OstrelRunState::capturing(), true, true, true, 0},
        TickRow{"screenLockerInFront",
                [](EngineHarness& h) { h.context->context.appBundleIdentifier = QStringLiteral("i3lock"); },
                OstrelRunState::deferredForLockScreen(), true, true, true, 0},
        TickRow{"screenLockerInFrontInOtherLetterCase",
                [](EngineHarness& h) { h.context->context.appBundleIdentifier = QStringLiteral("XScreenSaver"); },
                OstrelRunState::deferredForLockScreen(), true, true, true, 0},
        TickRow{"excludedApplication",
                [](EngineHarness& h) { h.context->context.appBundleIdentifier = QStringLiteral("KeePassXC"); },
                OstrelRunState::skippedPrivate(), true, true, true, 1},
        TickRow{"privateBrowsingWindow", [](EngineHarness& h) { h.context->context.isPrivateBrowsing = true; },
                OstrelRunState::skippedPrivate(), true, true, true, 1}),
    [](const ::testing::TestParamInfo<TickRow>& info) { return std::string(info.param.name); });

TEST(EngineCaptureLoop, BatteryIsDecidedBeforeTheThermalStateAndTheLockBeforeTheTimeline) {
    EngineHarness h;
    h.build();
    h.engine->startScreenCapture();
    h.power->source = PowerSource::battery;
    h.power->thermal = ThermalState::critical;
    h.lock->locked = true;
    h.tick();
    EXPECT_EQ(h.engine->runState(), OstrelRunState::deferredForPower());
    EXPECT_TRUE(h.engine->isDeferredForBatteryPower()) << "a battery deferral, not a thermal one";

    h.settings->setRecordOnBattery(true);
    h.timelineVisible = true;
    h.advance(2.0);
    EXPECT_EQ(h.engine->runState(), OstrelRunState::deferredForPower()) << "thermal now";
    EXPECT_FALSE(h.engine->isDeferredForBatteryPower());

    h.power->thermal = ThermalState::fair;
    h.advance(2.0);
    EXPECT_EQ(h.engine->runState(), OstrelRunState::deferredForLockScreen());
    h.lock->locked = false;
    h.advance(2.0);
    EXPECT_EQ(h.engine->runState(), OstrelRunState::capturing()) << "timeline open: skipped";
    EXPECT_EQ(h.capturer->calls, 0);
    h.timelineVisible = false;
    h.advance(2.0);
    EXPECT_EQ(h.capturer->calls, 1);
}

TEST(EngineCaptureLoop, TheLockIsAskedAgainAtEveryTickSoAMissedUnlockCannotHoldCaptureBack) {
    EngineHarness h;
    h.build();
    h.engine->startScreenCapture();
    h.lock->locked = true;
    h.tick();
    h.advance(2.0);
    EXPECT_EQ(h.engine->runState(), OstrelRunState::deferredForLockScreen());
    h.lock->locked = false; // no unlock signal: only the next query sees it
    h.advance(2.0);
    EXPECT_EQ(h.capturer->calls, 1);
    EXPECT_EQ(h.engine->frames().size(), 1);
}

TEST(EngineCaptureLoop, PrivateSkipsAreCountedEveryTickButPublishedOnce) {
    EngineHarness h;
    h.build();
    h.context->context.isPrivateBrowsing = true;
    h.engine->startScreenCapture();
    QSignalSpy states(h.engine.get(), &OstrelModel::runStateChanged);
    h.tick();
    for (int i = 0; i < 4; ++i)
        h.advance(2.0);
    EXPECT_EQ(h.engine->privateSkipCount(), 5);
    EXPECT_EQ(states.count(), 1) << "capturing -> skippedPrivate once, then no change";
}

TEST(EngineCaptureLoop, TicksAtOnceThenTwoSecondsAfterEachTickEnds) {
    EngineHarness h;
    h.build();
    h.engine->startScreenCapture();
    EXPECT_EQ(h.capturer->calls, 0);
    h.tick();
    EXPECT_EQ(h.capturer->calls, 1);
    h.advance(1.9);
    EXPECT_EQ(h.capturer->calls, 1);
    h.advance(0.1);
    EXPECT_EQ(h.capturer->calls, 2);
    EXPECT_EQ(h.scheduler->pendingCount(), 2) << "the next tick and the purge loop";
}

TEST(EngineCaptureLoop, StoppingDuringThePauseEndsTheLoopWithoutAnotherTick) {
    EngineHarness h;
    h.build();
    h.engine->startScreenCapture();
    h.tick();
    h.engine->stopScreenCapture(OstrelModel::RecordingPreference::turnedOff, OstrelRunState::idle());
    h.advance(10.0);
    EXPECT_EQ(h.capturer->calls, 1);
    EXPECT_FALSE(h.engine->isCaptureLoopRunning());
    EXPECT_FALSE(h.settings->recordScreenEnabled());
}

TEST(EngineCaptureLoop, APipelineErrorEndsTheLoopWithTheFailedStateAndKeepsThePreference) {
    EngineHarness h;
    h.build();
    h.capturer->failure = OstrelCaptureError::Code::noShareableDisplay;
    h.engine->startScreenCapture();
    h.tick();
    EXPECT_EQ(h.engine->runState(),
              OstrelRunState::failed(OstrelCaptureError(OstrelCaptureError::Code::noShareableDisplay).description()));
    EXPECT_FALSE(h.engine->isScreenRunning());
    EXPECT_FALSE(h.engine->isCaptureLoopRunning());
    EXPECT_TRUE(h.settings->recordScreenEnabled());
    EXPECT_EQ(h.engine->captureStatus().isScreenRunning(), false);
}

TEST(EngineCaptureLoop, APipelineErrorWhileAudioRunsStopsScreenCaptureButKeepsTheRunState) {
    EngineHarness h;
    h.build();
    ASSERT_TRUE(h.engine->startAudioCapture());
    ASSERT_TRUE(h.engine->isAudioRunning());
    h.engine->startScreenCapture();
    h.ocr->failure = QStringLiteral("recogniser crashed");
    h.tick();
    EXPECT_FALSE(h.engine->isScreenRunning());
    EXPECT_EQ(h.engine->runState(), OstrelRunState::recognizing());
}

// A reading given up for its time limit on a busy machine loses that frame, not the recording: the
// same screen is kept and read at the next tick.
TEST(EngineCaptureLoop, AFrameGivenUpForTakingTooLongIsLostButRecordingGoesOn) {
    EngineHarness h;
    h.build();
    h.ocr->result.text = QStringLiteral("quarterly harbour report");
    h.ocr->failure = QStringLiteral("Text recognition took too long and was stopped.");
    h.ocr->failureIsPassing = true;
    ASSERT_TRUE(h.engine->startScreenCapture());
    h.tick();
    EXPECT_EQ(h.ocr->calls, 1);
    EXPECT_TRUE(h.store->storedFrames.isEmpty());
    EXPECT_TRUE(h.engine->isScreenRunning());
    EXPECT_TRUE(h.engine->isCaptureLoopRunning());
    EXPECT_TRUE(h.settings->recordScreenEnabled());
    EXPECT_EQ(h.engine->runState(), OstrelRunState::capturing());

    h.ocr->failure.reset();
    h.advance(2.0);
    ASSERT_EQ(h.store->storedFrames.size(), 1);
    EXPECT_EQ(h.store->storedFrames.first().text, QStringLiteral("quarterly harbour report"));
    EXPECT_EQ(h.engine->runState(), OstrelRunState::capturing());
}

// A machine that stays busy loses a frame at every tick, with a frame stored now and then between:
// the loss is said once a minute at most, with how often it came meanwhile.
TEST(EngineCaptureLoop, FramesLostOneAfterAnotherAreSaidOnceAMinute) {
    EngineHarness h;
    h.build();
    h.ocr->failure = QStringLiteral("Text recognition took too long and was stopped.");
    h.ocr->failureIsPassing = true;
    int reading = 0;
    h.ocr->beforeAnswer = [&] {
        // Every fifth reading finishes in time; the screen changes so each is stored.
        if (++reading % 5 == 0)
            h.ocr->failure.reset();
        else
            h.ocr->failure = QStringLiteral("Text recognition took too long and was stopped.");
    };
    int screen = 0;
    h.capturer->beforeAnswer = [&] { h.capturer->images = {signedImage(uint64_t(++screen) * 0x9e3779b97f4a7c15ull)}; };
    LogCapture log;
    ASSERT_TRUE(h.engine->startScreenCapture());
    h.tick();
    h.advance(150.0);
    ASSERT_GE(h.ocr->calls, 60);
    ASSERT_GE(h.store->storedFrames.size(), 10) << "frames read in time are stored between the losses";
    const QStringList lost = log.eventsThatMatter().filter(QStringLiteral("A frame was not stored"));
    ASSERT_EQ(lost.size(), 3) << qPrintable(lost.join(QChar('\n')));
    EXPECT_FALSE(lost.first().contains(QStringLiteral("more time")));
    EXPECT_TRUE(lost.last().contains(QStringLiteral("more time(s) since it was last logged")));
}

TEST(EngineCaptureLoop, ACancelledTicksLateScreenshotChangesNothing) {
    EngineHarness h;
    h.build();
    std::atomic<bool> release = false;
    h.capturer->beforeAnswer = [&] {
        while (!release)
            QThread::yieldCurrentThread();
    };
    h.engine->startScreenCapture();
    h.scheduler->runDue(); // the tick is now waiting for its screenshot
    h.engine->stopScreenCapture(OstrelModel::RecordingPreference::unchanged, OstrelRunState::idle());
    release = true;
    h.settle();
    EXPECT_EQ(h.engine->runState(), OstrelRunState::idle());
    EXPECT_TRUE(h.engine->frames().isEmpty());
    EXPECT_EQ(h.engine->duplicateSkipCount(), 0);
    EXPECT_EQ(h.ocr->calls, 0);
    EXPECT_FALSE(h.engine->lastCaptureDate());
}

// Stopping the screen while a frame's text is read, with audio still recording: the stop leaves
// the run state alone, so the frame that completes afterwards must set it back.
TEST(EngineCaptureLoop, AFrameStoredAfterTheScreenStoppedLeavesReadingText) {
    EngineHarness h;
    h.build();
    ASSERT_TRUE(h.engine->startAudioCapture());
    std::atomic<bool> release = false;
    h.ocr->beforeAnswer = [&] {
        while (!release)
            QThread::yieldCurrentThread();
    };
    h.engine->startScreenCapture();
    h.scheduler->runDue();
    ASSERT_TRUE(pumpUntil([&] { return h.engine->runState() == OstrelRunState::recognizing(); }));
    h.engine->stopScreenCapture(OstrelModel::RecordingPreference::turnedOff, OstrelRunState::idle());
    EXPECT_EQ(h.engine->runState(), OstrelRunState::recognizing()) << "audio runs: the stop keeps the state";
    release = true;
    h.settle();
    EXPECT_EQ(h.engine->frames().size(), 1) << "the frame read meanwhile is kept";
    EXPECT_EQ(h.engine->runState(), OstrelRunState::idle());
    EXPECT_TRUE(h.engine->isAudioRunning());
}

TEST(EngineCaptureLoop, RecognitionRunsOffTheGuiThreadAndTheGuiKeepsRunningMeanwhile) {
    EngineHarness h;
    h.build();
    std::atomic<bool> release = false;
    QThread* recognitionThread = nullptr;
    h.ocr->beforeAnswer = [&] {
        recognitionThread = QThread::currentThread();
        while (!release)
            QThread::yieldCurrentThread();
    };
    h.engine->startScreenCapture();
    h.scheduler->runDue();
    ASSERT_TRUE(pumpUntil([&] { return h.engine->runState() == OstrelRunState::recognizing(); }));
    // The GUI thread is free while the recogniser works: it handles the stop request at once.
    QSignalSpy states(h.engine.get(), &OstrelModel::runStateChanged);
    h.engine->stopScreenCapture(OstrelModel::RecordingPreference::unchanged, OstrelRunState::idle());
    EXPECT_EQ(states.count(), 1);
    release = true;
    h.settle();
    EXPECT_NE(recognitionThread, nullptr);
    EXPECT_NE(recognitionThread, QThread::currentThread());
}

TEST(EngineCaptureLoop, TicksKeepTheirTimeWhileAFrameIsReadAndOnlyTheNewestKeptFrameWaits) {
    std::atomic<bool> release = false;
    std::atomic<int> readings = 0;
    EngineHarness h;
    // Every screenshot differs from the one before it.
    h.capturer->images = {signedImage(0), signedImage(0xFFFFFull), signedImage(0), signedImage(0xFFFFFull)};
    h.ocr->beforeAnswer = [&] {
        ++readings;
        while (!release)
            QThread::yieldCurrentThread();
    };
    const auto releaseAtEnd = qScopeGuard([&] { release = true; });
    h.build();
    LogCapture log;
    h.engine->startScreenCapture();
    h.scheduler->runDue();
    ASSERT_TRUE(pumpUntil([&] { return readings == 1; }));
    // The next tick comes 2 s after each screenshot, however long the first reading takes. The
    // frames kept meanwhile wait, the newer in place of the older.
    for (int tick = 1; tick < 4; ++tick) {
        ASSERT_TRUE(pumpUntil([&] { return h.scheduler->pendingCount() == 2; }, 3000))
            << "tick " << tick << " was not scheduled while the first frame was read";
        EXPECT_DOUBLE_EQ(*h.scheduler->nextDelay(), 2.0);
        h.scheduler->advance(2.0);
        ASSERT_TRUE(pumpUntil([&] { return h.capturer->calls == tick + 1; }));
    }
    ASSERT_TRUE(pumpUntil([&] { return h.scheduler->pendingCount() == 2; }, 3000));
    EXPECT_EQ(readings, 1);
    const Date lastScreenshot = h.clock->now();
    release = true;
    h.settle();
    EXPECT_EQ(readings, 2) << "the first frame, then the newest one kept";
    ASSERT_EQ(h.engine->frames().size(), 2);
    EXPECT_EQ(h.engine->frames().first().capturedAt, lastScreenshot);
    h.engine->stopScreenCapture(OstrelModel::RecordingPreference::unchanged, OstrelRunState::idle());
    const QStringList lines = log.messages(QStringLiteral("com.tovermil.Pastframe.capture"));
    EXPECT_TRUE(lines.contains(QStringLiteral(
        "Frames over 6 s: stored 2 (text read whole 2, in part 0, not at all 0), dropped as near-duplicates 0, "
        "replaced unread while text recognition was busy 2")))
        << lines.join(QLatin1Char('\n')).toStdString();
}

TEST(EngineCaptureLoop, ABusyScreenLogsItsFirstFrameAndThenASummaryAMinute) {
    // The minute is the time that went by: a wall clock set 400 days ahead or back 30 s into
    // recording neither brings the line early nor stretches the period it tells.
    for (const double jump : {0.0, 400.0 * 86400.0, -400.0 * 86400.0}) {
        SCOPED_TRACE(jump == 0 ? "the clock keeps time" : jump > 0 ? "the clock set ahead" : "the clock set back");
        EngineHarness h;
        h.capturer->images.clear();
        for (int i = 0; i < 40; ++i)
            h.capturer->images.push_back(signedImage(i % 2 ? 0xFFFFFull : 0));
        h.build();
        LogCapture log;
        h.engine->startScreenCapture();
        h.tick();
        h.advance(30.0);
        h.clock->advance(jump);
        h.advance(48.0);
        ASSERT_EQ(h.engine->frames().size(), 40);
        h.engine->stopScreenCapture(OstrelModel::RecordingPreference::unchanged, OstrelRunState::idle());
        QStringList stored;
        for (const LogCapture::Line& line : log.lines())
            if (line.category == QStringLiteral("com.tovermil.Pastframe.capture") &&
                (line.message.startsWith(QStringLiteral("Stored")) ||
                 line.message.startsWith(QStringLiteral("Frames"))))
                stored << line.message;
        EXPECT_EQ(stored, (QStringList{
                              QStringLiteral("Stored a frame (0 text lines); the next are summed up once a minute"),
                              QStringLiteral("Frames over 60 s: stored 31 (text read whole 31, in part 0, not at all "
                                             "0), dropped as near-duplicates 0, replaced unread while text "
                                             "recognition was busy 0"),
                              QStringLiteral("Frames over 16 s: stored 9 (text read whole 9, in part 0, not at all "
                                             "0), dropped as near-duplicates 0, replaced unread while text "
                                             "recognition was busy 0"),
                          }));
    }
}

TEST(EngineCaptureLoop, AFrameReadAfterRecordingStoppedIsSummedUpWithItsRunAndNoEmptyLineFollows) {
    // Record Screen goes off while the fourth frame is read, and on again after it was stored.
    std::atomic<bool> release = false;
    std::atomic<int> readings = 0;
    EngineHarness h;
    h.capturer->images = {signedImage(0), signedImage(0xFFFFFull), signedImage(0), signedImage(0xFFFFFull),
                          signedImage(0)};
    h.ocr->beforeAnswer = [&] {
        if (++readings == 4)
            while (!release)
                QThread::yieldCurrentThread();
    };
    const auto releaseAtEnd = qScopeGuard([&] { release = true; });
    h.build();
    LogCapture log;
    h.engine->startScreenCapture();
    h.tick();
    h.advance(4.0);
    ASSERT_EQ(h.engine->frames().size(), 3);
    h.scheduler->advance(2.0);
    ASSERT_TRUE(pumpUntil([&] { return readings == 4; }));
    h.engine->stopScreenCapture(OstrelModel::RecordingPreference::turnedOff, OstrelRunState::idle());
    release = true;
    h.settle();
    ASSERT_EQ(h.engine->frames().size(), 4);

    h.engine->startScreenCapture();
    h.tick();
    ASSERT_EQ(h.engine->frames().size(), 5);
    h.engine->stopScreenCapture(OstrelModel::RecordingPreference::turnedOff, OstrelRunState::idle());
    QStringList stored;
    for (const QString& line : log.messages(QStringLiteral("com.tovermil.Pastframe.capture")))
        if (line.startsWith(QStringLiteral("Stored")) || line.startsWith(QStringLiteral("Frames")))
            stored << line;
    // The second run stored one frame, which its own line tells.
    EXPECT_EQ(stored, (QStringList{
                          QStringLiteral("Stored a frame (0 text lines); the next are summed up once a minute"),
                          QStringLiteral("Frames over 6 s: stored 4 (text read whole 4, in part 0, not at all 0), "
                                         "dropped as near-duplicates 0, replaced unread while text recognition was "
                                         "busy 0"),
                          QStringLiteral("Stored a frame (0 text lines); the next are summed up once a minute"),
                      }));
}

// Quitting (the tray's Quit, a SIGTERM) stops recording too: what was stored since the last line is
// said before the store closes, the frame whose reading quitting waited for counted with it.
TEST(EngineCaptureLoop, QuittingSumsUpWhatWasStoredSinceTheLastLine) {
    struct Case {
        const char* name;
        bool frameBeingReadAtQuit;
    };
    const Case cases[] = {{"nothing in flight", false}, {"the fourth frame still being read", true}};
    for (const Case& c : cases) {
        std::atomic<bool> release = false;
        std::atomic<int> readings = 0;
        EngineHarness h;
        h.capturer->images = {signedImage(0), signedImage(0xFFFFFull), signedImage(0), signedImage(0xFFFFFull)};
        h.ocr->beforeAnswer = [&] {
            if (++readings == 4 && c.frameBeingReadAtQuit)
                while (!release)
                    QThread::yieldCurrentThread();
        };
        const auto releaseAtEnd = qScopeGuard([&] { release = true; });
        h.build();
        LogCapture log;
        h.engine->startScreenCapture();
        h.tick();
        h.advance(4.0);
        h.scheduler->advance(2.0);
        ASSERT_TRUE(pumpUntil([&] { return readings == 4; })) << c.name;
        if (!c.frameBeingReadAtQuit)
            h.settle();
        TestCallbacks callbacks;
        if (c.frameBeingReadAtQuit)
            callbacks.post([&] { release = true; }); // inside quitting's wait for the frame
        h.engine->shutdown();
        ASSERT_EQ(h.engine->frames().size(), 4) << c.name;

        QStringList said;
        for (const LogCapture::Line& line : log.lines())
            if (line.message.startsWith(QStringLiteral("Stored")) ||
                line.message.startsWith(QStringLiteral("Frames")) ||
                line.message.startsWith(QStringLiteral("Shut down")))
                said << line.message.section(QLatin1Char(':'), 0, 0);
        EXPECT_EQ(said.join(QLatin1Char('|')).toStdString(),
                  "Stored a frame (0 text lines); the next are summed up once a minute|Frames over 6 s|Shut down")
            << c.name;
        EXPECT_TRUE(log.messages(QStringLiteral("com.tovermil.Pastframe.capture"))
                        .contains(QStringLiteral("Frames over 6 s: stored 4 (text read whole 4, in part 0, not at all "
                                                 "0), dropped as near-duplicates 0, replaced unread while text "
                                                 "recognition was busy 0")))
            << c.name;
    }
}

// One frame stored after the minute's line is said too: nothing stored goes unsaid.
TEST(EngineCaptureLoop, QuittingRightAfterTheMinutesLineSaysTheOneFrameStoredSince) {
    EngineHarness h;
    h.capturer->images.clear();
    for (int i = 0; i < 32; ++i)
        h.capturer->images.push_back(signedImage(i % 2 ? 0xFFFFFull : 0));
    h.build();
    LogCapture log;
    h.engine->startScreenCapture();
    h.tick();
    h.advance(62.0);
    ASSERT_EQ(h.engine->frames().size(), 32);
    h.engine->shutdown();
    QStringList said;
    for (const QString& line : log.messages(QStringLiteral("com.tovermil.Pastframe.capture")))
        if (line.startsWith(QStringLiteral("Frames")))
            said << line.section(QLatin1Char(')'), 0, 0);
    EXPECT_EQ(said.join(QLatin1Char('|')).toStdString(),
              "Frames over 60 s: stored 31 (text read whole 31, in part 0, not at all 0|"
              "Frames over 0 s: stored 1 (text read whole 1, in part 0, not at all 0");
}

// A browser window's inspection may hold the read of the window in front for a moment: that wait
// is the capture worker's, never the interface's.
TEST(EngineCaptureLoop, TheWindowInFrontIsReadOffTheGuiThreadAndTheGuiKeepsRunningMeanwhile) {
    EngineHarness h;
    h.build();
    std::atomic<bool> reading = false;
    std::atomic<bool> release = false;
    h.context->beforeAnswer = [&] {
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            return; // a read on the GUI thread would hold it: counted, never waited on here
        reading = true;
        while (!release)
            QThread::yieldCurrentThread();
    };
    h.engine->startScreenCapture();
    h.scheduler->runDue();
    ASSERT_TRUE(pumpUntil([&] { return reading.load(); }));
    QSignalSpy states(h.engine.get(), &OstrelModel::runStateChanged);
    h.engine->stopScreenCapture(OstrelModel::RecordingPreference::unchanged, OstrelRunState::idle());
    EXPECT_EQ(states.count(), 1);
    release = true;
    h.settle();
    EXPECT_EQ(h.context->readsOnGuiThread, 0);
    EXPECT_EQ(h.capturer->calls, 0) << "the tick was stopped while the window was read: no screenshot";
    EXPECT_EQ(h.engine->runState(), OstrelRunState::idle());
}

} // namespace
