#include "engine/OstrelModel.h"

#include "engine/EngineWorkers.h"
#include "engine/FramePreview.h"
#include "engine/OstrelModelDiagnostics.h"
#include "engine/SafeguardNotices.h"
#include "engine/base/AppInfo.h"
#include "engine/base/AppLogger.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMutex>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <algorithm>

namespace pastframe {

using Op = RemoteDiagnostics::Operation;
using Level = RemoteDiagnostics::Level;

OstrelModel::OstrelModel(OstrelServices services, QObject* parent)
    : QObject(parent), m_captureStatus(std::make_unique<CaptureStatus>()) {
    connect(&m_workers, &EngineWorkers::settled, this, &OstrelModel::workSettled);

    m_settings = std::move(services.settings);
    Q_ASSERT(m_settings);
    m_permissionChecker = std::move(services.permissionChecker);
    m_shouldSuppressCapture = std::move(services.shouldSuppressCapture);
    m_scheduler = services.scheduler ? std::move(services.scheduler) : std::make_unique<QtScheduler>();
    m_clock = services.clock ? std::move(services.clock)
                             : std::shared_ptr<const Clock>(&SystemClock::shared(), [](const Clock*) {});
    m_elapsedClock = services.elapsedClock
                         ? std::move(services.elapsedClock)
                         : std::shared_ptr<const ElapsedClock>(&BootClock::shared(), [](const ElapsedClock*) {});
    m_clockTrust.emplace(m_clock->now(), m_elapsedClock->elapsed());
    // A period the user chooses while deleting waits is their word that the clock is right: it
    // becomes the clock later moves are measured against.
    connect(m_settings.get(), &OstrelSettings::holdsChanged, this, [this] {
        if (m_settings->isRetentionHeld())
            return;
        m_clockTrust.emplace(m_clock->now(), m_elapsedClock->elapsed());
        m_newestBeforeRun.reset();
    });
    m_isTimelineWindowVisible = std::move(services.isTimelineWindowVisible);
    // Before the store: a store that cannot open tells the user at once.
    m_notices = std::make_unique<EngineNotices>(std::move(services.notifier), m_workers);
    // A change that did not reach the file would be undone at the next start without a word.
    connect(m_settings.get(), &OstrelSettings::saveFailed, this, [this](const SettingsSaveFailure& failure) {
        m_notices->post(SafeguardNotices::settingNotSaved(failure));
    });
    m_stores = makeStoreAvailability(services);
    m_retention = std::make_unique<RetentionEnforcer>(
        *m_settings, *m_scheduler, *m_clock, m_workers,
        RetentionEnforcer::Hooks{
            .store = [this] { return m_storeClosed ? nullptr : m_stores->store(); },
            .applied = [this](Date cutoff,
                              const RetentionEnforcer::Outcome& outcome) { publishRetention(cutoff, outcome); },
            .failed =
                [this](const std::exception& error) {
                    return reportFailure({Op::storageRetention, "enforce retention policy"}, error);
                },
            .mayDelete = [this](Date now, Date cutoff) { return retentionMayDelete(now, cutoff); },
        });

    m_deletion =
        std::make_unique<DeletionFinisher>(*m_scheduler, m_workers, *m_notices,
                                           DeletionFinisher::Hooks{
                                               .store = [this] { return m_storeClosed ? nullptr : m_stores->store(); },
                                               .historyDeleted = [this] { publishLateDeletion(); },
                                               .isRecording = [this] { return m_isScreenRunning || m_isAudioRunning; },
                                               .toldRecordingAgain = [this] { m_stores->noticeRecoveryTold(); },
                                               .heldUpChanged = [this] { refreshWhyNothingIsStored(); },
                                           });
    // Whether anything is to be stored at all.
    connect(m_settings.get(), &OstrelSettings::recordScreenEnabledChanged, this,
            &OstrelModel::refreshWhyNothingIsStored);
    connect(m_settings.get(), &OstrelSettings::recordAudioEnabledChanged, this,
            &OstrelModel::refreshWhyNothingIsStored);

    m_captureLoop = makeCaptureLoop(services);
    m_gate = std::make_unique<CaptureGate>(std::move(services.powerMonitor), std::move(services.lockScreenMonitor),
                                           *m_settings, *m_notices);
    m_contextTracker = std::move(services.contextTracker);
    m_audio = makeAudioPipeline(services);
    m_isModelDownloaded = std::move(services.isModelDownloaded);

    noticeSettingsHolds();
    // The store opens on a worker: with a large history that takes a while, and the tray and
    // everything else come up meanwhile.
    m_stores->openInBackground(StoreAvailability::OpeningAttempt::first);
    schedulePurgeTask();
}

OstrelModel::~OstrelModel() {
    // An opening still running gives up and tells nobody any more.
    m_stores->abandon();
    // Worker jobs use the services; they must end before the services go.
    m_workers.waitForDone();
    m_wakeResumeTask.reset();
}

// ---------------------------------------------------------------------------------------------
// Published state

void OstrelModel::setRunState(const OstrelRunState& state) {
    if (m_runState == state)
        return;
    m_runState = state;
    emit runStateChanged();
}

void OstrelModel::setScreenRunning(bool value) {
    const bool old = m_isScreenRunning;
    m_isScreenRunning = value;
    emit isScreenRunningChanged();
    if (old != value)
        m_captureStatus->setScreenRunning(value);
}

void OstrelModel::setAudioRunningFlag(bool value) {
    const bool old = m_isAudioRunning;
    m_isAudioRunning = value;
    emit isAudioRunningChanged();
    if (old != value)
        m_captureStatus->setAudioRunning(value);
}

void OstrelModel::publishFrames(QList<MemoryFrame> frames) {
    m_frames = std::move(frames);
    emit framesChanged();
}

void OstrelModel::publishAudioChunks(QList<PersistedAudioChunk> chunks) {
    m_audioChunks = std::move(chunks);
    emit audioChunksChanged();
}

void OstrelModel::publishLastCaptureDate(std::optional<Date> date) {
    m_lastCaptureDate = date;
    emit lastCaptureDateChanged();
}

void OstrelModel::publishStorageUsage(const StorageUsage& usage) {
    m_storageUsage = usage;
    emit storageUsageChanged();
}

void OstrelModel::publishHistoryStatus(const QString& status) {
    if (m_historyStatus == status)
        return;
    m_historyStatus = status;
    emit historyStatusChanged();
}

void OstrelModel::loadThumbnail(const QUuid& frameID, ThumbnailHandler handler) {
    QByteArray preview;
    for (const MemoryFrame& frame : m_frames)
        if (frame.id == frameID) {
            preview = frame.thumbnailJPEG;
            break;
        }
    std::shared_ptr<MemoryFrameStoring> store = m_storeClosed ? nullptr : m_stores->store();
    m_workers.run<QByteArray>(
        m_workers.store(),
        [store, frameID, preview] {
            if (store) {
                try {
                    if (std::optional<QByteArray> full = store->thumbnailJPEG(frameID))
                        return *full;
                } catch (const std::exception& error) {
                    qCWarning(AppLogger::storage(), "Failed to load a thumbnail: %s",
                              qUtf8Printable(describeError(error)));
                }
            }
            return preview;
        },
        [handler = std::move(handler)](WorkOutcome<QByteArray> outcome) {
            handler(outcome.value.value_or(QByteArray()));
        });
}

bool OstrelModel::hasWorkInFlight() const {
    return m_workers.jobsInFlight() > 0 || m_audio->chunksInFlight() > 0;
}

bool OstrelModel::isTimelineWindowVisible() const {
    if (m_isTimelineWindowVisible)
        return m_isTimelineWindowVisible();
    return m_timelineWindowVisible;
}

// ---------------------------------------------------------------------------------------------
// Capture control

void OstrelModel::warmUpScreenCaptureIfNeeded() {
    if (m_didWarmUpScreenCapture)
        return;
    if (!m_permissionChecker->hasScreenRecordingPermission()) {
        qCDebug(AppLogger::capture())
            << "Skipping screen capture warm-up because screen recording permission is missing";
        return;
    }
    m_didWarmUpScreenCapture = true;
    qCInfo(AppLogger::capture()) << "Taking one screenshot to check that screen capture works";
    RemoteDiagnostics::recordBreadcrumb(Op::captureWarmUp, QStringLiteral("Screen capture warm-up started"),
                                        QStringLiteral("started"), Level::info);
    m_captureLoop->warmUp();
}

void OstrelModel::resumeCaptureIfReady() {
    // The shell asks again every few seconds (and after a store comes back): a pause for sleep or
    // the lock screen is not undone by that, only by the wake.
    if (m_gate->isPausedForSleep()) {
        qCDebug(AppLogger::capture()) << "Skipping capture resume while the system or display sleeps";
        return;
    }
    if (m_settings->onboardingCompleted() && m_permissionChecker->hasScreenRecordingPermission()) {
        if (m_settings->recordScreenEnabled())
            startScreenCapture();
        if (m_settings->recordAudioEnabled())
            startAudioCapture();
        return;
    }
    qCDebug(AppLogger::capture()) << "Skipping capture resume while onboarding is required";
}

bool OstrelModel::startScreenCapture() {
    // A start that waits for the history said so when it began to wait: asked again meanwhile, or
    // going ahead once the history is open, it is the same start.
    const bool requestSaid = std::exchange(m_screenStartPending, false);
    if (m_isScreenRunning)
        return true;
    if (m_shutDown || m_shuttingDown)
        return false;
    m_settings->setRecordScreenEnabled(true);
    if (m_stores->isOpening()) {
        m_screenStartPending = true;
        if (!requestSaid) {
            logStartRequested(QStringLiteral("Screen capture"));
            qCInfo(AppLogger::capture()) << "Screen capture starts once the local history is open";
        }
        return true;
    }

    // The preference stays on: recording starts by itself once the store opens.
    if (m_stores->unavailableReason())
        return refuseStart({Op::captureFrame, QStringLiteral("Screen capture"),
                            OstrelRunState::failed(*m_stores->unavailableReason()),
                            QStringLiteral("storage_unavailable"), Level::error,
                            QStringLiteral("Screen capture start blocked by storage initialization failure: ") +
                                *m_stores->unavailableReason(),
                            requestSaid, m_stores->waitsForKeyringUnlock() ? Refusal::wait : Refusal::fault});
    // The applications the user excluded are not known: any of them might be recorded.
    if (m_settings->areExcludedApplicationsUnconfirmed())
        return refuseStart({Op::captureFrame, QStringLiteral("Screen capture"),
                            OstrelRunState::failed(SafeguardNotices::kExclusionsUnconfirmed),
                            QStringLiteral("exclusions_unconfirmed"), Level::warning,
                            QStringLiteral("Screen capture start blocked until the excluded applications are "
                                           "confirmed"),
                            requestSaid, Refusal::wait});
    if (!m_permissionChecker->hasScreenRecordingPermission())
        return refuseStart({Op::captureFrame, QStringLiteral("Screen capture"), OstrelRunState::permissionsRequired(),
                            QStringLiteral("permissions_required"), Level::warning,
                            QStringLiteral("Screen capture start blocked by missing required permissions"),
                            requestSaid});
    if (!requestSaid)
        logStartRequested(QStringLiteral("Screen capture"));
    m_repeatedLines.clear();
    m_lostFrameLines.clear();
    setScreenRunning(true);
    setRunState(OstrelRunState::capturing());
    qCInfo(AppLogger::capture()) << "Screen capture started";
    RemoteDiagnostics::recordBreadcrumb(Op::captureFrame, QStringLiteral("Screen capture started"),
                                        QStringLiteral("started"), Level::info);
    m_captureLoop->start();
    return true;
}

QString OstrelModel::reportFailure(const FailureReport& report, std::exception_ptr error) {
    const QString description = describeException(error);
    publishFailure(report, description);
    captureFailure(error, report.operation);
    return description;
}

QString OstrelModel::reportFailure(const FailureReport& report, const std::exception& error) {
    const QString description = describeError(error);
    publishFailure(report, description);
    RemoteDiagnostics::captureFailure(error, report.operation);
    return description;
}

void OstrelModel::publishFailure(const FailureReport& report, const QString& description) {
    setRunState(
        OstrelRunState::failed(QStringLiteral("Could not %1: %2").arg(QLatin1String(report.shown), description)));
    qCCritical(AppLogger::storage(), "Failed to %s: %s", report.logged ? report.logged : report.shown,
               qUtf8Printable(description));
}

bool OstrelModel::refuseStart(const StartRefusal& refusal) {
    setRunState(refusal.runState);
    const std::optional<QString> line = m_repeatedLines.pass(refusal.logLine, m_clock->now());
    if (!line)
        return false;
    if (!refusal.requestSaid)
        logStartRequested(refusal.what);
    if (refusal.refusal == Refusal::wait)
        qCInfo(AppLogger::capture(), "%s", qUtf8Printable(*line));
    else
        qCCritical(AppLogger::capture(), "%s", qUtf8Printable(*line));
    RemoteDiagnostics::recordBreadcrumb(refusal.operation, refusal.what + QStringLiteral(" blocked"),
                                        QStringLiteral("blocked"), refusal.level,
                                        {{QStringLiteral("reason"), refusal.reason}});
    return false;
}

void OstrelModel::logStartRequested(const QString& what) {
    qCInfo(AppLogger::capture(), "%s start requested", qUtf8Printable(what));
}

void OstrelModel::stopScreenCapture(RecordingPreference preference, const OstrelRunState& runState) {
    const bool persistPreference = preference == RecordingPreference::turnedOff;
    m_screenStartPending = false;
    const bool wasRunning = m_isScreenRunning;
    m_captureLoop->cancel();
    setScreenRunning(false);
    if (persistPreference)
        m_settings->setRecordScreenEnabled(false);
    if (!m_isAudioRunning)
        setRunState(runState);
    if (wasRunning) {
        qCInfo(AppLogger::capture(), persistPreference
                                         ? "Screen capture stopped; Record Screen is now off"
                                         : "Screen capture stopped; Record Screen stays on for the next start");
        RemoteDiagnostics::recordBreadcrumb(Op::captureFrame, QStringLiteral("Screen capture stopped"),
                                            QStringLiteral("succeeded"), Level::info,
                                            {{QStringLiteral("persisted_preference"), persistPreference}});
    }
    if (wasRunning || persistPreference)
        m_gate->forgetBatteryDeferral();
}

void OstrelModel::stopCaptureForSleep() {
    m_wakeResumeTask.reset();
    m_gate->pauseForSleep();
    m_screenStartPending = false;
    m_audioStartPending = false;
    if (m_isScreenRunning)
        stopScreenCapture(RecordingPreference::unchanged, OstrelRunState::idle());
    if (m_isAudioRunning)
        stopAudioCapture(RecordingPreference::unchanged);
}

void OstrelModel::restartCaptureAfterWake(double delaySeconds) {
    if ((!m_settings->recordScreenEnabled() && !m_settings->recordAudioEnabled()) || m_shutDown || m_shuttingDown) {
        m_gate->endSleepPause();
        return;
    }
    m_captureLoop->cancel();
    setScreenRunning(false);
    m_gate->forgetBatteryDeferral();
    if (m_isAudioRunning) {
        m_audio->stop();
        setAudioRunningFlag(false);
    }
    setRunState(OstrelRunState::idle());
    const auto delay = std::chrono::milliseconds(delaySeconds > 0 ? qint64(delaySeconds * 1000.0) : 0);
    m_wakeResumeTask = m_scheduler->schedule(delay, [this] {
        m_wakeResumeTask.reset();
        m_gate->endSleepPause();
        resumeCaptureIfReady();
    });
}

void OstrelModel::shutdown() {
    if (m_shuttingDown || m_shutDown)
        return;
    m_shuttingDown = true;
    m_wakeResumeTask.reset();
    m_stores->stop();
    m_deletion->stop();
    m_screenStartPending = false;
    m_audioStartPending = false;
    // The pending next tick goes; a tick already out on a worker finishes and stores its frame.
    m_captureLoop->dropNextTick();
    if (!hasWorkInFlight())
        m_captureLoop->markStopped();
    m_retention->stopPurgeLoop();
    if (m_isAudioRunning || m_audio->isCapturing()) {
        m_audio->stop();
        setAudioRunningFlag(false);
    }
    QElapsedTimer took;
    took.start();
    waitForWorkInFlight(kShutdownWaitLimit);
    const qint64 waitedMs = took.restart();
    if (hasWorkInFlight())
        qCWarning(AppLogger::storage()) << "Shutting the frame store down while work is still in flight";
    m_captureLoop->finishForShutdown();

    m_storeClosed = true;
    m_shutDown = true;
    m_shuttingDown = false;
    // Where the time of quitting goes: a frame or chunk still being read, then the store's close, of
    // which the wait for the keyring (a look at the keys it holds) is told apart.
    std::chrono::milliseconds keyringMs{0};
    const auto logTimes = qScopeGuard([&] {
        const qint64 closingMs = std::max<qint64>(0, took.elapsed() - keyringMs.count());
        qCInfo(AppLogger::storage(),
               "Shut down: %lld ms waiting for a frame or chunk in progress, %lld ms sealing and "
               "closing the store, %lld ms waiting for the keyring",
               waitedMs, closingMs, qint64(keyringMs.count()));
    });
    try {
        if (m_stores->store()) {
            m_stores->store()->shutdown();
            keyringMs = m_stores->store()->keyringWaitAtShutdown();
        }
    } catch (const std::exception& error) {
        reportFailure({Op::storageShutdown, "seal local history", "shutdown frame store cleanly"}, error);
    }
    // The open segment is sealed only now; what that lost is told before the program ends, and so is
    // what the close's last look at the keyring found.
    if (m_stores->store())
        m_notices->recordingLost(m_stores->store()->takeRecordingLosses(), EngineNotices::Delivery::beforeReturning);
    m_stores->tellKeyItemNews(EngineNotices::Delivery::beforeReturning);
    m_stores->tellKeyAtQuit();
}

void OstrelModel::waitForWorkInFlight(std::chrono::milliseconds limit) {
    if (!hasWorkInFlight())
        return;
    // Results continue on this thread, so the wait runs the event loop (user input excluded).
    QEventLoop loop;
    QDeadlineTimer deadline(limit);
    QTimer poll;
    QObject::connect(this, &OstrelModel::workSettled, &loop, [&] {
        if (!hasWorkInFlight())
            loop.quit();
    });
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!hasWorkInFlight() || deadline.hasExpired())
            loop.quit();
    });
    poll.start(20);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

} // namespace pastframe
