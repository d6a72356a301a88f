#pragma once

#include "engine/AudioPipeline.h"
#include "engine/CaptureGate.h"
#include "engine/CaptureLoop.h"
#include "engine/CaptureStatus.h"
#include "engine/DeletionFinisher.h"
#include "engine/EngineNotices.h"
#include "engine/EngineWorkers.h"
#include "engine/FrameSignature.h"
#include "engine/HistoryEpoch.h"
#include "engine/HistoryKeyAtQuit.h"
#include "engine/MemoryFrame.h"
#include "engine/OstrelRunState.h"
#include "engine/OstrelServices.h"
#include "engine/PersistedAudioChunk.h"
#include "engine/RepeatedLines.h"
#include "engine/RetentionEnforcer.h"
#include "engine/StorageUsage.h"
#include "engine/StoreAvailability.h"
#include "engine/StoreFailure.h"
#include "engine/WallClockTrust.h"
#include "engine/diagnostics/RemoteDiagnostics.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QUuid>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace pastframe {

class Transaction;

// The recording engine: owns the settings, the capture services and the frame store, runs the
// 2-second capture loop and the audio-chunk pipeline, applies retention and publishes what the
// tray, the timeline and the settings window show.
//
// Lives on the GUI thread; every public function must be called there. Slow work (screenshots,
// text recognition, transcription, store calls of the pipelines and searches) runs on worker
// threads and continues on the GUI thread when it ends, so the interface never waits for it.
// A published property's changed signal fires on every assignment; runState's only on a real
// change; CaptureStatus mirrors the two running flags and signals only real changes.
class OstrelModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isScreenRunning READ isScreenRunning NOTIFY isScreenRunningChanged)
    Q_PROPERTY(bool isAudioRunning READ isAudioRunning NOTIFY isAudioRunningChanged)
    Q_PROPERTY(qint64 duplicateSkipCount READ duplicateSkipCount NOTIFY duplicateSkipCountChanged)
    Q_PROPERTY(qint64 privateSkipCount READ privateSkipCount NOTIFY privateSkipCountChanged)

public:
    static constexpr std::chrono::milliseconds kTickPause = CaptureLoop::kTickPause;
    static constexpr std::chrono::milliseconds kPurgeInterval = RetentionEnforcer::kPurgeInterval;
    static constexpr double kAudioFlushSeconds = AudioPipeline::kFlushSeconds;
    static constexpr double kNearestFrameWindowSeconds = AudioPipeline::kNearestFrameWindowSeconds;
    static constexpr int kThumbnailLongestSide = 1440;
    static constexpr std::chrono::milliseconds kShutdownWaitLimit{15000};
    static inline const QString kBatteryNoticeIdentifier = CaptureGate::kBatteryNoticeIdentifier;
    // A store that could not open for a passing reason is tried again this often; so is a frame
    // that could not be stored for such a reason.
    static constexpr std::chrono::milliseconds kStoreRetryInterval = StoreAvailability::kRetryInterval;
    static inline const QString kBrowserNoticeIdentifier = QStringLiteral("capture.skipped.browser");
    // The published list holds at most this many frames, newest first, during the run as after the
    // start: older ones stay in the store. Only the newest keep their small preview picture; the
    // timeline asks the store for the picture of every other frame, as for the history loaded at start.
    static constexpr qsizetype kHeldFrames = MemoryFrameStoring::kStartupHistoryLimit;
    static constexpr qsizetype kFramesWithPreview = 300;

    // Starts opening the store on a worker and returns at once; once it is open, the recent history
    // is loaded (off the GUI thread too) and retention enforced in the background, and the purge
    // loop runs. Never fails: a store that cannot be opened is replaced by the fallback store for
    // the run, and every start of recording is then refused. Starts no recording: a start asked
    // for while the store opens waits for it (isStoreOpening()).
    explicit OstrelModel(OstrelServices services, QObject* parent = nullptr);
    // Waits for worker jobs still running (they touch the services), then releases everything.
    // Cancels nothing and does not shut the store down: that is shutdown()'s work.
    ~OstrelModel() override;

    CaptureStatus& captureStatus() { return *m_captureStatus; }
    OstrelSettings& settings() { return *m_settings; }

    // Published state.
    const QList<MemoryFrame>& frames() const { return m_frames; }
    const QList<PersistedAudioChunk>& audioChunks() const { return m_audioChunks; }
    bool isScreenRunning() const { return m_isScreenRunning; }
    bool isAudioRunning() const { return m_isAudioRunning; }
    std::optional<Date> lastCaptureDate() const { return m_lastCaptureDate; }
    qint64 duplicateSkipCount() const { return m_duplicateSkipCount; }
    qint64 privateSkipCount() const { return m_privateSkipCount; }
    StorageUsage storageUsage() const { return m_storageUsage; }
    OstrelRunState runState() const { return m_runState; }
    // While the local history opens: what it is doing, for the tray's menu ("Opening history…",
    // "Checking history: 40%", "Updating history: 40%"); empty once it is open or could not be.
    const QString& historyStatus() const { return m_historyStatus; }
    bool isStoreOpening() const { return m_stores->isOpening(); }
    // What kept the local history from opening may have gone: the keyring announced a change (a
    // keyring made or unlocked, its service started). A history waiting for its next try is tried
    // at once instead of at the end of kStoreRetryInterval.
    void storeMayOpenNow() { m_stores->tryAgainNow(); }
    // Whether the recent history has been loaded (or could not be) after the store opened.
    bool isHistoryLoaded() const { return m_historyLoaded; }

    // What ending the program now would do to the history with its key; a key held only in memory
    // that opened a history deleted since loses nothing.
    HistoryKeyAtQuit historyKeyAtQuit() const { return m_stores->historyKeyAtQuit(); }

    // Why nothing recorded can be stored now, in plain words, while Record Screen or Record Audio
    // is on: the history did not open (a locked keyring, no keyring, a full disk…) or is damaged, a
    // write met a passing failure (a full disk…) and none went through since, or Delete All Data,
    // which every write waits for, is held up. None while what is recorded can be stored. The
    // captures may run all the while: they try again, and store as soon as they can.
    const std::optional<QString>& whyNothingIsStored() const { return m_whyNothingIsStored; }

    std::optional<QString> persistentStoreInitializationError() const { return m_stores->unavailableReason(); }
    std::optional<FrameSignature> lastSignature() const { return m_captureLoop->lastSignature(); }
    bool isDeferredForBatteryPower() const { return m_gate->isDeferredForBatteryPower(); }

    // Capture control.
    void warmUpScreenCaptureIfNeeded();
    void resumeCaptureIfReady();
    // True when screen capture runs afterwards, or is to start as soon as the history is open.
    bool startScreenCapture();
    // Whether a stop also turns the recording off in the settings (the user's own stop).
    enum class RecordingPreference { unchanged, turnedOff };
    void stopScreenCapture(RecordingPreference preference, const OstrelRunState& runState);
    // The same for audio.
    bool startAudioCapture();
    void stopAudioCapture(RecordingPreference preference);
    bool isSelectedTranscriptionModelInstalled() const;
    void stopCaptureForSleep();
    void restartCaptureAfterWake(double delaySeconds);
    // Stops the loops and audio, waits (at most kShutdownWaitLimit) for a frame or an audio chunk
    // already being processed, then shuts the store down. A second call does nothing.
    void shutdown();

    // Retention and storage.
    qint64 enforceRetentionPolicy(Date now);
    // The same pass with the store's work on the store's worker, so a long purge never holds up
    // the interface; `done` runs on the GUI thread with the failure's description, or none.
    using RetentionHandler = std::function<void(const std::optional<QString>& error)>;
    void enforceRetentionPolicyInBackground(Date now, RetentionHandler done = {});
    void schedulePurgeTask();
    // Reads the usage off the GUI thread and publishes it; `done` runs afterwards on the GUI thread.
    void refreshStorageUsage(std::function<void()> done = {});
    // The same, telling `done` why the usage could not be read (none after a success).
    using StorageUsageHandler = std::function<void(const std::optional<QString>& error)>;
    void refreshStorageUsageReporting(StorageUsageHandler done);
    // Deletes everything stored on the store's worker, then empties what is published; `done` runs
    // on the GUI thread with the failure's description when the store refused (the history then
    // stays), or none. What was captured before the call is never stored afterwards, wherever it
    // is on its way; what is captured from the call on is the new history and stays.
    using ClearHistoryHandler = std::function<void(const std::optional<QString>& error)>;
    void clearLocalHistory(ClearHistoryHandler done = {});

    // Searches run off the GUI thread; the handler gets the results (newest first) or, when the
    // store failed, an error description: a failure is never passed off as "no matches".
    using FrameSearchHandler = std::function<void(QList<QUuid> ids, std::optional<QString> error)>;
    using AudioSearchHandler = std::function<void(QList<PersistedAudioChunk> chunks, std::optional<QString> error)>;
    void searchFrames(const QString& query, qint64 limit, FrameSearchHandler handler);
    void searchAudioTranscripts(const QString& query, qint64 limit, AudioSearchHandler handler);
    // The stored frames among the ids (in their order, without pictures), for hits older than the
    // frames the engine holds; read off the GUI thread, the same way as a search.
    using FramesHandler = std::function<void(QList<MemoryFrame> frames, std::optional<QString> error)>;
    void loadFrames(const QList<QUuid>& ids, FramesHandler handler);

    // The full stored thumbnail of a frame (the published preview when the store keeps none),
    // read off the GUI thread.
    using ThumbnailHandler = std::function<void(QByteArray jpeg)>;
    void loadThumbnail(const QUuid& frameID, ThumbnailHandler handler);

    // The application shell tells the engine whether the timeline window is on screen; capture
    // pauses meanwhile, so the timeline never records itself.
    bool isTimelineWindowVisible() const;
    void setTimelineWindowVisible(bool visible) { m_timelineWindowVisible = visible; }

    // For the application shell's quit path and for tests.
    bool isCaptureLoopRunning() const { return m_captureLoop->isActive(); }
    bool isWakeResumePending() const { return m_wakeResumeTask != nullptr; }
    bool isPausedForSleep() const { return m_gate->isPausedForSleep(); }
    bool isStoreReopenPending() const { return m_stores->isReopenPending(); }
    bool isPurgeLoopScheduled() const { return m_retention->isPurgeLoopScheduled(); }
    bool hasWorkInFlight() const;
    bool isShutDown() const { return m_shutDown; }

signals:
    void framesChanged();
    void audioChunksChanged();
    void isScreenRunningChanged();
    void isAudioRunningChanged();
    void lastCaptureDateChanged();
    void duplicateSkipCountChanged();
    void privateSkipCountChanged();
    void storageUsageChanged();
    void runStateChanged();
    void historyStatusChanged();
    // historyKeyAtQuit() changed.
    void keyHeldOnlyInMemoryChanged();
    // whyNothingIsStored() changed; only on a real change.
    void whyNothingIsStoredChanged();
    // The whole history was deleted (clearLocalHistory went through): whatever the windows keep
    // of it beside the store goes too.
    void localHistoryCleared();
    // A worker job's result has been handled on the GUI thread.
    void workSettled();

private:
    // Published writes.
    void setRunState(const OstrelRunState& state);
    void setScreenRunning(bool value);
    void setAudioRunningFlag(bool value);
    void publishFrames(QList<MemoryFrame> frames);
    void publishAudioChunks(QList<PersistedAudioChunk> chunks);
    void publishLastCaptureDate(std::optional<Date> date);
    // After frames went: the next screenshot is measured against, and dated after, the newest left.
    void followNewestFrame();
    void publishStorageUsage(const StorageUsage& usage);
    void publishHistoryStatus(const QString& status);

    // Why a start of recording was refused: published as the run state, logged and traced.
    // Whether a refused start is an ordinary wait (for the user's answer, for the keyring to be
    // unlocked), logged as news, or something that went wrong, logged as an error.
    enum class Refusal { fault, wait };
    struct StartRefusal {
        RemoteDiagnostics::Operation operation;
        QString what;
        OstrelRunState runState;
        QString reason;
        RemoteDiagnostics::Level level;
        QString logLine;
        // The start waited for the history and said its request then.
        bool requestSaid = false;
        Refusal refusal = Refusal::fault;
    };
    bool refuseStart(const StartRefusal& refusal);
    // "Screen capture start requested", "Audio capture start requested": logged by a start that
    // goes ahead or waits, and with a refusal when that is logged; once per start, however often
    // the shell asks while it waits for the history.
    static void logStartRequested(const QString& what);
    // A store call that failed: published as the run state ("Could not <shown>: …"), logged
    // ("Failed to <logged>: …", the shown words unless told otherwise) and reported. Returns the
    // failure's description.
    struct FailureReport {
        RemoteDiagnostics::Operation operation;
        const char* shown;
        const char* logged = nullptr;
    };
    QString reportFailure(const FailureReport& report, std::exception_ptr error);
    QString reportFailure(const FailureReport& report, const std::exception& error);
    void publishFailure(const FailureReport& report, const QString& description);

    // What recording does as the store comes and goes, and loading the history off the GUI
    // thread (OstrelModelStorage.cpp).
    std::unique_ptr<StoreAvailability> makeStoreAvailability(OstrelServices& services);
    void storeAdopted(StoreAvailability::OpeningAttempt attempt, bool damaged);
    void storeFailed(StoreAvailability::OpeningAttempt attempt);
    void storeDamageFound();
    void startPendingCapture();
    void loadHistoryInBackground();
    struct LoadedHistory;
    void publishLoadedHistory(LoadedHistory loaded);
    void historyLoadFailed(std::exception_ptr error);

    // A full disk or a locked keyring: whether the loop keeps going and tries again later.
    bool waitOutPassingStoreFailure(std::exception_ptr error);
    // A write (a frame or an audio chunk) failed for a passing reason, or went through.
    void writeFailed(std::exception_ptr error);
    void writeWentThrough();
    // Publishes whyNothingIsStored() afresh from the store, the deletion and the last write.
    void refreshWhyNothingIsStored();

    // Delete All Data went through: what was published of the deleted history goes (frames and
    // chunks of the new history stay), and the usage is published afresh when it could be read.
    struct DeletedHistory {
        QSet<QUuid> frames;
        QSet<QUuid> chunks;
    };
    void publishDeletion(const DeletedHistory& deleted, std::optional<StorageUsage> usage = std::nullopt);
    // Delete All Data went through only after the engine's call had failed: read again and
    // published now.
    void publishLateDeletion();

    // The capture loop (OstrelModelCapture.cpp).
    std::unique_ptr<CaptureLoop> makeCaptureLoop(OstrelServices& services);
    // What a tick decides before the window in front is read (on the capture worker), and after.
    CaptureLoop::TickDecision captureTickChecks();
    CaptureLoop::TickDecision windowContextChecks(const WindowContextReading& reading);
    void duplicateSkipped(Date capturedAt);
    void publishStoredFrame(MemoryFrame frame, const QStringList& recordingLosses);
    // A held frame's browser address that became known after it was stored.
    void publishFrameAddress(const QUuid& frameID, const QString& url);
    std::optional<std::chrono::milliseconds> captureFailed(std::exception_ptr error);

    // Browser windows left out because their private state is unknown, for a reason the user can change.
    void noticeBrowserInspectionGap(BrowserInspectionGap gap);

    // Audio (OstrelModelAudio.cpp).
    std::unique_ptr<AudioPipeline> makeAudioPipeline(OstrelServices& services);
    CaptureContext audioChunkContext(const AudioChunkPayload& chunk, CaptureContext context) const;
    void audioCaptureDidFail(const std::exception& error);
    void insertAudioChunk(const PersistedAudioChunk& chunk);

    // Retention.
    void publishRetention(Date cutoff, const RetentionEnforcer::Outcome& outcome);
    // Whether retention may delete before `cutoff`: not while the user's confirmation is awaited,
    // nor by a clock that cannot be trusted (which starts such a wait).
    bool retentionMayDelete(Date now, Date cutoff);
    // Tells the user what the start found wrong with the settings, or what still waits for them.
    void noticeSettingsHolds();

    void waitForWorkInFlight(std::chrono::milliseconds limit);

    EngineWorkers m_workers;
    std::unique_ptr<CaptureStatus> m_captureStatus;

    QList<MemoryFrame> m_frames;
    QList<PersistedAudioChunk> m_audioChunks;
    bool m_isScreenRunning = false;
    bool m_isAudioRunning = false;
    std::optional<Date> m_lastCaptureDate;
    qint64 m_duplicateSkipCount = 0;
    qint64 m_privateSkipCount = 0;
    StorageUsage m_storageUsage;
    OstrelRunState m_runState = OstrelRunState::idle();

    std::unique_ptr<OstrelSettings> m_settings;
    std::unique_ptr<CapturePermissionChecking> m_permissionChecker;
    std::function<bool(const CaptureContext&)> m_shouldSuppressCapture;
    // Power, the lock screen and the pause for sleep: whether a tick may go ahead.
    std::unique_ptr<CaptureGate> m_gate;
    std::unique_ptr<WindowContextTracking> m_contextTracker;
    std::function<bool(TranscriptionModel)> m_isModelDownloaded;
    std::unique_ptr<EngineNotices> m_notices;
    std::unique_ptr<Scheduler> m_scheduler;
    std::shared_ptr<const Clock> m_clock;
    std::shared_ptr<const ElapsedClock> m_elapsedClock;
    std::optional<WallClockTrust> m_clockTrust;
    // The capture time of the newest frame or chunk the history held when this run began.
    std::optional<Date> m_newestBeforeRun;
    std::function<bool()> m_isTimelineWindowVisible;
    bool m_timelineWindowVisible = false;

    bool m_historyLoaded = false;
    QString m_historyStatus;
    // Starts asked for while the store opened: they run once it is open.
    bool m_screenStartPending = false;
    bool m_audioStartPending = false;
    // A frame of this run is published: the history loaded later does not replace the reference.
    bool m_storedFrameThisRun = false;

    ScheduledCallHandle m_wakeResumeTask;
    // Lines a lasting condition repeats: the shell asks every 2 s for the recordings the settings
    // want, a frame that meets a full disk is tried again every 30 s. Forgotten once recording
    // goes ahead.
    RepeatedLines m_repeatedLines;
    // Frames lost to the time limit on a busy machine: frames stored between them do not end the
    // condition, so it has its own lines.
    RepeatedLines m_lostFrameLines;

    bool m_didWarmUpScreenCapture = false;
    bool m_didNoticeBrowserInspectionGap = false;
    bool m_shuttingDown = false;
    bool m_shutDown = false;
    bool m_storeClosed = false;
    // The history being recorded; clearing it begins a new one.
    HistoryEpoch m_epoch;
    // What Delete All Data was asked for while the store kept it (the deletion failed and is
    // tried again): it goes from what is published once the deletion goes through.
    DeletedHistory m_keptDeletedHistory;
    // The last write met a passing failure of the store, and none went through since.
    std::optional<StoreFailure> m_writeHeldUpBy;
    std::optional<QString> m_whyNothingIsStored;

    // The collaborators, last: they call back into the members above until they go.
    std::unique_ptr<StoreAvailability> m_stores;
    std::unique_ptr<RetentionEnforcer> m_retention;
    std::unique_ptr<DeletionFinisher> m_deletion;
    std::unique_ptr<CaptureLoop> m_captureLoop;
    std::unique_ptr<AudioPipeline> m_audio;
};

} // namespace pastframe
