// The capture loop, its tick, the frame pipeline and power deferral.
#include "engine/AppInfo.h"
#include "engine/AppLogger.h"
#include "engine/OstrelCaptureError.h"
#include "engine/OstrelModel.h"
#include "engine/OstrelModelDiagnostics.h"
#include "engine/OstrelModelWork.h"

namespace pastframe {

using Op = RemoteDiagnostics::Operation;
using Level = RemoteDiagnostics::Level;

struct OstrelModel::CaptureOutcome {
    CaptureSnapshot snapshot;
    FrameSignature signature;
    std::shared_ptr<AsyncTrace> trace;
};

struct OstrelModel::StoredFrameOutcome {
    MemoryFrame frame;
    QStringList recordingLosses;
};

void OstrelModel::cancelCaptureTask() {
    ++m_captureGeneration;
    m_nextTick.reset();
    m_captureLoopActive = false;
}

void OstrelModel::startCaptureLoop() {
    cancelCaptureTask();
    m_captureLoopActive = true;
    scheduleNextTick(std::chrono::milliseconds(0));
}

void OstrelModel::scheduleNextTick(std::chrono::milliseconds delay) {
    const quint64 generation = m_captureGeneration;
    m_nextTick = m_scheduler->schedule(delay, [this, generation] { runTick(generation); });
}

void OstrelModel::runTick(quint64 generation) {
    if (generation != m_captureGeneration || !m_captureLoopActive)
        return;
    CaptureContext context;
    switch (captureTickChecks(context)) {
    case TickDecision::stop:
        finishTick(generation, false);
        break;
    case TickDecision::next:
        finishTick(generation, true);
        break;
    case TickDecision::pipeline:
        startFramePipeline(generation, context);
        break;
    }
}

void OstrelModel::finishTick(quint64 generation, bool keepGoing) {
    if (generation != m_captureGeneration)
        return;
    if (!keepGoing || m_shuttingDown || m_shutDown) {
        m_captureLoopActive = false;
        m_nextTick.reset();
        return;
    }
    // The pause follows the tick, so a slow capture never queues ticks.
    scheduleNextTick(kTickPause);
}

OstrelModel::TickDecision OstrelModel::captureTickChecks(CaptureContext& context) {
    if (m_storeClosed)
        return TickDecision::stop;
    // The preference is the user's: a store that is not there yet does not turn it off.
    if (m_persistentStoreInitializationError) {
        setRunState(OstrelRunState::failed(*m_persistentStoreInitializationError));
        qCCritical(AppLogger::capture(), "Capture skipped because storage is unavailable: %s",
                   qUtf8Printable(*m_persistentStoreInitializationError));
        return TickDecision::stop;
    }
    if (!m_permissionChecker->hasScreenRecordingPermission()) {
        if (m_isScreenRunning)
            stopScreenCapture(false, OstrelRunState::permissionsRequired());
        else
            setRunState(OstrelRunState::permissionsRequired());
        qCCritical(AppLogger::capture()) << "Capture skipped because required permissions are missing";
        return TickDecision::stop;
    }

    const PowerSource source = m_powerMonitor->currentPowerSource();
    if (source == PowerSource::battery && !m_settings->recordOnBattery()) {
        setRunState(OstrelRunState::deferredForPower());
        deferCaptureForPower(false, source);
        return TickDecision::next;
    }
    const ThermalState thermal = m_powerMonitor->thermalState();
    if (thermal == ThermalState::serious || thermal == ThermalState::critical) {
        setRunState(OstrelRunState::deferredForPower());
        deferCaptureForPower(true, source);
        return TickDecision::next;
    }
    m_observedPowerSource = source;
    clearPowerDeferral();

    // Asked afresh at every tick: a missed unlock signal cannot hold capture back.
    if (m_lockScreenMonitor->isScreenLocked()) {
        if (m_runState.kind() != OstrelRunState::Kind::deferredForLockScreen)
            qCInfo(AppLogger::capture(), "Recording paused: the screen is locked or the screen saver is on");
        setRunState(OstrelRunState::deferredForLockScreen());
        return TickDecision::next;
    }
    if (isTimelineWindowVisible()) {
        setRunState(m_isScreenRunning ? OstrelRunState::capturing() : OstrelRunState::idle());
        return TickDecision::next;
    }

    // "capturing" is published once the context is known to allow capture, so a skipped tick does
    // not flicker through it.
    context = m_contextTracker->currentContext();
    if (context.appBundleIdentifier == AppInfo::bundleIdentifier()) {
        setRunState(m_isScreenRunning ? OstrelRunState::capturing() : OstrelRunState::idle());
        return TickDecision::next;
    }
    if (context.appBundleIdentifier &&
        m_lockScreenMonitor->lockScreenBundleIdentifiers().contains(*context.appBundleIdentifier)) {
        if (m_runState.kind() != OstrelRunState::Kind::deferredForLockScreen)
            qCInfo(AppLogger::capture(), "Recording paused: a screen locker is in front");
        setRunState(OstrelRunState::deferredForLockScreen());
        return TickDecision::next;
    }
    if (m_shouldSuppressCapture && m_shouldSuppressCapture(context)) {
        if (context.isPrivateBrowsing && m_settings->excludePrivateBrowsing())
            noticeBrowserInspectionGap(m_contextTracker->lastBrowserInspectionGap());
        ++m_privateSkipCount;
        emit privateSkipCountChanged();
        setRunState(OstrelRunState::skippedPrivate());
        return TickDecision::next;
    }
    if (m_runState.kind() == OstrelRunState::Kind::deferredForLockScreen)
        qCInfo(AppLogger::capture(), "Recording resumed: the screen is unlocked");
    setRunState(OstrelRunState::capturing());
    return TickDecision::pipeline;
}

QSet<QString> OstrelModel::effectiveExcludedBundleIdentifiers() const {
    return m_settings->effectiveExcludedBundleIdentifiers();
}

void OstrelModel::startFramePipeline(quint64 generation, const CaptureContext& context) {
    ScreenCapturing* capturer = m_capturer.get();
    auto signatureOf = m_frameSignature;
    const bool includeCursor = m_settings->includeCursor();
    const bool excludePrivateBrowsing = m_settings->excludePrivateBrowsing();
    const QSet<QString> excluded = effectiveExcludedBundleIdentifiers();
    auto trace = std::make_shared<AsyncTrace>(QStringLiteral("capture frame"), QStringLiteral("ostrel.capture"));
    runOffThread<std::shared_ptr<CaptureOutcome>>(
        m_captureWorker,
        [=] {
            auto outcome = std::make_shared<CaptureOutcome>();
            outcome->trace = trace;
            Transaction* transaction = trace->transaction();
            outcome->snapshot = RemoteDiagnostics::traceSpan(
                transaction, QStringLiteral("ostrel.capture.screen"), QStringLiteral("screen"),
                [&] { return capturer->capture(includeCursor, excluded, excludePrivateBrowsing, context); });
            trace->setData(QStringLiteral("pixel_width"), double(outcome->snapshot.image.width()));
            trace->setData(QStringLiteral("pixel_height"), double(outcome->snapshot.image.height()));
            outcome->signature = RemoteDiagnostics::traceSpan(
                transaction, QStringLiteral("ostrel.capture.fingerprint"), QStringLiteral("fingerprint"), [&] {
                    const std::optional<uint64_t> hash =
                        signatureOf ? signatureOf(outcome->snapshot.image) : std::nullopt;
                    if (!hash)
                        throw OstrelCaptureError(OstrelCaptureError::Code::fingerprintFailed);
                    return FrameSignature{*hash};
                });
            return outcome;
        },
        [this, generation, trace](WorkOutcome<std::shared_ptr<CaptureOutcome>> result) {
            if (result.error) {
                trace->finish(false);
                failTick(generation, result.error);
            } else {
                handleScreenshot(generation, std::move(*result.value));
            }
        });
}

void OstrelModel::handleScreenshot(quint64 generation, std::shared_ptr<CaptureOutcome> outcome) {
    if (generation != m_captureGeneration) {
        outcome->trace->finish(false);
        qCDebug(AppLogger::capture()) << "Capture task cancelled";
        return;
    }
    // Measured against the last stored frame, not the previous screenshot: slow drift adds up
    // until a frame is kept.
    if (m_lastSignature && outcome->signature.distance(*m_lastSignature) <= m_settings->duplicateTolerance()) {
        ++m_duplicateSkipCount;
        emit duplicateSkipCountChanged();
        outcome->trace->setData(QStringLiteral("skipped_duplicate"), true);
        outcome->trace->finish(true);
        publishLastCaptureDate(outcome->snapshot.capturedAt);
        setRunState(OstrelRunState::skippedDuplicate());
        finishTick(generation, true);
        return;
    }
    setRunState(OstrelRunState::recognizing());

    OCRRecognizing* recognizer = m_recognizer.get();
    std::shared_ptr<MemoryFrameStoring> store = m_frameStore;
    const uint32_t mainDisplay = m_mainDisplayID ? m_mainDisplayID() : outcome->snapshot.displayID;
    runOffThread<std::shared_ptr<StoredFrameOutcome>>(
        m_captureWorker,
        [this, recognizer, store, mainDisplay, outcome] {
            const CaptureSnapshot& snapshot = outcome->snapshot;
            Transaction* transaction = outcome->trace->transaction();
            OCRResult recognized =
                RemoteDiagnostics::traceSpan(transaction, QStringLiteral("ostrel.capture.ocr"), QStringLiteral("ocr"),
                                             [&] { return recognizer->recognize(snapshot.image); });
            outcome->trace->setData(QStringLiteral("ocr_region_count"), qint64(recognized.regions.size()));
            MemoryFrame frame;
            frame.id = QUuid::createUuid();
            frame.capturedAt = snapshot.capturedAt;
            frame.text = std::move(recognized.text);
            frame.regions = std::move(recognized.regions);
            frame.image = snapshot.image;
            frame.signature = outcome->signature;
            frame.displayName = snapshot.displayID == mainDisplay
                                    ? QStringLiteral("Main Display")
                                    : QStringLiteral("Display ") + QString::number(snapshot.displayID);
            frame.pixelSize = QSizeF(snapshot.image.width(), snapshot.image.height());
            frame.context = snapshot.context;
            outcome->snapshot.image = QImage();
            auto stored = std::make_shared<StoredFrameOutcome>();
            stored->frame = compactForPublication(
                RemoteDiagnostics::traceSpan(transaction, QStringLiteral("ostrel.capture.persist"),
                                             QStringLiteral("persist"), [&] { return store->persistFrame(frame); }));
            stored->recordingLosses = store->takeRecordingLosses();
            return stored;
        },
        [this, generation, trace = outcome->trace](WorkOutcome<std::shared_ptr<StoredFrameOutcome>> result) {
            trace->finish(!result.error);
            if (result.error)
                failTick(generation, result.error);
            else
                handleStoredFrame(generation, std::move(*result.value));
        });
}

void OstrelModel::handleStoredFrame(quint64 generation, std::shared_ptr<StoredFrameOutcome> outcome) {
    // The store holds the frame whether or not the loop was stopped meanwhile, so the published
    // history shows it either way; only a live loop moves the run state on.
    qCInfo(AppLogger::capture(), "Stored a frame (%lld text lines)", qint64(outcome->frame.regions.size()));
    noticeRecordingLosses(outcome->recordingLosses, NoticeDelivery::inBackground);
    m_frames.prepend(std::move(outcome->frame));
    emit framesChanged();
    m_lastSignature = m_frames.first().signature;
    publishLastCaptureDate(m_frames.first().capturedAt);
    if (generation != m_captureGeneration) {
        qCDebug(AppLogger::capture()) << "Capture task cancelled";
        return;
    }
    setRunState(m_isScreenRunning ? OstrelRunState::capturing() : OstrelRunState::idle());
    noticeStoreRecovered();
    finishTick(generation, true);
}

void OstrelModel::failTick(quint64 generation, std::exception_ptr error) {
    if (generation != m_captureGeneration) {
        qCDebug(AppLogger::capture()) << "Capture task cancelled";
        return;
    }
    const QString message = describeException(error);
    qCCritical(AppLogger::capture(), "Capture failed: %s", qUtf8Printable(message));
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        RemoteDiagnostics::captureFailure(caught, Op::captureFrame);
    } catch (...) {
    }
    if (retryFrameAfterPassingStoreFailure(generation, error))
        return;
    if (m_isScreenRunning)
        stopScreenCapture(false, OstrelRunState::failed(message));
    else
        setRunState(OstrelRunState::failed(message));
    finishTick(generation, false);
}

// ---------------------------------------------------------------------------------------------
// Power

void OstrelModel::deferCaptureForPower(bool isThermal, PowerSource source) {
    if (isThermal) {
        m_observedPowerSource = source;
        clearPowerDeferral();
        qCDebug(AppLogger::capture()) << "Screen capture deferred because thermal state is elevated";
        return;
    }
    const std::optional<PowerSource> previous = m_observedPowerSource;
    m_observedPowerSource = source;
    if (m_isDeferredForBatteryPower)
        return;
    m_isDeferredForBatteryPower = true;
    qCInfo(AppLogger::capture()) << "Screen capture deferred because this computer switched to battery power";
    if (!previous || *previous == PowerSource::battery) {
        qCDebug(AppLogger::notifications())
            << "Battery pause notification skipped because battery power was already observed";
        return;
    }
    if (!m_settings->notifyWhenCapturePausesOnBattery()) {
        qCDebug(AppLogger::notifications()) << "Battery pause notification skipped because the user disabled it";
        return;
    }
    postBatteryPauseNotification();
}

void OstrelModel::clearPowerDeferral() {
    if (!m_isDeferredForBatteryPower)
        return;
    m_isDeferredForBatteryPower = false;
    qCInfo(AppLogger::capture()) << "Screen capture is no longer deferred for battery power";
}

void OstrelModel::postBatteryPauseNotification() {
    postNotice({kBatteryNoticeIdentifier, AppInfo::displayName() + QStringLiteral(" Paused Recording"),
                QStringLiteral("Recording paused because your computer is on battery power.")},
               QStringLiteral("battery pause notification"));
}

void OstrelModel::noticeBrowserInspectionGap(BrowserInspectionGap gap) {
    if (gap == BrowserInspectionGap::none || m_didNoticeBrowserInspectionGap)
        return;
    m_didNoticeBrowserInspectionGap = true;
    const QString name = AppInfo::displayName();
    const QString title = name + QStringLiteral(" Is Not Recording Browser Windows");
    QString body;
    if (gap == BrowserInspectionGap::accessibilityOff)
        body = name + QStringLiteral(" cannot tell private browser windows from others while the desktop's "
                                     "accessibility support is off, so it records none. Turn on accessibility "
                                     "(assistive technologies) in your desktop settings, then restart the browser; "
                                     "start Chromium with --force-renderer-accessibility to record page addresses.");
    else
        body = name + QStringLiteral(" cannot tell private browser windows from others because the browser does not "
                                     "show its windows to accessibility tools, so it records none. Restart the "
                                     "browser now that accessibility is on; start Chromium with "
                                     "--force-renderer-accessibility.");
    qCInfo(AppLogger::privacy()) << "Browser windows are skipped because their private state is unknown";
    postNotice({kBrowserNoticeIdentifier, title, body}, QStringLiteral("browser recording notification"));
}

void OstrelModel::postNotice(const UserNotice& notice, const QString& what) {
    if (!m_notifier)
        return;
    std::shared_ptr<UserNotifying> notifier = m_notifier;
    // The D-Bus round trips may take a moment; they never hold the interface or the tick.
    runOffThread<bool>(
        m_storeWorker,
        [notifier, notice] {
            if (!notifier->isAuthorized())
                return false;
            notifier->post(notice);
            return true;
        },
        [what](WorkOutcome<bool> outcome) {
            if (outcome.error)
                qCCritical(AppLogger::notifications(), "Failed to deliver %s: %s", qUtf8Printable(what),
                           qUtf8Printable(describeException(outcome.error)));
            else if (*outcome.value)
                qCInfo(AppLogger::notifications()) << "Delivered" << qUtf8Printable(what);
            else
                qCInfo(AppLogger::notifications())
                    << "Skipped" << qUtf8Printable(what) << "because notification permission is not granted";
        });
}

} // namespace pastframe
