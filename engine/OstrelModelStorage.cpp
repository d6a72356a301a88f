// The store: opening it off the GUI thread and loading the history; a store that cannot be used:
// telling the user, opening it again, refusing writes to a damaged one.
#include "engine/AppLogger.h"
#include "engine/EngineWorkers.h"
#include "engine/FramePreview.h"
#include "engine/OstrelModel.h"
#include "engine/OstrelModelDiagnostics.h"
#include "engine/StoreNotices.h"

namespace pastframe {

using Op = RemoteDiagnostics::Operation;
using Level = RemoteDiagnostics::Level;

namespace {

StoreFailureCause causeOf(std::exception_ptr error) {
    return withException(error, storeFailureCauseOf, [] { return StoreFailureCause::other; });
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Opening the store and loading the history

std::shared_ptr<StoreOpening> OstrelModel::makeStoreOpening(quint64 generation) {
    // Told on the store's threads; carried to the GUI thread here. A progress report is passed on
    // only when its whole percent changes.
    auto lastPercent = std::make_shared<std::atomic<int>>(-2);
    return std::make_shared<StoreOpening>(StoreOpening::Listeners{
        [this, lastPercent](const StoreOpening::Progress& progress) {
            const int percent = progress.fraction ? int(*progress.fraction * 100) : -1;
            if (lastPercent->exchange(percent) == percent)
                return;
            const QString what = progress.step == StoreOpening::Step::checking ? QStringLiteral("Checking history")
                                                                               : QStringLiteral("Updating history");
            const QString status =
                percent < 0 ? what + QStringLiteral("…") : what + QStringLiteral(": %1%").arg(percent);
            QMetaObject::invokeMethod(
                this,
                [this, status] {
                    if (m_storeOpening)
                        publishHistoryStatus(status);
                },
                Qt::QueuedConnection);
        },
        [this, generation](const QString& damage) {
            QMetaObject::invokeMethod(
                this, [this, damage, generation] { damageFoundLater(damage, generation); }, Qt::QueuedConnection);
        },
    });
}

void OstrelModel::openStoreInBackground(OpeningAttempt attempt) {
    if (m_shutDown || m_shuttingDown)
        return;
    const quint64 generation = ++m_storeReopenGeneration;
    if (attempt == OpeningAttempt::first) {
        RemoteDiagnostics::recordBreadcrumb(Op::storageOpen, QStringLiteral("Opening local history"),
                                            QStringLiteral("started"), Level::info);
        m_storeOpening = true;
        publishHistoryStatus(QStringLiteral("Opening history…"));
    }
    OstrelServices::PersistentStoreFactory factory = m_makePersistentStore;
    std::shared_ptr<StoreOpening> opening = makeStoreOpening(generation);
    m_opening = opening;
    auto trace = std::make_shared<AsyncTrace>(QStringLiteral("open storage"), QStringLiteral("ostrel.storage.open"));
    m_workers.run<std::shared_ptr<MemoryFrameStoring>>(
        m_workers.store(),
        [factory, opening] {
            if (!factory)
                throw std::runtime_error("No persistent store is configured.");
            return std::shared_ptr<MemoryFrameStoring>(factory(opening));
        },
        [this, attempt, generation, trace](WorkOutcome<std::shared_ptr<MemoryFrameStoring>> outcome) {
            trace->finish(outcome.value && *outcome.value ? AsyncTrace::Result::succeeded : AsyncTrace::Result::failed);
            storeOpened(attempt, generation, std::move(outcome));
        });
}

void OstrelModel::storeOpened(OpeningAttempt attempt, quint64 generation,
                              WorkOutcome<std::shared_ptr<MemoryFrameStoring>> outcome) {
    if (generation != m_storeReopenGeneration || m_shutDown || m_shuttingDown) {
        // Opened for an engine that no longer waits for it (shut down meanwhile): closed at once.
        if (outcome.value && *outcome.value) {
            try {
                (*outcome.value)->shutdown();
            } catch (const std::exception& error) {
                qCWarning(AppLogger::storage(), "Closing a store opened too late failed: %s",
                          qUtf8Printable(describeError(error)));
            }
        }
        return;
    }
    std::exception_ptr error = outcome.error;
    if (!error && (!outcome.value || !*outcome.value))
        error = std::make_exception_ptr(std::runtime_error("The persistent store could not be created."));
    if (!error) {
        adoptStore(std::move(*outcome.value), attempt, generation);
        return;
    }
    if (attempt == OpeningAttempt::first) {
        firstOpeningFailed(error);
        return;
    }
    const QString description = describeException(error);
    const StoreFailureCause cause = causeOf(error);
    m_persistentStoreInitializationError = QStringLiteral("Could not initialize local history: ") + description;
    setRunState(OstrelRunState::failed(*m_persistentStoreInitializationError));
    qCWarning(AppLogger::storage(), "Local history is still unavailable: %s", qUtf8Printable(description));
    // The same trouble again is not news; another one is.
    if (m_noticedStoreCause != cause)
        noticeStoreFailure(cause, description);
    if (isPassingStoreFailure(cause))
        scheduleStoreReopen();
}

void OstrelModel::firstOpeningFailed(std::exception_ptr error) {
    const QString description = describeException(error);
    m_storeOpening = false;
    m_screenStartPending = false;
    m_audioStartPending = false;
    publishHistoryStatus(QString());
    m_frameStore = m_makeFallbackStore ? std::shared_ptr<MemoryFrameStoring>(m_makeFallbackStore()) : nullptr;
    m_persistentStoreInitializationError = QStringLiteral("Could not initialize local history: ") + description;
    qCCritical(AppLogger::storage(), "Failed to initialize persistent frame store; using ephemeral store: %s",
               qUtf8Printable(description));
    withException(
        error,
        [&](const std::exception& caught) {
            RemoteDiagnostics::captureFailure(caught, Op::storageOpen, QStringLiteral("persistent_store_unavailable"));
            storeOpeningFailed(caught);
        },
        [] {});
    setRunState(OstrelRunState::failed(*m_persistentStoreInitializationError));
    loadHistoryInBackground();
}

void OstrelModel::adoptStore(std::shared_ptr<MemoryFrameStoring> store, OpeningAttempt attempt, quint64 generation) {
    // After a failure, the fallback held nothing: every start of recording was refused meanwhile.
    m_frameStore = std::move(store);
    m_adoptedOpening = m_opening;
    m_adoptedGeneration = generation;
    m_persistentStoreInitializationError.reset();
    m_storeOpening = false;
    publishHistoryStatus(QString());
    RemoteDiagnostics::recordBreadcrumb(Op::storageOpen, QStringLiteral("Local history opened"),
                                        QStringLiteral("succeeded"), Level::info);
    if (attempt == OpeningAttempt::first)
        qCInfo(AppLogger::storage()) << "Initialized persistent frame store";
    else
        qCInfo(AppLogger::storage()) << "Initialized persistent frame store after an earlier failure";
    noticeHistorySetAside();
    if (const std::optional<QString> damage = m_frameStore->damageDescription()) {
        m_screenStartPending = false;
        m_audioStartPending = false;
        refuseWritesToDamagedStore(*damage);
        setRunState(OstrelRunState::failed(*m_persistentStoreInitializationError));
        loadHistoryInBackground();
        return;
    }
    if (attempt == OpeningAttempt::retry)
        setRunState(OstrelRunState::idle());
    loadHistoryInBackground();
    if (attempt == OpeningAttempt::retry) {
        resumeCaptureIfReady();
        noticeStoreRecovered();
    } else {
        startPendingCapture();
    }
}

void OstrelModel::startPendingCapture() {
    const bool screen = std::exchange(m_screenStartPending, false);
    const bool audio = std::exchange(m_audioStartPending, false);
    if (screen)
        startScreenCapture();
    if (audio)
        startAudioCapture();
}

struct OstrelModel::LoadedHistory {
    QList<MemoryFrame> frames;
    std::optional<QList<PersistedAudioChunk>> chunks;
    std::exception_ptr chunkError;
};

void OstrelModel::loadHistoryInBackground() {
    RemoteDiagnostics::recordBreadcrumb(Op::storageLoad, QStringLiteral("Loading local history"),
                                        QStringLiteral("started"), Level::info);
    std::shared_ptr<MemoryFrameStoring> store = m_frameStore;
    auto trace = std::make_shared<AsyncTrace>(QStringLiteral("load frames"), QStringLiteral("ostrel.storage.load"));
    m_workers.run<LoadedHistory>(
        m_workers.store(),
        [store] {
            if (!store)
                throw std::runtime_error("No frame store is available.");
            LoadedHistory loaded;
            loaded.frames = store->loadRecentFrames();
            FramePreview::compactLoadedFrames(loaded.frames);
            try {
                loaded.chunks = store->loadRecentAudioChunks();
            } catch (...) {
                loaded.chunkError = std::current_exception();
            }
            return loaded;
        },
        [this, trace](WorkOutcome<LoadedHistory> outcome) {
            trace->setData(QStringLiteral("frame_count"), qint64(outcome.value ? outcome.value->frames.size() : 0));
            trace->finish(outcome.value ? AsyncTrace::Result::succeeded : AsyncTrace::Result::failed);
            if (m_shutDown || m_shuttingDown)
                return;
            m_historyLoaded = true;
            if (!outcome.value) {
                historyLoadFailed(outcome.error);
                return;
            }
            publishLoadedHistory(std::move(*outcome.value));
        });
}

void OstrelModel::publishLoadedHistory(LoadedHistory loaded) {
    // Frames and chunks come newest first; what this run records does not count.
    if (!m_newestBeforeRun) {
        if (!loaded.frames.isEmpty())
            m_newestBeforeRun = loaded.frames.first().capturedAt;
        if (loaded.chunks && !loaded.chunks->isEmpty() &&
            (!m_newestBeforeRun || loaded.chunks->first().capturedAt > *m_newestBeforeRun))
            m_newestBeforeRun = loaded.chunks->first().capturedAt;
    }
    // Frames this run stored while the history loaded stay in front of it.
    QList<MemoryFrame> frames = m_frames;
    QSet<QUuid> held;
    for (const MemoryFrame& frame : frames)
        held.insert(frame.id);
    for (MemoryFrame& frame : loaded.frames)
        if (!held.contains(frame.id) && frames.size() < kHeldFrames)
            frames.append(std::move(frame));
    publishFrames(std::move(frames));
    RemoteDiagnostics::recordBreadcrumb(Op::storageLoad, QStringLiteral("Local history loaded"),
                                        QStringLiteral("succeeded"), Level::info,
                                        {{QStringLiteral("frame_count"), qint64(m_frames.size())}});
    if (!m_storedFrameThisRun) {
        m_captureLoop->setLastSignature(m_frames.isEmpty() ? std::nullopt : std::optional(m_frames.first().signature));
        m_lastCaptureDate = m_frames.isEmpty() ? std::nullopt : std::optional(m_frames.first().capturedAt);
        emit lastCaptureDateChanged();
    }
    qCInfo(AppLogger::storage(), "Loaded %lld frames from local history", qint64(m_frames.size()));

    if (!loaded.chunks) {
        historyLoadFailed(loaded.chunkError);
        return;
    }
    QList<PersistedAudioChunk> chunks = m_audioChunks;
    QSet<QUuid> heldChunks;
    for (const PersistedAudioChunk& chunk : chunks)
        heldChunks.insert(chunk.id);
    for (PersistedAudioChunk& chunk : *loaded.chunks)
        if (!heldChunks.contains(chunk.id))
            chunks.append(std::move(chunk));
    publishAudioChunks(std::move(chunks));
    qCInfo(AppLogger::storage(), "Loaded %lld audio transcript chunks from local history",
           qint64(m_audioChunks.size()));
    // A history that aged out while the program was not running is removed batch by batch,
    // beside the recording.
    enforceRetentionPolicyInBackground(m_clock->now());
}

void OstrelModel::historyLoadFailed(std::exception_ptr error) {
    reportFailure({Op::storageLoad, "load local history"}, error);
}

// ---------------------------------------------------------------------------------------------
// A store that cannot be used

void OstrelModel::storeOpeningFailed(const std::exception& error) {
    const StoreFailureCause cause = storeFailureCauseOf(error);
    noticeStoreFailure(cause, describeError(error));
    if (isPassingStoreFailure(cause))
        scheduleStoreReopen();
}

void OstrelModel::refuseWritesToDamagedStore(const QString& damage) {
    // The store reads what it can; recording would write into the damage, so it stays off.
    m_persistentStoreInitializationError = QStringLiteral("Could not initialize local history: ") + damage;
    qCCritical(AppLogger::storage(), "Local history is damaged; recording stays off: %s", qUtf8Printable(damage));
    noticeStoreFailure(StoreFailureCause::damaged, damage);
}

void OstrelModel::damageFoundLater(const QString& damage, quint64 generation) {
    // Found by the check that ran on after the opening: handled as damage found at the opening.
    if (m_shutDown || m_shuttingDown || generation != m_adoptedGeneration || m_persistentStoreInitializationError)
        return;
    refuseWritesToDamagedStore(damage);
    const OstrelRunState failed = OstrelRunState::failed(*m_persistentStoreInitializationError);
    if (m_isAudioRunning || m_audio->isCapturing())
        stopAudioCapture(RecordingPreference::unchanged);
    if (m_isScreenRunning)
        stopScreenCapture(RecordingPreference::unchanged, failed);
    setRunState(failed);
}

void OstrelModel::scheduleStoreReopen() {
    if (m_shutDown || m_shuttingDown)
        return;
    m_storeReopenTask = m_scheduler->schedule(kStoreRetryInterval, [this] {
        m_storeReopenTask.reset();
        reopenStore();
    });
}

void OstrelModel::reopenStore() {
    if (m_shutDown || m_shuttingDown || !m_makePersistentStore)
        return;
    // Opening checks the whole database: off the GUI thread.
    openStoreInBackground(OpeningAttempt::retry);
}

void OstrelModel::noticeHistorySetAside() {
    const std::optional<SetAsideHistory> setAside = m_frameStore->takeHistorySetAsideAtOpening();
    if (!setAside)
        return;
    qCWarning(AppLogger::storage(), "The earlier history was set aside (%lld bytes) and a new one started",
              qlonglong(setAside->bytes));
    m_notices->post(StoreNotices::historySetAside(*setAside, m_settings->retentionPeriod()),
                    EngineNotices::Delivery::inBackground);
}

void OstrelModel::noticeStoreRecovered() {
    // Replaces the notice of the trouble, which would otherwise stay on screen.
    if (!m_noticedStoreCause)
        return;
    m_noticedStoreCause.reset();
    m_notices->post(StoreNotices::availableAgain(m_isScreenRunning || m_isAudioRunning),
                    EngineNotices::Delivery::inBackground);
}

bool OstrelModel::waitOutPassingStoreFailure(std::exception_ptr error) {
    const StoreFailureCause cause = causeOf(error);
    if (!isPassingStoreFailure(cause) || !m_isScreenRunning)
        return false;
    // A full disk or a locked keyring is waited out: recording stays on and tries again.
    setRunState(OstrelRunState::failed(describeException(error)));
    if (m_noticedStoreCause != cause)
        noticeStoreFailure(cause, describeException(error));
    return true;
}

void OstrelModel::noticeStoreFailure(StoreFailureCause cause, const QString& description) {
    m_noticedStoreCause = cause;
    m_notices->post(StoreNotices::unavailable(cause, description), EngineNotices::Delivery::inBackground);
}

} // namespace pastframe
