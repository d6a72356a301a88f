// What recording does as the store comes and goes, and loading the history off the GUI thread.
#include "engine/EngineWorkers.h"
#include "engine/FramePreview.h"
#include "engine/OstrelModel.h"
#include "engine/OstrelModelDiagnostics.h"
#include "engine/StoreNotices.h"
#include "engine/base/AppLogger.h"

namespace pastframe {

using Op = RemoteDiagnostics::Operation;
using Level = RemoteDiagnostics::Level;
using OpeningAttempt = StoreAvailability::OpeningAttempt;

std::unique_ptr<StoreAvailability> OstrelModel::makeStoreAvailability(OstrelServices& services) {
    return std::make_unique<StoreAvailability>(
        std::move(services.makePersistentStore), std::move(services.makeFallbackStore), *m_settings, *m_scheduler,
        *m_clock, m_workers, *m_notices, *this,
        StoreAvailability::Hooks{
            .isStopping = [this] { return m_shutDown || m_shuttingDown; },
            .status = [this](const QString& status) { publishHistoryStatus(status); },
            .adopted = [this](OpeningAttempt attempt, bool damaged) { storeAdopted(attempt, damaged); },
            .failed = [this](OpeningAttempt attempt) { storeFailed(attempt); },
            .damageFound = [this] { storeDamageFound(); },
            .keyHeldOnlyInMemoryChanged = [this] { emit keyHeldOnlyInMemoryChanged(); },
        });
}

void OstrelModel::storeAdopted(OpeningAttempt attempt, bool damaged) {
    refreshWhyNothingIsStored();
    if (damaged) {
        m_screenStartPending = false;
        m_audioStartPending = false;
        setRunState(OstrelRunState::failed(*m_stores->unavailableReason()));
        loadHistoryInBackground();
        return;
    }
    if (attempt == OpeningAttempt::retry)
        setRunState(OstrelRunState::idle());
    // The opening found Delete All Data unfinished: what holds the rest up is found out now, and
    // told, also when nothing is recorded.
    if (m_stores->takeDeletionFoundAtOpening())
        m_deletion->resume();
    loadHistoryInBackground();
    if (attempt == OpeningAttempt::retry) {
        resumeCaptureIfReady();
        // Nothing is recorded before the deletion is done, and the notice that it is done says
        // whether recording goes on.
        if (!m_deletion->isUnderWay())
            m_stores->noticeRecovered(m_isScreenRunning || m_isAudioRunning);
    } else {
        startPendingCapture();
    }
}

void OstrelModel::storeFailed(OpeningAttempt attempt) {
    refreshWhyNothingIsStored();
    if (attempt == OpeningAttempt::retry) {
        setRunState(OstrelRunState::failed(*m_stores->unavailableReason()));
        return;
    }
    // The fallback store is in use: recording is refused (a start that waited is told so now,
    // as the same start), and what it holds (nothing) is loaded.
    startPendingCapture();
    setRunState(OstrelRunState::failed(*m_stores->unavailableReason()));
    loadHistoryInBackground();
}

void OstrelModel::storeDamageFound() {
    refreshWhyNothingIsStored();
    const OstrelRunState failed = OstrelRunState::failed(*m_stores->unavailableReason());
    if (m_isAudioRunning || m_audio->isCapturing())
        stopAudioCapture(RecordingPreference::unchanged);
    if (m_isScreenRunning)
        stopScreenCapture(RecordingPreference::unchanged, failed);
    setRunState(failed);
}

bool OstrelModel::waitOutPassingStoreFailure(std::exception_ptr error) {
    if (!m_stores->isPassingFailure(error) || !m_isScreenRunning)
        return false;
    // A full disk or a locked keyring is waited out: recording stays on and tries again.
    setRunState(OstrelRunState::failed(describeException(error)));
    // Nothing is stored before Delete All Data is finished: the write met what holds it up.
    if (m_deletion->isUnderWay())
        m_deletion->heldUp(error);
    else
        m_stores->noticeFailureOnce(error);
    writeFailed(error);
    return true;
}

void OstrelModel::writeFailed(std::exception_ptr error) {
    // While Delete All Data is under way, what holds a write up is what holds the deletion up, and
    // it ends with the deletion.
    if (!m_stores->isPassingFailure(error) || m_deletion->isUnderWay())
        return;
    m_writeHeldUpBy = StoreFailure::of(error);
    refreshWhyNothingIsStored();
}

void OstrelModel::writeWentThrough() {
    m_writeHeldUpBy.reset();
    // The store finishes Delete All Data before any write, so it is done too.
    m_deletion->storeWrote();
    refreshWhyNothingIsStored();
}

void OstrelModel::refreshWhyNothingIsStored() {
    using StoreNotices::NothingStored;
    std::optional<QString> why;
    // Nothing to store, nothing lost: the tray has no word on the store then.
    if (m_settings->recordScreenEnabled() || m_settings->recordAudioEnabled()) {
        // What holds the deletion up holds every write up, the one that failed last included.
        if (const std::optional<StoreFailure>& deletion = m_deletion->heldUpBy())
            why = StoreNotices::whyNothingIsStored(*deletion, NothingStored::deletionHeldUp);
        else if (const std::optional<StoreFailure>& unavailable = m_stores->unavailability())
            why = StoreNotices::whyNothingIsStored(*unavailable, NothingStored::storeFails);
        else if (m_writeHeldUpBy)
            why = StoreNotices::whyNothingIsStored(*m_writeHeldUpBy, NothingStored::storeFails);
    }
    if (why == m_whyNothingIsStored)
        return;
    m_whyNothingIsStored = std::move(why);
    emit whyNothingIsStoredChanged();
}

void OstrelModel::startPendingCapture() {
    // Each start takes its pending flag itself: it said its request when it began to wait.
    const bool screen = m_screenStartPending;
    const bool audio = m_audioStartPending;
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
    std::shared_ptr<MemoryFrameStoring> store = m_stores->store();
    auto trace = std::make_shared<AsyncTrace>(QStringLiteral("load frames"), QStringLiteral("ostrel.storage.load"));
    const HistoryEpoch::Number epoch = m_epoch.current();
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
        [this, trace, epoch](WorkOutcome<LoadedHistory> outcome) {
            trace->setData(QStringLiteral("frame_count"), qint64(outcome.value ? outcome.value->frames.size() : 0));
            trace->finish(outcome.value ? AsyncTrace::Result::succeeded : AsyncTrace::Result::failed);
            if (m_shutDown || m_shuttingDown)
                return;
            m_historyLoaded = true;
            if (!outcome.value) {
                historyLoadFailed(outcome.error);
                return;
            }
            // Read before the user deleted it all: none of it is there any more.
            if (!m_epoch.isCurrent(epoch)) {
                outcome.value->frames.clear();
                outcome.value->chunks = QList<PersistedAudioChunk>();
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

} // namespace pastframe
