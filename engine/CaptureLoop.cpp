#include "engine/CaptureLoop.h"

#include "engine/FramePreview.h"
#include "engine/OstrelCaptureError.h"
#include "engine/OstrelModelDiagnostics.h"
#include "engine/PendingAddress.h"
#include "engine/base/AppLogger.h"

#include <utility>

namespace pastframe {

using Op = RemoteDiagnostics::Operation;
using Level = RemoteDiagnostics::Level;

struct CaptureLoop::Screenshot {
    CaptureSnapshot snapshot;
    ScreenshotSieve::Evidence evidence;
    PendingAddress lateAddress;
    // When the screenshot came back, on the elapsed clock.
    std::chrono::nanoseconds elapsedAt{0};
    // Given when the frame is kept: the reference points at it before it is stored.
    QUuid frameID;
    std::shared_ptr<AsyncTrace> trace;
};

struct CaptureLoop::StoredFrame {
    HistoryEpoch::Number epoch = 0;
    // Not stored: the history it belongs to was deleted before it could be.
    bool discarded = false;
    MemoryFrame frame;
    std::chrono::nanoseconds elapsedAt{0};
    QStringList recordingLosses;
    OCRResult::Extent extent = OCRResult::Extent::whole;
};

namespace {

const char* describe(OCRResult::Extent extent) {
    switch (extent) {
    case OCRResult::Extent::whole:
        return "read whole";
    case OCRResult::Extent::inPart:
        return "read where it changed";
    case OCRResult::Extent::none:
        return "carried over unread";
    }
    return "";
}

} // namespace

CaptureLoop::CaptureLoop(Services services, const OstrelSettings& settings, Scheduler& scheduler,
                         EngineWorkers& workers, HistoryEpoch epoch, Hooks hooks)
    : m_capturer(std::move(services.capturer)), m_recognizer(std::move(services.recognizer)),
      m_frameSignature(std::move(services.frameSignature)),
      m_frameChangeComparison(std::move(services.frameChangeComparison)),
      m_mainDisplayID(std::move(services.mainDisplayID)),
      m_elapsedClock(services.elapsedClock
                         ? std::move(services.elapsedClock)
                         : std::shared_ptr<const ElapsedClock>(&BootClock::shared(), [](const ElapsedClock*) {})),
      m_settings(settings), m_scheduler(scheduler), m_workers(workers), m_epoch(std::move(epoch)),
      m_hooks(std::move(hooks)), m_sieve(m_epoch, settings, m_frameChangeComparison, [this](const QUuid& frameID) {
          const auto isIt = [&](const std::shared_ptr<Screenshot>& frame) {
              return frame && frame->frameID == frameID;
          };
          return isIt(m_reading) || isIt(m_waiting) || m_hooks.newestFrameID() == frameID;
      }) {}

CaptureLoop::~CaptureLoop() = default;

void CaptureLoop::cancel() {
    ++m_generation;
    m_nextTick.reset();
    m_active = false;
    // A frame being read is stored when its reading ends; the one waiting goes.
    m_waiting.reset();
    m_tickUnderway = false;
    m_pauseAfterTick.reset();
    // A frame still being read belongs to the run that ends: its end says what the run stored.
    if (!m_reading)
        logRunSummary();
}

void CaptureLoop::finishForShutdown() {
    m_active = false;
    m_nextTick.reset();
    logRunSummary();
}

void CaptureLoop::start() {
    cancel();
    m_active = true;
    scheduleNextTick(std::chrono::milliseconds(0));
}

void CaptureLoop::scheduleNextTick(std::chrono::milliseconds delay) {
    const quint64 generation = m_generation;
    m_nextTick = m_scheduler.schedule(delay, [this, generation] { runTick(generation); });
}

void CaptureLoop::runTick(quint64 generation) {
    if (generation != m_generation || !m_active)
        return;
    // The window in front is read before the screenshot is taken: both belong to the history of now.
    m_tickEpoch = m_epoch.current();
    switch (m_hooks.check()) {
    case TickDecision::stop:
        finishTick(generation, TickDecision::stop);
        break;
    case TickDecision::next:
        finishTick(generation, TickDecision::next);
        break;
    case TickDecision::pipeline:
        readWindowContext(generation);
        break;
    }
}

// The read may wait a moment for a browser window's inspection: that wait belongs on the capture
// worker, not on the GUI thread.
void CaptureLoop::readWindowContext(quint64 generation) {
    m_workers.run<WindowContextReading>(
        m_workers.capture(), [read = m_hooks.readContext] { return read(); },
        [this, generation](WorkOutcome<WindowContextReading> outcome) {
            if (generation != m_generation || !m_active) {
                qCDebug(AppLogger::capture()) << "Capture task cancelled";
                return;
            }
            if (outcome.error)
                failTick(generation, outcome.error);
            else
                admitWindowContext(generation, *outcome.value);
        });
}

void CaptureLoop::admitWindowContext(quint64 generation, const WindowContextReading& reading) {
    switch (m_hooks.admit(reading)) {
    case TickDecision::stop:
        finishTick(generation, TickDecision::stop);
        break;
    case TickDecision::next:
        finishTick(generation, TickDecision::next);
        break;
    case TickDecision::pipeline:
        startFramePipeline(generation, reading.context);
        break;
    }
}

void CaptureLoop::finishTick(quint64 generation, TickDecision decision) {
    if (generation != m_generation)
        return;
    if (decision == TickDecision::stop || m_hooks.isStopping()) {
        m_active = false;
        m_nextTick.reset();
        return;
    }
    if (!m_active)
        return;
    // The pause follows the tick, so a slow screenshot never queues ticks.
    const std::chrono::milliseconds pause = m_pauseAfterTick.value_or(kTickPause);
    m_pauseAfterTick.reset();
    scheduleNextTick(pause);
}

void CaptureLoop::warmUp() {
    std::shared_ptr<ScreenCapturing> capturer = m_capturer;
    m_workers.run<std::monostate>(
        m_workers.capture(), [capturer] { capturer->capture({}, CaptureContext::empty()); },
        [](WorkOutcome<std::monostate> outcome) {
            if (!outcome.error) {
                qCInfo(AppLogger::capture()) << "Screen capture warm-up completed";
                RemoteDiagnostics::recordBreadcrumb(Op::captureWarmUp,
                                                    QStringLiteral("Screen capture warm-up completed"),
                                                    QStringLiteral("succeeded"), Level::info);
                return;
            }
            qCCritical(AppLogger::capture(), "Screen capture warm-up failed: %s",
                       qUtf8Printable(describeException(outcome.error)));
            captureFailure(outcome.error, Op::captureWarmUp);
        });
}

void CaptureLoop::startFramePipeline(quint64 generation, const CaptureContext& context) {
    std::shared_ptr<ScreenCapturing> capturer = m_capturer;
    auto signatureOf = m_frameSignature;
    std::shared_ptr<const FrameChangeComparing> comparison = m_frameChangeComparison;
    std::shared_ptr<const TileLuminanceGrid> reference = m_sieve.reference();
    const ScreenCaptureOptions options{.includeCursor = m_settings.includeCursor(),
                                       .excludedBundleIdentifiers = m_settings.effectiveExcludedBundleIdentifiers(),
                                       .excludePrivateBrowsing = m_settings.excludePrivateBrowsing()};
    auto trace = std::make_shared<AsyncTrace>(QStringLiteral("capture frame"), QStringLiteral("ostrel.capture"));
    auto confirm = m_hooks.confirmContext;
    const HistoryEpoch::Number epoch = m_tickEpoch;
    m_tickUnderway = true;
    m_workers.run<std::shared_ptr<Screenshot>>(
        m_workers.capture(),
        [=] {
            auto outcome = std::make_shared<Screenshot>();
            outcome->evidence.epoch = epoch;
            outcome->trace = trace;
            Transaction* transaction = trace->transaction();
            outcome->snapshot = RemoteDiagnostics::traceSpan(transaction, QStringLiteral("ostrel.capture.screen"),
                                                             QStringLiteral("screen"),
                                                             [&] { return capturer->capture(options, context); });
            // The context was read before the screenshot: what has changed since is left out.
            if (confirm) {
                std::optional<CaptureContext> confirmed = confirm(outcome->snapshot.context);
                if (!confirmed) {
                    outcome->evidence.takenAcrossSwitch = true;
                    return outcome;
                }
                outcome->snapshot.context = std::move(*confirmed);
            }
            trace->setData(QStringLiteral("pixel_width"), double(outcome->snapshot.image.width()));
            trace->setData(QStringLiteral("pixel_height"), double(outcome->snapshot.image.height()));
            outcome->evidence.signature = RemoteDiagnostics::traceSpan(
                transaction, QStringLiteral("ostrel.capture.fingerprint"), QStringLiteral("fingerprint"), [&] {
                    const std::optional<uint64_t> hash =
                        signatureOf ? signatureOf(outcome->snapshot.image) : std::nullopt;
                    if (!hash)
                        throw OstrelCaptureError(OstrelCaptureError::Code::fingerprintFailed);
                    if (comparison)
                        ScreenshotSieve::lookCloser(*comparison, reference, outcome->snapshot.image, outcome->evidence);
                    return FrameSignature{*hash};
                });
            return outcome;
        },
        [this, generation, trace](WorkOutcome<std::shared_ptr<Screenshot>> result) {
            if (result.error) {
                trace->finish(AsyncTrace::Result::failed);
                if (generation == m_generation)
                    m_tickUnderway = false;
                failTick(generation, result.error);
            } else {
                handleScreenshot(generation, std::move(*result.value));
            }
        });
}

void CaptureLoop::handleScreenshot(quint64 generation, std::shared_ptr<Screenshot> outcome) {
    if (generation != m_generation) {
        outcome->trace->finish(AsyncTrace::Result::failed);
        qCDebug(AppLogger::capture()) << "Capture task cancelled";
        return;
    }
    m_tickUnderway = false;
    outcome->elapsedAt = m_elapsedClock->elapsed();
    outcome->evidence.frontWindowNotYetDrawn = outcome->snapshot.frontWindowNotYetDrawn;
    const ScreenshotSieve::Verdict verdict = m_sieve.judge(outcome->evidence);
    if (verdict != ScreenshotSieve::Verdict::kept && verdict != ScreenshotSieve::Verdict::nearDuplicate) {
        outcome->trace->finish(AsyncTrace::Result::failed);
        finishTick(generation, TickDecision::next);
        return;
    }
    const Date capturedAt = outcome->snapshot.capturedAt;
    const bool duplicate = verdict == ScreenshotSieve::Verdict::nearDuplicate;
    // One line a tick with --verbose: its time stamps show whether ticks keep their pace.
    qCDebug(AppLogger::capture()) << (duplicate ? "Screenshot taken: a near-duplicate, dropped"
                                                : "Screenshot taken: kept");
    if (duplicate) {
        if (m_frameChangeComparison)
            learnAddress(outcome->snapshot.context);
        outcome->trace->setData(QStringLiteral("skipped_duplicate"), true);
        outcome->trace->finish(AsyncTrace::Result::succeeded);
        m_hooks.duplicateSkipped(capturedAt);
        m_summary.dropped(outcome->elapsedAt);
        logSummary(outcome->elapsedAt);
        finishTick(generation, TickDecision::next);
        return;
    }
    keep(generation, std::move(outcome));
    finishTick(generation, TickDecision::next);
}

// The window's page is the same as when the frame was taken as far as anything can tell: the same
// window of the same application under the same title shows the same picture. What the browser's
// accessibility tree says cannot tell it: Chromium puts a new page's document in the tree only
// after the page is on the screen, and a page that follows another under the same title leaves
// the window's title as it was.
void CaptureLoop::learnAddress(const CaptureContext& duplicate) {
    // A near-duplicate was measured against the kept frame.
    CaptureContext& taken = m_lastKept->context;
    if (!duplicate.browserURL || taken.browserURL || !taken.windowID || duplicate.windowID != taken.windowID ||
        duplicate.appBundleIdentifier != taken.appBundleIdentifier || duplicate.windowTitle != taken.windowTitle ||
        duplicate.isPrivateBrowsing || taken.isPrivateBrowsing)
        return;
    taken.browserURL = duplicate.browserURL;
    qCDebug(AppLogger::capture()) << "A frame's browser address became known after it was taken";
    giveAddress(m_lastKept->frameID, m_lastKept->epoch, *taken.browserURL);
}

void CaptureLoop::giveAddress(const QUuid& frameID, HistoryEpoch::Number epoch, const QString& url) {
    if (m_waiting && m_waiting->frameID == frameID) {
        m_waiting->snapshot.context.browserURL = url;
        return;
    }
    if (m_reading && m_reading->frameID == frameID && m_reading->lateAddress.offer(url))
        return;
    // Stored, or being stored: the recognition worker writes one frame at a time, so this comes
    // after it.
    std::shared_ptr<MemoryFrameStoring> store = m_hooks.store();
    m_workers.run<bool>(
        m_workers.recognition(),
        [history = m_epoch, store, frameID, epoch, url] {
            bool given = false;
            history.write(epoch, [&] { given = store->setFrameBrowserURL(frameID, url); });
            return given;
        },
        [this, frameID, url](WorkOutcome<bool> outcome) {
            // The frame keeps what it was stored with; the store's fault shows at its next write.
            if (outcome.error)
                qCDebug(AppLogger::capture(), "A browser address learnt later could not be stored with its frame: %s",
                        qUtf8Printable(describeException(outcome.error)));
            else if (*outcome.value)
                m_hooks.addressLearnt(frameID, url);
        });
}

void CaptureLoop::keep(quint64 generation, std::shared_ptr<Screenshot> outcome) {
    outcome->frameID = QUuid::createUuid();
    m_sieve.kept(outcome->frameID, outcome->evidence);
    m_lastKept = KeptFrame{outcome->frameID, outcome->snapshot.context, outcome->evidence.epoch};
    if (!m_reading) {
        startReading(generation, std::move(outcome));
        return;
    }
    // One frame waits for the reading under way; a newer one takes its place rather than queue.
    if (m_waiting) {
        qCDebug(AppLogger::capture()) << "A frame waiting for text recognition was replaced by a newer one";
        m_waiting->trace->finish(AsyncTrace::Result::failed);
        m_summary.replacedWhileWaiting(m_waiting->elapsedAt);
    }
    m_waiting = std::move(outcome);
}

void CaptureLoop::startReading(quint64 generation, std::shared_ptr<Screenshot> outcome) {
    m_reading = outcome;
    m_hooks.recognizing();
    std::shared_ptr<MemoryFrameStoring> store = m_hooks.store();
    const uint32_t mainDisplay = m_mainDisplayID ? m_mainDisplayID() : outcome->snapshot.displayID;
    m_workers.run<std::shared_ptr<StoredFrame>>(
        m_workers.recognition(),
        [this, store, mainDisplay, outcome] { return recognizeAndStore(*outcome, *store, mainDisplay); },
        [this, generation, trace = outcome->trace](WorkOutcome<std::shared_ptr<StoredFrame>> result) {
            trace->finish(result.error ? AsyncTrace::Result::failed : AsyncTrace::Result::succeeded);
            m_reading.reset();
            if (result.error) {
                m_waiting.reset();
                failTick(generation, result.error);
            } else {
                handleStoredFrame(generation, std::move(*result.value));
            }
            if (generation != m_generation && !m_reading)
                logRunSummary();
        });
}

// Runs on the capture worker.
std::shared_ptr<CaptureLoop::StoredFrame>
CaptureLoop::recognizeAndStore(Screenshot& screenshot, MemoryFrameStoring& store, uint32_t mainDisplay) const {
    auto stored = std::make_shared<StoredFrame>();
    stored->epoch = screenshot.evidence.epoch;
    stored->elapsedAt = screenshot.elapsedAt;
    // The history it belongs to may have been deleted while it waited: nothing is read for it.
    if (!m_epoch.isCurrent(screenshot.evidence.epoch)) {
        stored->discarded = true;
        return stored;
    }
    const CaptureSnapshot& snapshot = screenshot.snapshot;
    Transaction* transaction = screenshot.trace->transaction();
    OCRResult recognized =
        RemoteDiagnostics::traceSpan(transaction, QStringLiteral("ostrel.capture.ocr"), QStringLiteral("ocr"),
                                     [&] { return m_recognizer->recognize(snapshot.image, snapshot.layout); });
    screenshot.trace->setData(QStringLiteral("ocr_region_count"), qint64(recognized.regions.size()));
    MemoryFrame frame;
    frame.id = screenshot.frameID;
    frame.capturedAt = snapshot.capturedAt;
    frame.text = std::move(recognized.text);
    frame.regions = std::move(recognized.regions);
    frame.image = snapshot.image;
    frame.signature = screenshot.evidence.signature;
    frame.displayName = snapshot.displayID == mainDisplay
                            ? QStringLiteral("Main Display")
                            : QStringLiteral("Display ") + QString::number(snapshot.displayID);
    frame.pixelSize = QSizeF(snapshot.image.width(), snapshot.image.height());
    frame.context = snapshot.context;
    if (const std::optional<QString> late = screenshot.lateAddress.seal(); late && !frame.context.browserURL)
        frame.context.browserURL = late;
    screenshot.snapshot.image = QImage();
    stored->extent = recognized.extent;
    MemoryFrame persisted;
    // Refused when the history was deleted while the text was read; a deletion that begins while
    // the frame is written waits for it, and takes it too.
    stored->discarded = !m_epoch.write(screenshot.evidence.epoch, [&] {
        persisted = RemoteDiagnostics::traceSpan(transaction, QStringLiteral("ostrel.capture.persist"),
                                                 QStringLiteral("persist"), [&] { return store.persistFrame(frame); });
    });
    if (stored->discarded)
        return stored;
    stored->frame = FramePreview::compactForPublication(std::move(persisted));
    stored->recordingLosses = store.takeRecordingLosses();
    return stored;
}

void CaptureLoop::handleStoredFrame(quint64 generation, std::shared_ptr<StoredFrame> outcome) {
    // A frame of a history deleted meanwhile is not stored, or went with the deletion.
    if (outcome->discarded || !m_epoch.isCurrent(outcome->epoch)) {
        qCDebug(AppLogger::capture()) << "A frame captured before the history was deleted is not kept";
        m_hooks.readingDiscarded();
        if (generation == m_generation && m_waiting && !m_hooks.isStopping())
            startReading(generation, std::exchange(m_waiting, nullptr));
        m_waiting.reset();
        return;
    }
    // The store holds the frame whether or not the loop was stopped meanwhile, so the published
    // history shows it either way; only a live loop moves on.
    const MemoryFrame& frame = outcome->frame;
    // A frame read after its run ended is that run's, even when the next run has begun.
    const bool firstOfItsRun = m_generationThatStored != generation;
    if (firstOfItsRun)
        qCInfo(AppLogger::capture(), "Stored a frame (%lld text lines); the next are summed up once a minute",
               qint64(frame.regions.size()));
    else
        qCDebug(AppLogger::capture(), "Frame stored (%lld text lines, %s)", qint64(frame.regions.size()),
                describe(outcome->extent));
    m_generationThatStored = generation;
    m_sieve.setStoredSignature(frame.signature);
    m_summary.stored(outcome->elapsedAt, outcome->extent);
    if (firstOfItsRun)
        m_summary.alreadySaid();
    m_hooks.stored(std::move(outcome->frame), outcome->recordingLosses);
    logSummary(outcome->elapsedAt);
    // Also for a stopped loop: the run state still says its text is being read.
    m_hooks.tickStored();
    if (generation != m_generation) {
        qCDebug(AppLogger::capture()) << "Capture task cancelled";
        return;
    }
    if (m_waiting && !m_hooks.isStopping())
        startReading(generation, std::exchange(m_waiting, nullptr));
    m_waiting.reset();
}

void CaptureLoop::forgetHistory() {
    if (m_waiting) {
        m_waiting->trace->finish(AsyncTrace::Result::failed);
        m_waiting.reset();
    }
    m_lastKept.reset();
    m_sieve.forgetHistory();
}

void CaptureLoop::logSummary(std::chrono::nanoseconds now) {
    if (const std::optional<QString> line = m_summary.lineDue(now))
        qCInfo(AppLogger::capture(), "%s", qUtf8Printable(*line));
}

void CaptureLoop::logRunSummary() {
    if (const std::optional<QString> line = m_summary.flush())
        qCInfo(AppLogger::capture(), "%s", qUtf8Printable(*line));
}

void CaptureLoop::failTick(quint64 generation, std::exception_ptr error) {
    if (generation != m_generation) {
        qCDebug(AppLogger::capture()) << "Capture task cancelled";
        return;
    }
    const std::optional<std::chrono::milliseconds> retry = m_hooks.failed(error);
    if (retry && generation == m_generation && !m_hooks.isStopping()) {
        // A reading that fails while the next tick takes its screenshot sets that tick's pause.
        if (m_tickUnderway)
            m_pauseAfterTick = *retry;
        else
            scheduleNextTick(*retry);
        return;
    }
    finishTick(generation, TickDecision::stop);
}

} // namespace pastframe
