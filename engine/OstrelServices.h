#pragma once

#include "engine/AudioCapturing.h"
#include "engine/AudioTranscribing.h"
#include "engine/CaptureContext.h"
#include "engine/CapturePermissionChecking.h"
#include "engine/FrameChangeComparing.h"
#include "engine/LockScreenMonitoring.h"
#include "engine/MemoryFrameStoring.h"
#include "engine/OCRRecognizing.h"
#include "engine/OstrelSettings.h"
#include "engine/PowerStateMonitoring.h"
#include "engine/Scheduler.h"
#include "engine/ScreenCapturing.h"
#include "engine/StoreOpening.h"
#include "engine/TranscriptionModel.h"
#include "engine/UserNotifying.h"
#include "engine/WindowContextTracking.h"
#include "engine/base/Clock.h"

#include <QImage>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace pastframe {

// Everything the engine works with, handed in by whoever builds it: the application shell fills it
// with the real capture, recognition and storage services; tests fill it with fakes. The engine
// knows each service only through its interface.
struct OstrelServices {
    using StoreFactory = std::function<std::unique_ptr<MemoryFrameStoring>()>;
    using PersistentStoreFactory = std::function<std::unique_ptr<MemoryFrameStoring>(std::shared_ptr<StoreOpening>)>;

    std::unique_ptr<OstrelSettings> settings;
    std::unique_ptr<ScreenCapturing> capturer;
    std::unique_ptr<OCRRecognizing> recognizer;
    std::unique_ptr<CapturePermissionChecking> permissionChecker;

    // Opens the persistent store; may throw. Called on a worker thread: once as the engine starts
    // (which does not wait for it), and again later after a failure that passes. The store asks
    // the opening whether to give up (the program quits) and tells it how far it has come.
    PersistentStoreFactory makePersistentStore;
    // The empty in-memory store used for the run when the persistent one cannot be opened.
    StoreFactory makeFallbackStore;

    // The frame signature: the 8x8 average hash of an image, absent when it cannot be computed.
    // Called off the GUI thread; must be thread-safe.
    std::function<std::optional<uint64_t>(const QImage&)> frameSignature;
    // Optional; confirms a near-duplicate signature with a finer look at the frame. Absent: the
    // signature alone decides.
    std::shared_ptr<const FrameChangeComparing> frameChangeComparison;
    // The privacy decision for a window context: true when it must not be captured.
    std::function<bool(const CaptureContext&)> shouldSuppressCapture;

    std::unique_ptr<PowerStateMonitoring> powerMonitor;
    std::unique_ptr<LockScreenMonitoring> lockScreenMonitor;
    std::unique_ptr<WindowContextTracking> contextTracker;
    std::unique_ptr<AudioCapturing> audioCoordinator;
    std::unique_ptr<AudioTranscribing> transcriber;
    // Whether the files of a speech model are on this machine.
    std::function<bool(TranscriptionModel)> isModelDownloaded;
    std::unique_ptr<UserNotifying> notifier;

    // Optional; the Qt event loop's timers and the system clock when absent.
    std::unique_ptr<Scheduler> scheduler;
    std::shared_ptr<const Clock> clock;
    // Optional; the time since boot, sleep included, when absent. Retention compares the clock
    // with it before it deletes anything.
    std::shared_ptr<const ElapsedClock> elapsedClock;
    // Optional; by default what the application shell last told the engine
    // (OstrelModel::setTimelineWindowVisible).
    std::function<bool()> isTimelineWindowVisible;
    // Optional; the identifier of the main display. Absent: every snapshot is of the main
    // display, the only one the capturer takes.
    std::function<uint32_t()> mainDisplayID;
};

} // namespace pastframe
