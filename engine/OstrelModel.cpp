#include "engine/OstrelModel.h"

#include "engine/AppInfo.h"
#include "engine/AppLogger.h"
#include "engine/OstrelModelDiagnostics.h"
#include "engine/OstrelModelWork.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImageReader>
#include <QImageWriter>
#include <QMutex>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <QtConcurrent/QtConcurrentMap>

namespace pastframe {

using Op = RemoteDiagnostics::Operation;
using Level = RemoteDiagnostics::Level;

OstrelModel::OstrelModel(OstrelServices services, QObject* parent)
    : QObject(parent), m_captureStatus(std::make_unique<CaptureStatus>()) {
    m_chunksInFlight = std::make_shared<std::atomic<int>>(0);
    m_chunkInbox = std::make_shared<ChunkInbox>(this, m_chunksInFlight);
    m_captureWorker.setMaxThreadCount(1);
    m_audioWorker.setMaxThreadCount(1);
    m_storeWorker.setMaxThreadCount(2);

    m_settings = std::move(services.settings);
    Q_ASSERT(m_settings);
    m_capturer = std::move(services.capturer);
    m_recognizer = std::move(services.recognizer);
    m_permissionChecker = std::move(services.permissionChecker);
    m_frameSignature = std::move(services.frameSignature);
    m_frameChangeComparison = std::move(services.frameChangeComparison);
    m_shouldSuppressCapture = std::move(services.shouldSuppressCapture);
    m_scheduler = services.scheduler ? std::move(services.scheduler) : std::make_unique<QtScheduler>();
    m_clock = services.clock ? std::move(services.clock)
                             : std::shared_ptr<const Clock>(&SystemClock::shared(), [](const Clock*) {});
    m_isTimelineWindowVisible = std::move(services.isTimelineWindowVisible);
    m_mainDisplayID = std::move(services.mainDisplayID);
    // Before the store: a store that cannot open tells the user at once.
    m_notifier = std::move(services.notifier);
    m_makePersistentStore = std::move(services.makePersistentStore);

    openStore(std::move(services.makeFallbackStore));

    m_powerMonitor = std::move(services.powerMonitor);
    m_lockScreenMonitor = std::move(services.lockScreenMonitor);
    m_contextTracker = std::move(services.contextTracker);
    m_audioCoordinator = std::move(services.audioCoordinator);
    m_transcriber = std::move(services.transcriber);
    m_isModelDownloaded = std::move(services.isModelDownloaded);

    if (m_persistentStoreInitializationError)
        setRunState(OstrelRunState::failed(*m_persistentStoreInitializationError));

    loadHistory();
    schedulePurgeTask();
}

OstrelModel::~OstrelModel() {
    m_chunkInbox->detach();
    // Worker jobs use the services; they must end before the services go.
    m_captureWorker.waitForDone();
    m_audioWorker.waitForDone();
    m_storeWorker.waitForDone();
    m_nextTick.reset();
    m_wakeResumeTask.reset();
    m_purgeTask.reset();
    m_storeReopenTask.reset();
}

void OstrelModel::openStore(OstrelServices::StoreFactory makeFallbackStore) {
    RemoteDiagnostics::recordBreadcrumb(Op::storageOpen, QStringLiteral("Opening local history"),
                                        QStringLiteral("started"), Level::info);
    try {
        if (!m_makePersistentStore)
            throw std::runtime_error("No persistent store is configured.");
        m_frameStore = RemoteDiagnostics::traceTransaction(
            QStringLiteral("open storage"), QStringLiteral("ostrel.storage.open"),
            [&](Transaction*) { return std::shared_ptr<MemoryFrameStoring>(m_makePersistentStore()); });
        if (!m_frameStore)
            throw std::runtime_error("The persistent store could not be created.");
        RemoteDiagnostics::recordBreadcrumb(Op::storageOpen, QStringLiteral("Local history opened"),
                                            QStringLiteral("succeeded"), Level::info);
        qCInfo(AppLogger::storage()) << "Initialized persistent frame store";
        if (const std::optional<QString> damage = m_frameStore->damageDescription())
            refuseWritesToDamagedStore(*damage);
    } catch (const std::exception& error) {
        const QString description = describeError(error);
        m_frameStore = makeFallbackStore ? std::shared_ptr<MemoryFrameStoring>(makeFallbackStore()) : nullptr;
        m_persistentStoreInitializationError = QStringLiteral("Could not initialize local history: ") + description;
        qCCritical(AppLogger::storage(), "Failed to initialize persistent frame store; using ephemeral store: %s",
                   qUtf8Printable(description));
        RemoteDiagnostics::captureFailure(error, Op::storageOpen, QStringLiteral("persistent_store_unavailable"));
        storeOpeningFailed(error);
    }
}

void OstrelModel::loadHistory() {
    RemoteDiagnostics::recordBreadcrumb(Op::storageLoad, QStringLiteral("Loading local history"),
                                        QStringLiteral("started"), Level::info);
    try {
        if (!m_frameStore)
            throw std::runtime_error("No frame store is available.");
        QList<MemoryFrame> loaded = RemoteDiagnostics::traceTransactionCountingFrames(
            QStringLiteral("load frames"), QStringLiteral("ostrel.storage.load"),
            [&] { return m_frameStore->loadRecentFrames(); });
        compactLoadedFrames(loaded);
        publishFrames(std::move(loaded));
        RemoteDiagnostics::recordBreadcrumb(Op::storageLoad, QStringLiteral("Local history loaded"),
                                            QStringLiteral("succeeded"), Level::info,
                                            {{QStringLiteral("frame_count"), qint64(m_frames.size())}});
        if (m_frames.isEmpty()) {
            m_lastSignature.reset();
            m_lastCaptureDate.reset();
        } else {
            m_lastSignature = m_frames.first().signature;
            m_lastCaptureDate = m_frames.first().capturedAt;
        }
        emit lastCaptureDateChanged();
        qCInfo(AppLogger::storage(), "Loaded %lld frames from local history", qint64(m_frames.size()));

        publishAudioChunks(m_frameStore->loadRecentAudioChunks());
        qCInfo(AppLogger::storage(), "Loaded %lld audio transcript chunks from local history",
               qint64(m_audioChunks.size()));
    } catch (const std::exception& error) {
        const QString description = describeError(error);
        setRunState(OstrelRunState::failed(QStringLiteral("Could not load local history: ") + description));
        qCCritical(AppLogger::storage(), "Failed to load local history: %s", qUtf8Printable(description));
        RemoteDiagnostics::captureFailure(error, Op::storageLoad);
        return;
    }
    enforceRetentionPolicy(m_clock->now());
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

void OstrelModel::setIsAudioRunning(bool value) {
    setAudioRunningFlag(value);
}

void OstrelModel::setShouldEnterTimelineFullScreen(bool value) {
    m_shouldEnterTimelineFullScreen = value;
    emit shouldEnterTimelineFullScreenChanged();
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

void OstrelModel::publishSearchQuery(const QString& query) {
    m_searchQuery = query;
    emit searchQueryChanged();
}

void OstrelModel::publishStorageUsage(const StorageUsage& usage) {
    m_storageUsage = usage;
    emit storageUsageChanged();
}

namespace {

QByteArray encodeJPEG(const QImage& image, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPEG");
    writer.setQuality(quality);
    writer.write(image.convertToFormat(QImage::Format_RGB32));
    return bytes;
}

QSize fitted(QSize size, int longestSide) {
    if (std::max(size.width(), size.height()) <= longestSide)
        return size;
    return size.scaled(longestSide, longestSide, Qt::KeepAspectRatio);
}

} // namespace

// A frame in the published list keeps a small JPEG preview only: no decoded picture, no full
// thumbnail, so thousands of frames cost kilobytes each.
MemoryFrame OstrelModel::compactForPublication(MemoryFrame frame) {
    if (!frame.image.isNull()) {
        const QImage& image = frame.image;
        frame.thumbnailJPEG = encodeJPEG(
            image.scaled(fitted(image.size(), kPreviewLongestSide), Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
            kPreviewQuality);
        frame.image = QImage();
    } else if (frame.thumbnailJPEG.size() > kPreviewByteBudget) {
        QBuffer buffer(&frame.thumbnailJPEG);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "JPEG");
        // The JPEG decoder scales while decoding, which is much faster than decoding in full.
        reader.setScaledSize(fitted(reader.size(), kPreviewLongestSide));
        const QImage preview = reader.read();
        buffer.close();
        if (!preview.isNull())
            frame.thumbnailJPEG = encodeJPEG(preview, kPreviewQuality);
    }
    return frame;
}

void OstrelModel::compactLoadedFrames(QList<MemoryFrame>& frames) {
    const bool needed = std::any_of(frames.cbegin(), frames.cend(), [](const MemoryFrame& frame) {
        return !frame.image.isNull() || frame.thumbnailJPEG.size() > kPreviewByteBudget;
    });
    if (!needed)
        return;
    QThreadPool pool;
    pool.setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 1, 4));
    QtConcurrent::blockingMap(&pool, frames,
                              [](MemoryFrame& frame) { frame = compactForPublication(std::move(frame)); });
}

void OstrelModel::loadThumbnail(const QUuid& frameID, ThumbnailHandler handler) {
    QByteArray preview;
    for (const MemoryFrame& frame : m_frames)
        if (frame.id == frameID) {
            preview = frame.thumbnailJPEG;
            break;
        }
    std::shared_ptr<MemoryFrameStoring> store = m_storeClosed ? nullptr : m_frameStore;
    runOffThread<QByteArray>(
        m_storeWorker,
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
    return m_jobsInFlight > 0 || m_chunksInFlight->load() > 0;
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
    qCInfo(AppLogger::capture()) << "Warming up screen capture to surface the bypass-picker consent prompt";
    RemoteDiagnostics::recordBreadcrumb(Op::captureWarmUp, QStringLiteral("Screen capture warm-up started"),
                                        QStringLiteral("started"), Level::info);
    ScreenCapturing* capturer = m_capturer.get();
    runOffThread<std::monostate>(
        m_captureWorker, [capturer] { capturer->capture(false, {}, false, CaptureContext::empty()); },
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
            try {
                std::rethrow_exception(outcome.error);
            } catch (const std::exception& error) {
                RemoteDiagnostics::captureFailure(error, Op::captureWarmUp);
            } catch (...) {
            }
        });
}

void OstrelModel::resumeCaptureIfReady() {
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
    if (m_isScreenRunning)
        return true;
    if (m_shutDown || m_shuttingDown)
        return false;
    m_settings->setRecordScreenEnabled(true);
    qCInfo(AppLogger::capture()) << "Screen capture start requested";

    // The preference stays on: recording starts by itself once the store opens.
    if (m_persistentStoreInitializationError) {
        setRunState(OstrelRunState::failed(*m_persistentStoreInitializationError));
        qCCritical(AppLogger::capture(), "Screen capture start blocked by storage initialization failure: %s",
                   qUtf8Printable(*m_persistentStoreInitializationError));
        RemoteDiagnostics::recordBreadcrumb(Op::captureFrame, QStringLiteral("Screen capture blocked"),
                                            QStringLiteral("blocked"), Level::error,
                                            {{QStringLiteral("reason"), QStringLiteral("storage_unavailable")}});
        return false;
    }
    if (!m_permissionChecker->hasScreenRecordingPermission()) {
        setRunState(OstrelRunState::permissionsRequired());
        qCCritical(AppLogger::capture()) << "Screen capture start blocked by missing required permissions";
        RemoteDiagnostics::recordBreadcrumb(Op::captureFrame, QStringLiteral("Screen capture blocked"),
                                            QStringLiteral("blocked"), Level::warning,
                                            {{QStringLiteral("reason"), QStringLiteral("permissions_required")}});
        return false;
    }
    setScreenRunning(true);
    setRunState(OstrelRunState::capturing());
    qCInfo(AppLogger::capture()) << "Screen capture started";
    RemoteDiagnostics::recordBreadcrumb(Op::captureFrame, QStringLiteral("Screen capture started"),
                                        QStringLiteral("started"), Level::info);
    startCaptureLoop();
    return true;
}

void OstrelModel::stopScreenCapture(bool persistPreference, const OstrelRunState& runState) {
    const bool wasRunning = m_isScreenRunning;
    cancelCaptureTask();
    setScreenRunning(false);
    if (persistPreference)
        m_settings->setRecordScreenEnabled(false);
    if (!m_isAudioRunning)
        setRunState(runState);
    if (wasRunning) {
        qCInfo(AppLogger::capture(), "Screen capture stopped; persisted preference: %d", int(persistPreference));
        RemoteDiagnostics::recordBreadcrumb(Op::captureFrame, QStringLiteral("Screen capture stopped"),
                                            QStringLiteral("succeeded"), Level::info,
                                            {{QStringLiteral("persisted_preference"), persistPreference}});
    }
    if (wasRunning || persistPreference)
        m_isDeferredForBatteryPower = false;
}

bool OstrelModel::startAudioCapture() {
    if (m_isAudioRunning)
        return true;
    if (m_shutDown || m_shuttingDown)
        return false;
    m_settings->setRecordAudioEnabled(true);
    qCInfo(AppLogger::capture()) << "Audio capture start requested";

    if (m_persistentStoreInitializationError) {
        setRunState(OstrelRunState::failed(*m_persistentStoreInitializationError));
        qCCritical(AppLogger::capture(), "Audio capture start blocked by storage initialization failure: %s",
                   qUtf8Printable(*m_persistentStoreInitializationError));
        RemoteDiagnostics::recordBreadcrumb(Op::audioStart, QStringLiteral("Audio capture blocked"),
                                            QStringLiteral("blocked"), Level::error,
                                            {{QStringLiteral("reason"), QStringLiteral("storage_unavailable")}});
        return false;
    }
    if (!m_permissionChecker->hasScreenRecordingPermission()) {
        setRunState(OstrelRunState::permissionsRequired());
        m_settings->setRecordAudioEnabled(false);
        qCCritical(AppLogger::capture())
            << "Audio capture start blocked by missing screen recording permission (needed for system audio)";
        RemoteDiagnostics::recordBreadcrumb(Op::audioStart, QStringLiteral("Audio capture blocked"),
                                            QStringLiteral("blocked"), Level::warning,
                                            {{QStringLiteral("reason"), QStringLiteral("screen_recording_required")}});
        return false;
    }
    const bool wantsMicrophone = m_settings->recordMicrophone();
    const bool wantsSystem = m_settings->recordSystemAudio();
    if (!wantsMicrophone && !wantsSystem) {
        m_settings->setRecordAudioEnabled(false);
        return false;
    }
    if (!isSelectedTranscriptionModelInstalled()) {
        setRunState(OstrelRunState::modelRequired());
        m_settings->setRecordAudioEnabled(false);
        qCCritical(AppLogger::capture()) << "Audio capture start blocked: no transcription model downloaded";
        RemoteDiagnostics::recordBreadcrumb(Op::audioStart, QStringLiteral("Audio capture blocked"),
                                            QStringLiteral("blocked"), Level::warning,
                                            {{QStringLiteral("reason"), QStringLiteral("model_required")}});
        return false;
    }
    bool microphone = false;
    if (wantsMicrophone) {
        if (!m_permissionChecker->hasMicrophoneAccess()) {
            QPointer<OstrelModel> self(this);
            m_permissionChecker->requestMicrophoneAccess([self](bool granted) {
                // Access granted after the start went ahead without the microphone: nothing to
                // do while audio runs; when nothing could record, start now.
                if (self && granted && !self->m_isAudioRunning && self->m_settings->recordAudioEnabled())
                    QMetaObject::invokeMethod(
                        self,
                        [self] {
                            if (self)
                                self->startAudioCapture();
                        },
                        Qt::QueuedConnection);
            });
        }
        microphone = m_permissionChecker->hasMicrophoneAccess();
    }
    // Only the microphone is wanted and its access is not granted yet: nothing would record, so
    // audio is not marked running. The preference stays on; the access answer starts it.
    if (!wantsSystem && !microphone) {
        qCInfo(AppLogger::capture()) << "Audio capture waits for microphone access";
        return false;
    }
    startAudioTask(wantsSystem, microphone, m_settings->selectedMicrophoneDeviceUID());
    return true;
}

void OstrelModel::stopAudioCapture(bool persistPreference) {
    const bool wasRunning = m_isAudioRunning;
    ++m_audioStartGeneration;
    m_audioCoordinator->stop();
    setAudioRunningFlag(false);
    if (persistPreference)
        m_settings->setRecordAudioEnabled(false);
    if (wasRunning) {
        qCInfo(AppLogger::capture(), "Audio capture stopped; persisted preference: %d", int(persistPreference));
        RemoteDiagnostics::recordBreadcrumb(Op::audioStart, QStringLiteral("Audio capture stopped"),
                                            QStringLiteral("succeeded"), Level::info,
                                            {{QStringLiteral("persisted_preference"), persistPreference}});
    }
}

bool OstrelModel::isSelectedTranscriptionModelInstalled() const {
    if (m_isModelDownloaded)
        return m_isModelDownloaded(m_settings->transcriptionModel());
    return m_transcriber && m_transcriber->isModelAvailable();
}

void OstrelModel::stopCaptureForSleep() {
    m_wakeResumeTask.reset();
    if (m_isScreenRunning)
        stopScreenCapture(false, OstrelRunState::idle());
    if (m_isAudioRunning)
        stopAudioCapture(false);
}

void OstrelModel::restartCaptureAfterWake(double delaySeconds) {
    if (!m_settings->recordScreenEnabled() && !m_settings->recordAudioEnabled())
        return;
    if (m_shutDown || m_shuttingDown)
        return;
    cancelCaptureTask();
    setScreenRunning(false);
    m_isDeferredForBatteryPower = false;
    if (m_isAudioRunning) {
        ++m_audioStartGeneration;
        m_audioCoordinator->stop();
        setAudioRunningFlag(false);
    }
    setRunState(OstrelRunState::idle());
    const auto delay = std::chrono::milliseconds(delaySeconds > 0 ? qint64(delaySeconds * 1000.0) : 0);
    m_wakeResumeTask = m_scheduler->schedule(delay, [this] {
        m_wakeResumeTask.reset();
        resumeCaptureIfReady();
    });
}

void OstrelModel::shutdown() {
    if (m_shuttingDown || m_shutDown)
        return;
    m_shuttingDown = true;
    m_wakeResumeTask.reset();
    ++m_storeReopenGeneration;
    m_storeReopenTask.reset();
    // The pending next tick goes; a tick already out on a worker finishes and stores its frame.
    m_nextTick.reset();
    if (!hasWorkInFlight())
        m_captureLoopActive = false;
    ++m_purgeGeneration;
    m_purgeTask.reset();
    if (m_isAudioRunning || m_audioCoordinator->isRunning()) {
        ++m_audioStartGeneration;
        m_audioCoordinator->stop();
        setAudioRunningFlag(false);
    }
    waitForWorkInFlight(kShutdownWaitLimit);
    if (hasWorkInFlight())
        qCWarning(AppLogger::storage()) << "Shutting the frame store down while work is still in flight";
    m_captureLoopActive = false;

    m_storeClosed = true;
    m_shutDown = true;
    m_shuttingDown = false;
    try {
        if (m_frameStore)
            m_frameStore->shutdown();
    } catch (const std::exception& error) {
        const QString description = describeError(error);
        setRunState(OstrelRunState::failed(QStringLiteral("Could not seal local history: ") + description));
        qCCritical(AppLogger::storage(), "Failed to shutdown frame store cleanly: %s", qUtf8Printable(description));
        RemoteDiagnostics::captureFailure(error, Op::storageShutdown);
    }
    // The open segment is sealed only now; what that lost is told before the program ends.
    if (m_frameStore)
        noticeRecordingLosses(m_frameStore->takeRecordingLosses(), NoticeDelivery::beforeReturning);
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
