#pragma once

#include "engine/OstrelModel.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeFrameStore.h"
#include "tests/support/FakeServices.h"
#include "tests/support/FakeUserNotifier.h"
#include "tests/support/ManualClock.h"
#include "tests/support/ManualScheduler.h"
#include "tests/support/TemporaryFolder.h"

#include <QImage>
#include <gtest/gtest.h>

namespace pastframe::testing {

// A small image whose frame signature is `signature` (the harness's signature function reads it
// back), so a test chooses the Hamming distance between frames directly.
inline QImage signedImage(uint64_t signature, QColor color = Qt::white) {
    QImage image(32, 20, QImage::Format_RGB32);
    image.fill(color);
    image.setText(QStringLiteral("signature"), QString::number(signature));
    return image;
}

inline std::optional<uint64_t> signatureOfSignedImage(const QImage& image) {
    bool ok = false;
    const uint64_t value = image.text(QStringLiteral("signature")).toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

// The engine over fakes, with time under the test's control. Set the fakes up, call build(),
// then drive time with tick()/advance(); settle() lets worker jobs finish and continue.
struct EngineHarness {
    TemporaryFolder folder;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    ManualScheduler* scheduler = nullptr;
    std::unique_ptr<OstrelSettings> settingsToGive =
        std::make_unique<OstrelSettings>(OstrelSettings::openSettingsFile(folder.filePath("settings.json")));
    OstrelSettings* settings = settingsToGive.get();

    std::unique_ptr<ScriptedScreenCapturer> capturerToGive = std::make_unique<ScriptedScreenCapturer>();
    ScriptedScreenCapturer* capturer = capturerToGive.get();
    std::unique_ptr<ScriptedOCR> ocrToGive = std::make_unique<ScriptedOCR>();
    ScriptedOCR* ocr = ocrToGive.get();
    std::unique_ptr<FakePermissionChecker> permissionsToGive = std::make_unique<FakePermissionChecker>();
    FakePermissionChecker* permissions = permissionsToGive.get();
    std::unique_ptr<FakeFrameStore> storeToGive = std::make_unique<FakeFrameStore>();
    FakeFrameStore* store = storeToGive.get();
    std::unique_ptr<FakePowerMonitor> powerToGive = std::make_unique<FakePowerMonitor>();
    FakePowerMonitor* power = powerToGive.get();
    std::unique_ptr<FakeLockScreenMonitor> lockToGive = std::make_unique<FakeLockScreenMonitor>();
    FakeLockScreenMonitor* lock = lockToGive.get();
    std::unique_ptr<FakeWindowContextTracker> contextToGive = std::make_unique<FakeWindowContextTracker>();
    FakeWindowContextTracker* context = contextToGive.get();
    std::unique_ptr<FakeAudioCapturer> audioToGive = std::make_unique<FakeAudioCapturer>();
    FakeAudioCapturer* audio = audioToGive.get();
    std::unique_ptr<FakeTranscriber> transcriberToGive = std::make_unique<FakeTranscriber>();
    FakeTranscriber* transcriber = transcriberToGive.get();
    std::unique_ptr<FakeUserNotifier> notifierToGive = std::make_unique<FakeUserNotifier>();
    FakeUserNotifier* notifier = notifierToGive.get();

    // The frame signature and the finer comparison; a test of real screenshots puts the real
    // ones in their place.
    std::function<std::optional<uint64_t>(const QImage&)> frameSignature = &signatureOfSignedImage;
    std::shared_ptr<FakeFrameChangeComparison> frameChange = std::make_shared<FakeFrameChangeComparison>();
    std::shared_ptr<const FrameChangeComparing> frameChangeToGive = frameChange;

    // Read at every opening, so a test can make a later attempt succeed.
    std::optional<QString> storeOpenFailure;
    StoreFailureCause storeOpenFailureCause = StoreFailureCause::other;
    std::atomic<int> storeOpenings = 0;
    // Set to open a real store instead of the fake (whose data then serves as the fallback only).
    std::function<std::unique_ptr<MemoryFrameStoring>()> persistentStore;
    // Runs on the opening's worker thread, before the store is handed out: a test holds the opening
    // there, reports progress through it or keeps it to report damage later.
    std::function<void(std::shared_ptr<StoreOpening>)> duringOpening;
    bool timelineVisible = false;
    bool useDefaultTimelineCheck = false;
    bool modelDownloaded = true;
    QSet<QString> suppressedApps{QStringLiteral("KeePassXC")};
    std::unique_ptr<OstrelModel> engine;

    EngineHarness() {
        capturer->now = [clock = clock] { return clock->now(); };
        capturer->images = {signedImage(0)};
        context->context.appBundleIdentifier = QStringLiteral("firefox");
        context->context.appName = QStringLiteral("Firefox");
        settings->setOnboardingCompleted(true);
    }

    ~EngineHarness() {
        if (engine) {
            settle();
            engine.reset();
        }
    }

    // Builds the engine and, unless told not to, waits until its store is open and the history
    // loaded (both happen off this thread).
    OstrelModel& build(bool waitForStore = true) {
        OstrelServices services;
        services.settings = std::move(settingsToGive);
        services.capturer = std::move(capturerToGive);
        services.recognizer = std::move(ocrToGive);
        services.permissionChecker = std::move(permissionsToGive);
        auto store = std::shared_ptr<FakeFrameStore>(std::move(storeToGive));
        services.makePersistentStore =
            [this, store](std::shared_ptr<StoreOpening> opening) -> std::unique_ptr<MemoryFrameStoring> {
            ++storeOpenings;
            if (duringOpening)
                duringOpening(opening);
            opening->throwIfCancelled();
            if (storeOpenFailure)
                throw FakeStoreError(*storeOpenFailure, storeOpenFailureCause);
            if (persistentStore)
                return persistentStore();
            return std::make_unique<Forwarding>(store);
        };
        services.makeFallbackStore = [store]() -> std::unique_ptr<MemoryFrameStoring> {
            return std::make_unique<Forwarding>(store);
        };
        services.frameSignature = frameSignature;
        services.frameChangeComparison = frameChangeToGive;
        services.shouldSuppressCapture = [this](const CaptureContext& c) {
            return c.isPrivateBrowsing || (c.appBundleIdentifier && suppressedApps.contains(*c.appBundleIdentifier));
        };
        services.powerMonitor = std::move(powerToGive);
        services.lockScreenMonitor = std::move(lockToGive);
        services.contextTracker = std::move(contextToGive);
        services.audioCoordinator = std::move(audioToGive);
        services.transcriber = std::move(transcriberToGive);
        services.isModelDownloaded = [this](TranscriptionModel) { return modelDownloaded; };
        services.notifier = std::move(notifierToGive);
        auto ownedScheduler = std::make_unique<ManualScheduler>(clock.get());
        scheduler = ownedScheduler.get();
        services.scheduler = std::move(ownedScheduler);
        services.clock = clock;
        services.elapsedClock = std::make_shared<SchedulerElapsedClock>(scheduler);
        if (!useDefaultTimelineCheck)
            services.isTimelineWindowVisible = [this] { return timelineVisible; };
        m_storeKeeper = store;
        engine = std::make_unique<OstrelModel>(std::move(services));
        if (waitForStore)
            settle();
        return *engine;
    }

    // Lets every worker job finish and continue on this thread.
    void settle() {
        ASSERT_TRUE(pumpUntil([this] { return !engine->hasWorkInFlight(); })) << "engine work did not finish";
    }
    // Runs what is due now (a tick, a resume) and lets it finish.
    void tick() {
        scheduler->runDue();
        settle();
    }
    // Moves time forward step by step, letting each due piece of work finish before the next.
    void advance(double seconds) {
        const double target = scheduler->now() + seconds;
        for (;;) {
            settle();
            const auto next = scheduler->nextDelay();
            if (!next || scheduler->now() + *next > target)
                break;
            scheduler->advance(*next);
            settle();
        }
        scheduler->advance(target - scheduler->now());
        settle();
    }

private:
    // The engine owns its store; the test keeps the fake through a shared pointer.
    class Forwarding final : public MemoryFrameStoring {
    public:
        explicit Forwarding(std::shared_ptr<FakeFrameStore> store) : m_store(std::move(store)) {}
        QList<MemoryFrame> recentFrames(int64_t limit) override { return m_store->recentFrames(limit); }
        QList<PersistedAudioChunk> recentAudioChunks(int64_t limit) override {
            return m_store->recentAudioChunks(limit);
        }
        MemoryFrame persistFrame(const MemoryFrame& frame) override { return m_store->persistFrame(frame); }
        bool setFrameBrowserURL(const QUuid& frameID, const QString& url) override {
            return m_store->setFrameBrowserURL(frameID, url);
        }
        QList<QUuid> searchFrames(const QString& q, int64_t limit) override { return m_store->searchFrames(q, limit); }
        QList<MemoryFrame> framesWithIDs(const QList<QUuid>& ids) override { return m_store->framesWithIDs(ids); }
        QList<PersistedAudioChunk> searchAudioChunks(const QString& q, int64_t limit) override {
            return m_store->searchAudioChunks(q, limit);
        }
        int64_t markFramesDeleted(Date cutoff) override { return m_store->markFramesDeleted(cutoff); }
        int64_t purgeDeletedFrames() override { return m_store->purgeDeletedFrames(); }
        void deleteAllData() override { m_store->deleteAllData(); }
        void confirmDeleteAllData() override { m_store->confirmDeleteAllData(); }
        void finishDeletingAllData() override { m_store->finishDeletingAllData(); }
        void shutdown() override { m_store->shutdown(); }
        std::chrono::milliseconds keyringWaitAtShutdown() const override { return m_store->keyringWaitAtShutdown(); }
        StorageUsage storageUsage() override { return m_store->storageUsage(); }
        void persistAudioChunk(const PersistedAudioChunk& chunk) override { m_store->persistAudioChunk(chunk); }
        std::optional<QUuid> nearestFrameID(Date date, double within) override {
            return m_store->nearestFrameID(date, within);
        }
        int64_t deleteAudioChunks(Date cutoff) override { return m_store->deleteAudioChunks(cutoff); }
        int64_t markFramesDeletedInBatch(Date cutoff, int64_t limit) override {
            return m_store->markFramesDeletedInBatch(cutoff, limit);
        }
        std::optional<QString> damageDescription() const override { return m_store->damageDescription(); }
        QStringList takeRecordingLosses() override { return m_store->takeRecordingLosses(); }
        std::optional<SetAsideHistory> takeHistorySetAsideAtOpening() override {
            return m_store->takeHistorySetAsideAtOpening();
        }
        bool takeDeletionFinishedAtOpening() override { return m_store->takeDeletionFinishedAtOpening(); }
        int64_t removeSetAsideHistories(Date cutoff) override { return m_store->removeSetAsideHistories(cutoff); }

    private:
        std::shared_ptr<FakeFrameStore> m_store;
    };

    std::shared_ptr<FakeFrameStore> m_storeKeeper;
};

inline MemoryFrame storedFrame(Date capturedAt, uint64_t signature, const QString& text = {}) {
    MemoryFrame frame;
    frame.id = QUuid::createUuid();
    frame.capturedAt = capturedAt;
    frame.signature = FrameSignature{signature};
    frame.text = text;
    frame.thumbnailJPEG = QByteArray("jpeg");
    return frame;
}

inline PersistedAudioChunk storedChunk(Date capturedAt, const QString& transcript = QStringLiteral("hello")) {
    PersistedAudioChunk chunk;
    chunk.id = QUuid::createUuid();
    chunk.capturedAt = capturedAt;
    chunk.duration = 10;
    chunk.transcript = transcript;
    return chunk;
}

} // namespace pastframe::testing
