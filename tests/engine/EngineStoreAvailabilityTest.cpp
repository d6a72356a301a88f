// A store that cannot be used: the user's preference stays, the user is told, a passing failure is
// tried again until it goes, a damaged store stays readable but is never recorded into, and lost
// recordings are told once.
#include "engine/StoreNotices.h"
#include "tests/engine/EngineHarness.h"
#include "tests/support/LogCapture.h"

#include <QSignalSpy>
#include <condition_variable>
#include <mutex>

using namespace pastframe;
using namespace pastframe::testing;

namespace {

constexpr double kRetrySeconds = 30.0;

QStringList noticeBodies(const FakeUserNotifier& notifier, const QString& identifier) {
    QStringList bodies;
    for (const UserNotice& notice : notifier.posted())
        if (notice.identifier == identifier)
            bodies << notice.title + QStringLiteral(" | ") + notice.body;
    return bodies;
}

TEST(EngineStoreAvailability, APassingFailureKeepsThePreferenceTellsWhyAndRecordsOnceItGoes) {
    struct Case {
        const char* name;
        StoreFailureCause cause;
        const char* told; // a piece of the notice
    };
    const Case cases[] = {
        {"keyring locked", StoreFailureCause::keyringLocked, "keyring is locked"},
        {"no keyring yet", StoreFailureCause::keyringUnavailable, "No keyring service answers"},
        {"disk full", StoreFailureCause::diskFull, "disk that holds your history is full"},
        {"folder not writable", StoreFailureCause::folderNotWritable, "owner and permissions"},
        {"file system mounted read-only", StoreFailureCause::readOnlyFileSystem,
         "mounted read-only. Mount it writable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness h;
        h.settings->setRecordScreenEnabled(true);
        h.settings->setRetentionPeriod(OstrelRetentionPeriod::forever);
        h.store->storedFrames = {storedFrame(h.clock->now(), ~0ull)};
        h.storeOpenFailure = QStringLiteral("Keychain returned an unexpected status (-25308)");
        h.storeOpenFailureCause = c.cause;
        h.build();
        h.settle();
        h.engine->resumeCaptureIfReady(); // the shell's first appearance
        EXPECT_FALSE(h.engine->isScreenRunning());
        EXPECT_TRUE(h.settings->recordScreenEnabled());
        EXPECT_EQ(h.engine->runState().kind(), OstrelRunState::Kind::failed);
        h.settle();
        const QStringList told = noticeBodies(*h.notifier, StoreNotices::kIdentifier);
        ASSERT_EQ(told.size(), 1);
        EXPECT_TRUE(told.first().contains(QLatin1String(c.told))) << told.first().toStdString();
        EXPECT_TRUE(told.first().contains(QStringLiteral("resumes by itself")));

        // Still failing alike: tried again, not told again, preference untouched.
        h.advance(kRetrySeconds);
        EXPECT_EQ(h.storeOpenings.load(), 2);
        EXPECT_EQ(noticeBodies(*h.notifier, StoreNotices::kIdentifier).size(), 1);
        EXPECT_TRUE(h.settings->recordScreenEnabled());
        EXPECT_TRUE(h.engine->isStoreReopenPending());

        h.storeOpenFailure.reset();
        h.advance(kRetrySeconds);
        EXPECT_EQ(h.storeOpenings.load(), 3);
        EXPECT_FALSE(h.engine->persistentStoreInitializationError());
        EXPECT_FALSE(h.engine->isStoreReopenPending());
        ASSERT_FALSE(h.engine->frames().isEmpty());
        EXPECT_EQ(h.engine->frames().last().id, h.store->storedFrames.last().id)
            << "the history is loaded from the store that opened";
        EXPECT_TRUE(h.engine->isScreenRunning()) << "recording starts as the preference says";
        h.tick();
        EXPECT_GE(h.store->count(QStringLiteral("persistFrame")), 1);
        EXPECT_EQ(h.engine->frames().size(), 2) << "a new frame is recorded";
        const QStringList after = noticeBodies(*h.notifier, StoreNotices::kIdentifier);
        ASSERT_EQ(after.size(), 2);
        EXPECT_TRUE(after.last().contains(QStringLiteral("recording again")));
    }
}

TEST(EngineStoreAvailability, WhileTheStoreStaysUnavailableItsLinesAreLoggedOnceAMinuteAtMost) {
    // The shell asks for the recordings every 2 s, the store is tried again every 30 s: for two
    // and a half minutes each line is written the first time and then once a minute, with how
    // often it came meanwhile.
    EngineHarness h;
    h.settings->setRecordScreenEnabled(true);
    h.storeOpenFailure = QStringLiteral("No keyring is available to hold the encryption key");
    h.storeOpenFailureCause = StoreFailureCause::keyringUnavailable;
    h.build();
    h.settle();
    LogCapture log;
    for (int poll = 0; poll < 75; ++poll) {
        h.engine->resumeCaptureIfReady();
        h.advance(2.0);
    }
    const auto written = [&](const QString& start) {
        QStringList lines;
        for (const QString& line : log.eventsThatMatter())
            if (line.startsWith(start))
                lines << line;
        return lines;
    };
    const QString blocked = QStringLiteral("Screen capture start blocked by storage initialization failure: Could "
                                           "not initialize local history: No keyring is available to hold the "
                                           "encryption key");
    EXPECT_EQ(written(QStringLiteral("Screen capture start blocked")),
              (QStringList{blocked, blocked + QStringLiteral(" (29 more time(s) since it was last logged)"),
                           blocked + QStringLiteral(" (29 more time(s) since it was last logged)")}));
    EXPECT_EQ(written(QStringLiteral("Screen capture start requested")).size(), 3);
    const QStringList retries = written(QStringLiteral("Local history is still unavailable"));
    EXPECT_EQ(retries.size(), 3) << retries.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(retries.first().contains(QStringLiteral("more time")));
    EXPECT_TRUE(retries.last().contains(QStringLiteral("(1 more time(s) since it was last logged)")));

    // The store opens: recording starts, and a later refusal is news at once.
    h.storeOpenFailure.reset();
    h.advance(30.0);
    ASSERT_TRUE(h.engine->isScreenRunning());
    h.engine->stopScreenCapture(OstrelModel::RecordingPreference::unchanged, OstrelRunState::idle());
    h.permissions->screen = false;
    const qsizetype before = log.eventsThatMatter().size();
    h.engine->startScreenCapture();
    EXPECT_TRUE(log.eventsThatMatter().mid(before).contains(
        QStringLiteral("Screen capture start blocked by missing required permissions")));
}

// A history that waits for a keyring opens as soon as the keyring announces a change, not at its
// next try half a minute later; also when the change comes while a try runs that asked the keyring
// just before it. A change while nothing waits opens nothing.
TEST(EngineStoreAvailability, AHistoryWaitingForAKeyringIsTriedAgainAsSoonAsTheKeyringChanges) {
    for (const StoreFailureCause cause :
         {StoreFailureCause::noKeyring, StoreFailureCause::keyringLocked, StoreFailureCause::keyringUnavailable}) {
        SCOPED_TRACE(int(cause));
        EngineHarness h;
        h.settings->setRecordScreenEnabled(true);
        h.storeOpenFailure = QStringLiteral("There is no keyring to keep the keys in.");
        h.storeOpenFailureCause = cause;
        // The second try waits here until the test lets it go on.
        std::mutex mutex;
        std::condition_variable released;
        bool goOn = false;
        h.duringOpening = [&](const std::shared_ptr<StoreOpening>&) {
            if (h.storeOpenings.load() != 2)
                return;
            std::unique_lock lock(mutex);
            released.wait(lock, [&] { return goOn; });
        };
        h.build();
        ASSERT_TRUE(h.engine->isStoreReopenPending());
        const double start = h.scheduler->now();

        h.engine->storeMayOpenNow();
        h.scheduler->runDue();
        ASSERT_TRUE(pumpUntil([&] { return h.storeOpenings.load() == 2; })) << "tried at once";
        // The keyring changes again while that try runs, which still fails.
        h.engine->storeMayOpenNow();
        {
            std::lock_guard lock(mutex);
            goOn = true;
        }
        released.notify_all();
        h.settle();
        ASSERT_EQ(h.scheduler->nextDelay(), std::optional<double>(0.0)) << "tried again at once, not in 30 s";
        h.storeOpenFailure.reset();
        h.tick();
        EXPECT_EQ(h.storeOpenings.load(), 3);
        EXPECT_FALSE(h.engine->persistentStoreInitializationError());
        EXPECT_EQ(h.scheduler->now(), start) << "no retry interval went by";

        h.engine->storeMayOpenNow();
        h.advance(kRetrySeconds);
        EXPECT_EQ(h.storeOpenings.load(), 3) << "an open history is not opened again";
    }
}

TEST(EngineStoreAvailability, ALastingFailureIsToldAndNotRetried) {
    EngineHarness h;
    h.settings->setRecordScreenEnabled(true);
    h.storeOpenFailure = QStringLiteral("The encryption key in the Keychain could not be read.");
    h.build();
    h.settle();
    EXPECT_FALSE(h.engine->isStoreReopenPending());
    h.advance(5 * kRetrySeconds);
    EXPECT_EQ(h.storeOpenings.load(), 1);
    EXPECT_TRUE(h.settings->recordScreenEnabled());
    const QStringList told = noticeBodies(*h.notifier, StoreNotices::kIdentifier);
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told.first().contains(QStringLiteral("could not be read")));
    EXPECT_TRUE(told.first().contains(QStringLiteral("started again")));
}

TEST(EngineStoreAvailability, ADamagedStoreStaysReadableAndIsNeverRecordedInto) {
    EngineHarness h;
    h.settings->setRecordScreenEnabled(true);
    h.settings->setRecordAudioEnabled(true);
    h.store->damage = QStringLiteral("The history database is damaged: hmac check failed for pgno=41");
    h.settings->setRetentionPeriod(OstrelRetentionPeriod::forever);
    h.store->storedFrames = {storedFrame(h.clock->now(), ~0ull)};
    h.build();
    h.settle();
    EXPECT_EQ(h.engine->frames().size(), 1) << "what can be read is shown";
    EXPECT_FALSE(h.engine->startScreenCapture());
    EXPECT_FALSE(h.engine->startAudioCapture());
    EXPECT_TRUE(h.settings->recordScreenEnabled());
    EXPECT_TRUE(h.settings->recordAudioEnabled());
    EXPECT_TRUE(h.engine->runState().message().contains(QStringLiteral("pgno=41")));
    EXPECT_FALSE(h.engine->isStoreReopenPending()) << "waiting does not mend damage";
    h.settle();
    const QStringList told = noticeBodies(*h.notifier, StoreNotices::kIdentifier);
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told.first().contains(QStringLiteral("damaged")));
    EXPECT_TRUE(told.first().contains(QStringLiteral("move the folder")));
    EXPECT_EQ(h.store->count(QStringLiteral("persistFrame")), 0);
}

TEST(EngineStoreAvailability, AFrameThatMeetsAFullDiskIsTriedAgainWithRecordingLeftOn) {
    EngineHarness h;
    h.capturer->images = {signedImage(0), signedImage(~0ull)};
    h.build();
    h.store->failures.insert(QStringLiteral("persistFrame"), QStringLiteral("database or disk is full"));
    h.store->failureCauses.insert(QStringLiteral("persistFrame"), StoreFailureCause::diskFull);
    LogCapture log;
    ASSERT_TRUE(h.engine->startScreenCapture());
    h.tick();
    EXPECT_TRUE(h.engine->isScreenRunning());
    EXPECT_TRUE(h.settings->recordScreenEnabled());
    EXPECT_EQ(h.engine->runState(), OstrelRunState::failed(QStringLiteral("database or disk is full")));
    EXPECT_EQ(h.scheduler->nextDelay(), std::optional<double>(kRetrySeconds));
    h.advance(kRetrySeconds); // still full: told only once, and logged once a minute
    EXPECT_EQ(noticeBodies(*h.notifier, StoreNotices::kIdentifier).size(), 1);
    EXPECT_EQ(log.eventsThatMatter().filter(QStringLiteral("Capture failed")),
              QStringList{QStringLiteral("Capture failed: database or disk is full")});

    h.store->failures.clear();
    h.advance(kRetrySeconds);
    EXPECT_EQ(h.store->storedFrames.size(), 1);
    EXPECT_EQ(h.engine->runState(), OstrelRunState::capturing());
    const QStringList told = noticeBodies(*h.notifier, StoreNotices::kIdentifier);
    ASSERT_EQ(told.size(), 2);
    EXPECT_TRUE(told.last().contains(QStringLiteral("recording again")));
}

// A write that meets a full disk, a frame or an audio chunk alike: the engine publishes why
// nothing is stored while recording is on, once however often the write is tried again, nothing
// while both switches are off, and nothing once a write went through.
TEST(EngineStoreAvailability, WhyNothingIsStoredIsPublishedWhileRecordingIsOnUntilAWriteGoesThrough) {
    const struct {
        const char* name;
        const char* write;
        bool screen;
    } cases[] = {{"a frame", "persistFrame", true}, {"an audio chunk", "persistAudioChunk", false}};
    const QString diskFull = QStringLiteral("Nothing is recorded: the disk that holds your history is full.");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness h;
        h.capturer->beforeAnswer = [capturer = h.capturer, screens = std::make_shared<std::atomic<uint64_t>>(0)] {
            capturer->images = {signedImage(++*screens * 0x9e3779b97f4a7c15ull)};
        };
        h.transcriber->defaultTranscript = QStringLiteral("the quarterly figures");
        h.build();
        QSignalSpy changes(h.engine.get(), &OstrelModel::whyNothingIsStoredChanged);
        // A chunk's worth of audio, or the next screenshot.
        const auto write = [&] {
            if (c.screen) {
                h.advance(kRetrySeconds);
            } else {
                h.audio->deliver(AudioChunkPayload{QUuid::createUuid(), AudioSource::system, h.clock->now(), 10.0,
                                                   std::vector<float>(16, 0.1f)});
                h.settle();
            }
        };
        const auto start = [&] {
            ASSERT_TRUE(c.screen ? h.engine->startScreenCapture() : h.engine->startAudioCapture());
            if (c.screen)
                h.tick();
        };
        h.store->failures.insert(QString::fromLatin1(c.write), QStringLiteral("database or disk is full"));
        h.store->failureCauses.insert(QString::fromLatin1(c.write), StoreFailureCause::diskFull);
        start();
        if (!c.screen)
            write();
        EXPECT_EQ(h.engine->whyNothingIsStored(), diskFull);
        write();
        write();
        EXPECT_EQ(h.engine->whyNothingIsStored(), diskFull);
        EXPECT_EQ(changes.count(), 1) << "said again without a change";

        // Nothing to record: nothing to say of the store. On again, nothing went through since.
        h.engine->stopScreenCapture(OstrelModel::RecordingPreference::turnedOff, OstrelRunState::idle());
        h.engine->stopAudioCapture(OstrelModel::RecordingPreference::turnedOff);
        EXPECT_EQ(h.engine->whyNothingIsStored(), std::nullopt);
        start();
        EXPECT_EQ(h.engine->whyNothingIsStored(), diskFull);

        h.store->failures.clear();
        write();
        EXPECT_EQ(h.engine->whyNothingIsStored(), std::nullopt);
        EXPECT_EQ(changes.count(), 4);
    }
}

TEST(EngineStoreAvailability, LostRecordingsAreToldOnceWhenTheyHappenAndAtShutdown) {
    EngineHarness h;
    h.capturer->images = {signedImage(0), signedImage(~0ull)};
    h.build();
    h.store->recordingLosses = {QStringLiteral("The video of 150 recorded frames could not be saved: disk full")};
    ASSERT_TRUE(h.engine->startScreenCapture());
    h.tick();
    h.advance(2.0);
    h.settle();
    QStringList lost = noticeBodies(*h.notifier, StoreNotices::kRecordingLostIdentifier);
    ASSERT_EQ(lost.size(), 1) << "told once, not at every later frame";
    EXPECT_TRUE(lost.first().contains(QStringLiteral("150 recorded frames")));

    h.store->recordingLosses = {QStringLiteral("The video of 15 recorded frames could not be saved: disk full")};
    h.engine->shutdown();
    lost = noticeBodies(*h.notifier, StoreNotices::kRecordingLostIdentifier);
    ASSERT_EQ(lost.size(), 2) << "told before shutdown returns";
    EXPECT_TRUE(lost.last().contains(QStringLiteral("15 recorded frames")));
    EXPECT_TRUE(lost.last().contains(QStringLiteral("2 parts of the recording were lost")));
}

} // namespace
