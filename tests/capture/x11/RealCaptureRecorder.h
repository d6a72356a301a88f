#pragma once

#include "capture/AverageImageHash.h"
#include "capture/PrivacyFilter.h"
#include "capture/x11/MainDisplayCapturer.h"
#include "capture/x11/WindowContextTracker.h"
#include "engine/OstrelModel.h"
#include "engine/OstrelSettings.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeFrameStore.h"
#include "tests/support/FakeServices.h"
#include "tests/support/FakeUserNotifier.h"
#include "tests/support/ManualScheduler.h"
#include "tests/support/TemporaryFolder.h"

#include <memory>

namespace pastframe::testing {

// The engine over the real screenshot and window-context tracker, the privacy filter of its own
// settings, the store in memory and the ticks in the test's hands. What else a test needs real
// (the text recognizer, the lock-screen monitor, how the tracker inspects browsers, whose windows
// are the program's own) it hands in.
struct RealCaptureRecorder {
    struct Parts {
        std::unique_ptr<OCRRecognizing> recognizer;
        std::unique_ptr<LockScreenMonitoring> lockScreenMonitor;
        std::unique_ptr<WindowContextTracker> tracker;
        OwnWindows ownWindows;
        // How long a tick may take to finish.
        int settleLimitMs = 60'000;
        // The finer look at near-duplicates, as the program has it; without it the signature alone
        // decides.
        std::shared_ptr<const FrameChangeComparing> frameChangeComparison = nullptr;
    };

    FakeFrameStore* store = nullptr;
    // The engine's own tracker: a test asks it what the engine will read at its next tick.
    WindowContextTracker* tracker = nullptr;
    FakeUserNotifier* notifier = nullptr;
    ManualScheduler* scheduler = nullptr;
    std::unique_ptr<OstrelModel> engine;
    TemporaryFolder folder;
    int settleLimitMs;

    explicit RealCaptureRecorder(Parts parts) : settleLimitMs(parts.settleLimitMs) {
        OstrelServices services;
        services.settings =
            std::make_unique<OstrelSettings>(OstrelSettings::openSettingsFile(folder.filePath("settings.json")));
        OstrelSettings& settings = *services.settings;
        settings.setOnboardingCompleted(true);
        settings.setExcludePrivateBrowsing(true);
        settings.setDuplicateTolerance(0);
        services.recognizer = std::move(parts.recognizer);
        services.permissionChecker = std::make_unique<FakePermissionChecker>();
        auto ownedStore = std::make_unique<FakeFrameStore>();
        store = ownedStore.get();
        // The engine asks for its store once, while it is built, and keeps it.
        services.makePersistentStore =
            [holder = std::make_shared<std::unique_ptr<FakeFrameStore>>(std::move(ownedStore))](
                std::shared_ptr<StoreOpening>) -> std::unique_ptr<MemoryFrameStoring> { return std::move(*holder); };
        services.makeFallbackStore = [] { return std::make_unique<FakeFrameStore>(); };
        services.frameSignature = [](const QImage& image) { return averageImageHash(image, 8); };
        services.frameChangeComparison = std::move(parts.frameChangeComparison);
        services.shouldSuppressCapture =
            [filter = PrivacyFilter(PrivacyFilter::readingSettings(settings))](const CaptureContext& context) {
                return filter.shouldSuppressCapture(context);
            };
        services.powerMonitor = std::make_unique<FakePowerMonitor>();
        services.lockScreenMonitor = std::move(parts.lockScreenMonitor);
        services.capturer =
            std::make_unique<MainDisplayCapturer>(SystemClock::shared(), parts.tracker->knownPrivateWindows(),
                                                  std::move(parts.ownWindows), nullptr, parts.tracker->servedWindows());
        tracker = parts.tracker.get();
        services.contextTracker = std::move(parts.tracker);
        services.audioCoordinator = std::make_unique<FakeAudioCapturer>();
        services.transcriber = std::make_unique<FakeTranscriber>();
        services.isModelDownloaded = [](TranscriptionModel) { return true; };
        auto ownedNotifier = std::make_unique<FakeUserNotifier>();
        notifier = ownedNotifier.get();
        services.notifier = std::move(ownedNotifier);
        auto ownedScheduler = std::make_unique<ManualScheduler>();
        scheduler = ownedScheduler.get();
        services.scheduler = std::move(ownedScheduler);
        services.isTimelineWindowVisible = [] { return false; };
        engine = std::make_unique<OstrelModel>(std::move(services));
        engine->startScreenCapture();
    }

    ~RealCaptureRecorder() {
        if (engine) {
            engine->stopScreenCapture(OstrelModel::RecordingPreference::unchanged, OstrelRunState::idle());
            settle();
        }
    }

    RealCaptureRecorder(const RealCaptureRecorder&) = delete;
    RealCaptureRecorder& operator=(const RealCaptureRecorder&) = delete;

    bool settle() {
        return pumpUntil([this] { return !engine->hasWorkInFlight(); }, settleLimitMs);
    }
    // One capture tick, finished.
    bool tick() {
        scheduler->advance(2.0);
        return settle();
    }
    // Ticks until a frame more than `count` is stored, at most `ticks` times.
    bool tickUntilStoredMoreThan(qsizetype count, int ticks) {
        for (int i = 0; i < ticks && store->storedFrames.size() <= count; ++i)
            if (!tick())
                return false;
        return store->storedFrames.size() > count;
    }
};

} // namespace pastframe::testing
