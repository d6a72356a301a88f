// What the capture loop may do at a tick and what it reports back.
#include "engine/OstrelCaptureError.h"
#include "engine/OstrelModel.h"
#include "engine/OstrelModelDiagnostics.h"
#include "engine/base/AppInfo.h"
#include "engine/base/AppLogger.h"

#include <algorithm>

namespace pastframe {

using Op = RemoteDiagnostics::Operation;
using Level = RemoteDiagnostics::Level;

std::unique_ptr<CaptureLoop> OstrelModel::makeCaptureLoop(OstrelServices& services) {
    CaptureLoop::Services loopServices{
        .capturer = std::move(services.capturer),
        .recognizer = std::move(services.recognizer),
        .frameSignature = std::move(services.frameSignature),
        .frameChangeComparison = std::move(services.frameChangeComparison),
        .mainDisplayID = std::move(services.mainDisplayID),
        .elapsedClock = m_elapsedClock,
    };
    return std::make_unique<CaptureLoop>(
        std::move(loopServices), *m_settings, *m_scheduler, m_workers, m_epoch,
        CaptureLoop::Hooks{
            .check = [this] { return captureTickChecks(); },
            // The tracker is set once at construction and outlives the workers' jobs.
            .readContext = [this] { return WindowContextReading::of(*m_contextTracker); },
            .confirmContext =
                [this](const CaptureContext& context) { return m_contextTracker->confirmedAfterScreenshot(context); },
            .admit = [this](const WindowContextReading& reading) { return windowContextChecks(reading); },
            .store = [this] { return m_stores->store(); },
            .newestFrameID = [this]() -> std::optional<QUuid> {
                if (m_frames.isEmpty())
                    return std::nullopt;
                return m_frames.first().id;
            },
            .isStopping = [this] { return m_shuttingDown || m_shutDown; },
            .duplicateSkipped = [this](Date capturedAt) { duplicateSkipped(capturedAt); },
            .recognizing = [this] { setRunState(OstrelRunState::recognizing()); },
            .stored = [this](MemoryFrame frame,
                             const QStringList& losses) { publishStoredFrame(std::move(frame), losses); },
            .tickStored =
                [this] {
                    m_repeatedLines.clear();
                    setRunState(m_isScreenRunning ? OstrelRunState::capturing() : OstrelRunState::idle());
                    writeWentThrough();
                    m_stores->noticeRecovered(m_isScreenRunning || m_isAudioRunning);
                },
            .addressLearnt = [this](const QUuid& frameID, const QString& url) { publishFrameAddress(frameID, url); },
            .readingDiscarded =
                [this] { setRunState(m_isScreenRunning ? OstrelRunState::capturing() : OstrelRunState::idle()); },
            .failed = [this](std::exception_ptr error) { return captureFailed(error); },
        });
}

CaptureLoop::TickDecision OstrelModel::captureTickChecks() {
    if (m_storeClosed)
        return CaptureLoop::TickDecision::stop;
    // The preference is the user's: a store that is not there yet does not turn it off.
    if (m_stores->unavailableReason()) {
        setRunState(OstrelRunState::failed(*m_stores->unavailableReason()));
        qCCritical(AppLogger::capture(), "Capture skipped because storage is unavailable: %s",
                   qUtf8Printable(*m_stores->unavailableReason()));
        return CaptureLoop::TickDecision::stop;
    }
    if (!m_permissionChecker->hasScreenRecordingPermission()) {
        if (m_isScreenRunning)
            stopScreenCapture(RecordingPreference::unchanged, OstrelRunState::permissionsRequired());
        else
            setRunState(OstrelRunState::permissionsRequired());
        qCCritical(AppLogger::capture()) << "Capture skipped because required permissions are missing";
        return CaptureLoop::TickDecision::stop;
    }

    switch (m_gate->check()) {
    case CaptureGate::Verdict::deferredForPower:
        setRunState(OstrelRunState::deferredForPower());
        return CaptureLoop::TickDecision::next;
    case CaptureGate::Verdict::screenLocked:
        if (m_runState.kind() != OstrelRunState::Kind::deferredForLockScreen)
            qCInfo(AppLogger::capture(), "Recording paused: the screen is locked or the screen saver is on");
        setRunState(OstrelRunState::deferredForLockScreen());
        return CaptureLoop::TickDecision::next;
    case CaptureGate::Verdict::open:
        break;
    }
    if (isTimelineWindowVisible()) {
        setRunState(m_isScreenRunning ? OstrelRunState::capturing() : OstrelRunState::idle());
        return CaptureLoop::TickDecision::next;
    }

    // The window in front is read on the capture worker, then judged by windowContextChecks.
    return CaptureLoop::TickDecision::pipeline;
}

CaptureLoop::TickDecision OstrelModel::windowContextChecks(const WindowContextReading& reading) {
    // "capturing" is published once the context is known to allow capture, so a skipped tick does
    // not flicker through it.
    const CaptureContext& context = reading.context;
    if (context.appBundleIdentifier == AppInfo::bundleIdentifier()) {
        setRunState(m_isScreenRunning ? OstrelRunState::capturing() : OstrelRunState::idle());
        return CaptureLoop::TickDecision::next;
    }
    if (m_gate->isLockScreenApplication(context)) {
        if (m_runState.kind() != OstrelRunState::Kind::deferredForLockScreen)
            qCInfo(AppLogger::capture(), "Recording paused: a screen locker is in front");
        setRunState(OstrelRunState::deferredForLockScreen());
        return CaptureLoop::TickDecision::next;
    }
    if (m_shouldSuppressCapture && m_shouldSuppressCapture(context)) {
        if (context.isPrivateBrowsing && m_settings->excludePrivateBrowsing())
            noticeBrowserInspectionGap(reading.gap);
        ++m_privateSkipCount;
        emit privateSkipCountChanged();
        setRunState(OstrelRunState::skippedPrivate());
        return CaptureLoop::TickDecision::next;
    }
    if (m_runState.kind() == OstrelRunState::Kind::deferredForLockScreen)
        qCInfo(AppLogger::capture(), "Recording resumed: the screen is unlocked");
    setRunState(OstrelRunState::capturing());
    return CaptureLoop::TickDecision::pipeline;
}

void OstrelModel::duplicateSkipped(Date capturedAt) {
    ++m_duplicateSkipCount;
    emit duplicateSkipCountChanged();
    publishLastCaptureDate(capturedAt);
    setRunState(OstrelRunState::skippedDuplicate());
}

void OstrelModel::publishStoredFrame(MemoryFrame frame, const QStringList& recordingLosses) {
    m_notices->recordingLost(recordingLosses, EngineNotices::Delivery::inBackground);
    m_storedFrameThisRun = true;
    m_frames.prepend(std::move(frame));
    // A program that runs for weeks holds as much as one just started: the newest frames, and
    // small pictures only for the newest of them. The store keeps everything.
    if (m_frames.size() > kFramesWithPreview)
        m_frames[kFramesWithPreview].thumbnailJPEG = QByteArray();
    if (m_frames.size() > kHeldFrames)
        m_frames.resize(kHeldFrames);
    emit framesChanged();
    publishLastCaptureDate(m_frames.first().capturedAt);
}

void OstrelModel::publishFrameAddress(const QUuid& frameID, const QString& url) {
    const auto frame =
        std::find_if(m_frames.begin(), m_frames.end(), [&](const MemoryFrame& held) { return held.id == frameID; });
    if (frame == m_frames.end() || frame->context.browserURL)
        return;
    frame->context.browserURL = url;
    emit framesChanged();
}

std::optional<std::chrono::milliseconds> OstrelModel::captureFailed(std::exception_ptr error) {
    const QString message = describeException(error);
    if (m_isScreenRunning && isPassingError(error)) {
        // A frame given up for taking too long on a busy machine is lost; the recorder is fine. A
        // machine that stays busy loses one at every tick: said once a minute.
        if (const std::optional<QString> written = m_lostFrameLines.pass(
                QStringLiteral("A frame was not stored: %1 Recording goes on with the next screenshot").arg(message),
                m_clock->now()))
            qCWarning(AppLogger::capture(), "%s", qUtf8Printable(*written));
        setRunState(OstrelRunState::capturing());
        return CaptureLoop::kTickPause;
    }
    const QString line = QStringLiteral("Capture failed: ") + message;
    if (m_isScreenRunning && m_stores->isPassingFailure(error)) {
        // Tried again and again until the disk has room or the keyring opens: said once a minute.
        if (const std::optional<QString> written = m_repeatedLines.pass(line, m_clock->now()))
            qCCritical(AppLogger::capture(), "%s", qUtf8Printable(*written));
    } else {
        qCCritical(AppLogger::capture(), "%s", qUtf8Printable(line));
    }
    captureFailure(error, Op::captureFrame);
    if (waitOutPassingStoreFailure(error))
        return kStoreRetryInterval;
    if (m_isScreenRunning)
        stopScreenCapture(RecordingPreference::unchanged, OstrelRunState::failed(message));
    else
        setRunState(OstrelRunState::failed(message));
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Notices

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
    m_notices->post({kBrowserNoticeIdentifier, title, body}, EngineNotices::Delivery::inBackground,
                    QStringLiteral("browser recording notification"));
}

} // namespace pastframe
