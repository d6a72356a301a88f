#pragma once

#include "engine/CaptureContext.h"
#include "engine/CaptureSummary.h"
#include "engine/EngineWorkers.h"
#include "engine/FrameChangeComparing.h"
#include "engine/FrameSignature.h"
#include "engine/HistoryEpoch.h"
#include "engine/MemoryFrame.h"
#include "engine/MemoryFrameStoring.h"
#include "engine/OCRRecognizing.h"
#include "engine/OstrelSettings.h"
#include "engine/Scheduler.h"
#include "engine/ScreenCapturing.h"
#include "engine/ScreenshotSieve.h"
#include "engine/WindowContextTracking.h"
#include "engine/base/Clock.h"

#include <QImage>
#include <QStringList>
#include <QUuid>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace pastframe {

// The 2-second screen loop: at each tick asks its owner whether to go on, reads the window in
// front on the capture worker and asks its owner again whether that window may be taken, takes the
// screenshot and its signature on the capture worker, drops a near-duplicate of the last kept
// frame, and hands a kept frame to the recognition worker, which reads its text and stores it;
// then waits for the next tick. The tick does not wait for the reading: a busy screen still gets
// a screenshot every 2 seconds. A frame kept while the one before is still being read waits, and
// a newer one takes its place, so at most one frame waits. Every loop has a generation number, so
// a cancelled loop's late results change nothing; every tick belongs to the history current when
// it began (HistoryEpoch), so a frame of a history deleted meanwhile is never stored. What the user
// sees (run state, published frames, notices) stays with the owner, which learns of each step
// through `Hooks`.
//
// A frame carries the context of the window that shows on it, or is dropped: the window in front is
// read again after the screenshot, and ScreenshotSieve judges what it shows (the next tick takes a
// window that came to the front meanwhile, once its context has been judged). A browser
// window's address is often known only a moment after its page is on the screen; a frame taken
// before that gets it from a later screenshot that shows nothing new, of the same window under the
// same title, whose address was read before and confirmed after it: while the frame waits, while
// its text is read or once it is stored.
class CaptureLoop {
public:
    static constexpr std::chrono::milliseconds kTickPause{2000};

    enum class TickDecision { stop, next, pipeline };

    struct Services {
        std::unique_ptr<ScreenCapturing> capturer;
        std::unique_ptr<OCRRecognizing> recognizer;
        // Thread-safe; absent or empty: the frame cannot be fingerprinted and the tick fails.
        std::function<std::optional<uint64_t>(const QImage&)> frameSignature;
        // Optional finer look at a near-duplicate.
        std::shared_ptr<const FrameChangeComparing> frameChangeComparison;
        // Optional; the identifier of the main display.
        std::function<uint32_t()> mainDisplayID;
        // Optional (the boot clock); measures the periods the log sums up, which a wall clock
        // set ahead or back would stretch or turn negative.
        std::shared_ptr<const ElapsedClock> elapsedClock;
    };

    struct Hooks {
        // Whether this tick goes on (`pipeline`) to read the window in front.
        std::function<TickDecision()> check;
        // The window in front; runs on the capture worker.
        std::function<WindowContextReading()> readContext;
        // That context once the screenshot is taken, as far as it still holds, or none when another
        // window is in front by then; on the capture worker.
        std::function<std::optional<CaptureContext>(const CaptureContext& context)> confirmContext;
        // Whether this tick takes a frame of that window.
        std::function<TickDecision(const WindowContextReading& reading)> admit;
        // The store frames go to.
        std::function<std::shared_ptr<MemoryFrameStoring>()> store;
        // The newest published frame; the finer look only compares with the kept frame while it is that one.
        std::function<std::optional<QUuid>()> newestFrameID;
        // Shutting down: no further tick is scheduled.
        std::function<bool()> isStopping;
        std::function<void(Date capturedAt)> duplicateSkipped;
        std::function<void()> recognizing;
        // A frame is in the store, whether or not this loop still runs.
        std::function<void(MemoryFrame frame, const QStringList& recordingLosses)> stored;
        // A tick of a live loop stored its frame.
        std::function<void()> tickStored;
        // A stored frame was given the browser address that became known after it was stored.
        std::function<void(const QUuid& frameID, const QString& url)> addressLearnt;
        // A frame's reading ended without storing it: it belonged to a history deleted meanwhile.
        std::function<void()> readingDiscarded;
        // A tick of a live loop failed; returns when to try again, or none to stop the loop.
        std::function<std::optional<std::chrono::milliseconds>(std::exception_ptr error)> failed;
    };

    CaptureLoop(Services services, const OstrelSettings& settings, Scheduler& scheduler, EngineWorkers& workers,
                HistoryEpoch epoch, Hooks hooks);
    ~CaptureLoop();

    // Starts a new loop (ending any other); the first tick comes at once.
    void start();
    // Ends the loop: the next tick goes, a tick out on a worker changes nothing when it ends.
    void cancel();
    // Drops the next tick only; a tick out on a worker finishes and stores its frame.
    void dropNextTick() { m_nextTick.reset(); }
    void markStopped() { m_active = false; }
    // The program quits: the loop ends for good, and what it stored since the last line is said
    // now, the frame whose reading the caller waited for counted with it.
    void finishForShutdown();
    bool isActive() const { return m_active; }

    // One screenshot thrown away, so that the display server's first-capture cost is paid early.
    void warmUp();

    // The signature of the last frame stored. Without the finer comparison it is what screenshots
    // are measured against; with it, the last kept frame's signature and grid are.
    std::optional<FrameSignature> lastSignature() const { return m_sieve.storedSignature(); }
    void setLastSignature(std::optional<FrameSignature> signature) { m_sieve.setStoredSignature(signature); }

    // The history was deleted (a new HistoryEpoch began): the frame waiting to be read goes, and
    // no frame kept before is measured against any more.
    void forgetHistory();

private:
    struct Screenshot;
    struct StoredFrame;

    void scheduleNextTick(std::chrono::milliseconds delay);
    void runTick(quint64 generation);
    // `next` schedules the next tick, `stop` ends the loop.
    void finishTick(quint64 generation, TickDecision decision);
    void readWindowContext(quint64 generation);
    void admitWindowContext(quint64 generation, const WindowContextReading& reading);
    void startFramePipeline(quint64 generation, const CaptureContext& context);
    void handleScreenshot(quint64 generation, std::shared_ptr<Screenshot> outcome);
    void keep(quint64 generation, std::shared_ptr<Screenshot> outcome);
    void startReading(quint64 generation, std::shared_ptr<Screenshot> outcome);
    std::shared_ptr<StoredFrame> recognizeAndStore(Screenshot& screenshot, MemoryFrameStoring& store,
                                                   uint32_t mainDisplay) const;
    // Gives the kept frame the address of a near-duplicate's context, when that proves it is the
    // same page's. Only with the finer look: the signature alone cannot tell a page from another.
    void learnAddress(const CaptureContext& duplicate);
    void giveAddress(const QUuid& frameID, HistoryEpoch::Number epoch, const QString& url);
    void handleStoredFrame(quint64 generation, std::shared_ptr<StoredFrame> outcome);
    void readingEnded(quint64 generation);
    void failTick(quint64 generation, std::exception_ptr error);
    void logSummary(std::chrono::nanoseconds now);
    // What the run that ended stored since the last line.
    void logRunSummary();

    std::shared_ptr<ScreenCapturing> m_capturer;
    std::shared_ptr<OCRRecognizing> m_recognizer;
    std::function<std::optional<uint64_t>(const QImage&)> m_frameSignature;
    std::shared_ptr<const FrameChangeComparing> m_frameChangeComparison;
    std::function<uint32_t()> m_mainDisplayID;
    std::shared_ptr<const ElapsedClock> m_elapsedClock;
    const OstrelSettings& m_settings;
    Scheduler& m_scheduler;
    EngineWorkers& m_workers;
    HistoryEpoch m_epoch;
    Hooks m_hooks;

    bool m_active = false;
    quint64 m_generation = 0;
    ScheduledCallHandle m_nextTick;
    // A tick is between its screenshot and its decision; a reading that fails meanwhile leaves
    // the pause before the next tick to it.
    bool m_tickUnderway = false;
    std::optional<std::chrono::milliseconds> m_pauseAfterTick;
    // The history the tick under way belongs to: the one current when it began.
    HistoryEpoch::Number m_tickEpoch = 0;

    // The frame being read and stored on the recognition worker, and the one kept since, waiting.
    std::shared_ptr<Screenshot> m_reading;
    std::shared_ptr<Screenshot> m_waiting;

    ScreenshotSieve m_sieve;
    // The frame last kept: what it was taken with, and the history it belongs to, for an address
    // learnt later. Kept and forgotten with the sieve's reference.
    struct KeptFrame {
        QUuid frameID;
        CaptureContext context;
        HistoryEpoch::Number epoch = 0;
    };
    std::optional<KeptFrame> m_lastKept;
    CaptureSummary m_summary;
    // The run (its generation) that stored the last frame: a run's first one is logged.
    std::optional<quint64> m_generationThatStored;
};

} // namespace pastframe
