// Retention and the purge loop, storage usage, clearing the history and search.
#include "engine/EngineWorkers.h"
#include "engine/OstrelModel.h"
#include "engine/OstrelModelDiagnostics.h"
#include "engine/SafeguardNotices.h"
#include "engine/base/AppLogger.h"

namespace pastframe {

using Op = RemoteDiagnostics::Operation;
using Level = RemoteDiagnostics::Level;

namespace {

class StoreClosedError final : public Error {
public:
    enum class Kind { closed = 1, stillOpening = 2 };
    explicit StoreClosedError(Kind kind) : m_kind(kind) {}
    QString domain() const override { return QStringLiteral("Pastframe.OstrelModel"); }
    int code() const override { return int(m_kind); }
    QString description() const override {
        return m_kind == Kind::stillOpening ? QStringLiteral("The local history is still opening.")
                                            : QStringLiteral("The local history has been closed.");
    }
    bool isStillOpening() const { return m_kind == Kind::stillOpening; }

private:
    Kind m_kind;
};

// Why the store cannot be asked now; none when it can.
std::optional<StoreClosedError> unavailabilityOf(const std::shared_ptr<MemoryFrameStoring>& store, bool closed,
                                                 bool opening) {
    if (closed)
        return StoreClosedError(StoreClosedError::Kind::closed);
    if (!store)
        return StoreClosedError(opening ? StoreClosedError::Kind::stillOpening : StoreClosedError::Kind::closed);
    return std::nullopt;
}

// Asked before the history has opened: an ordinary wait at a start with a large history, not a
// fault.
bool isStillOpening(std::exception_ptr error) {
    try {
        std::rethrow_exception(std::move(error));
    } catch (const StoreClosedError& closed) {
        return closed.isStillOpening();
    } catch (...) {
    }
    return false;
}

void logFailedRead(const char* what, std::exception_ptr error, const QString& description) {
    if (isStillOpening(std::move(error)))
        qCInfo(AppLogger::storage(), "%s waits for the local history to open", what);
    else
        qCWarning(AppLogger::storage(), "%s failed: %s", what, qUtf8Printable(description));
}

} // namespace

void OstrelModel::publishRetention(Date cutoff, const RetentionEnforcer::Outcome& outcome) {
    // The published lists follow the cutoff whatever the store reported: frames already
    // marked by an earlier, interrupted pass must leave the timeline too.
    QList<MemoryFrame> frames = m_frames;
    const qsizetype framesBefore = frames.size();
    frames.removeIf([&](const MemoryFrame& frame) { return frame.capturedAt < cutoff; });
    if (frames.size() != framesBefore || outcome.markedFrames > 0) {
        publishFrames(std::move(frames));
        followNewestFrame();
    }
    if (outcome.markedFrames > 0)
        qCInfo(AppLogger::storage(), "Retention policy removed %lld frames", outcome.markedFrames);

    QList<PersistedAudioChunk> chunks = m_audioChunks;
    const qsizetype chunksBefore = chunks.size();
    chunks.removeIf([&](const PersistedAudioChunk& chunk) { return chunk.capturedAt < cutoff; });
    if (chunks.size() != chunksBefore)
        publishAudioChunks(std::move(chunks));
    if (outcome.deletedChunks > 0)
        qCInfo(AppLogger::storage(), "Retention policy removed %lld audio chunks", outcome.deletedChunks);
}

bool OstrelModel::retentionMayDelete(Date now, Date cutoff) {
    if (m_settings->isRetentionHeld()) {
        qCDebug(AppLogger::storage(), "Retention is on hold until the retention period is confirmed in Settings");
        return false;
    }
    const std::optional<QString> distrust =
        m_clockTrust->distrust(now, m_elapsedClock->elapsed(), cutoff, m_newestBeforeRun);
    if (!distrust)
        return true;
    m_settings->holdRetention();
    qCWarning(AppLogger::storage(), "Retention put on hold: the clock cannot be trusted: %s",
              qUtf8Printable(*distrust));
    m_notices->post(SafeguardNotices::retentionHeldForClock(*distrust), EngineNotices::Delivery::inBackground);
    return false;
}

void OstrelModel::noticeSettingsHolds() {
    if (const std::optional<SettingsFileDamage>& damage = m_settings->fileDamage()) {
        m_notices->post(SafeguardNotices::settingsFileDamaged(*damage, m_settings->isRetentionHeld(),
                                                              m_settings->areExcludedApplicationsUnconfirmed()),
                        EngineNotices::Delivery::inBackground);
        return;
    }
    if (m_settings->isRetentionHeld() || m_settings->areExcludedApplicationsUnconfirmed())
        m_notices->post(SafeguardNotices::stillWaiting(m_settings->isRetentionHeld(),
                                                       m_settings->areExcludedApplicationsUnconfirmed()),
                        EngineNotices::Delivery::inBackground);
}

qint64 OstrelModel::enforceRetentionPolicy(Date now) {
    return m_retention->enforce(now);
}

void OstrelModel::enforceRetentionPolicyInBackground(Date now, RetentionHandler done) {
    m_retention->enforceInBackground(now, std::move(done));
}

void OstrelModel::schedulePurgeTask() {
    if (m_shuttingDown || m_shutDown) {
        m_retention->stopPurgeLoop();
        return;
    }
    m_retention->schedulePurgeLoop();
}

void OstrelModel::refreshStorageUsage(std::function<void()> done) {
    refreshStorageUsageReporting([done = std::move(done)](const std::optional<QString>&) {
        if (done)
            done();
    });
}

void OstrelModel::refreshStorageUsageReporting(StorageUsageHandler done) {
    std::shared_ptr<MemoryFrameStoring> store = m_stores->store();
    const std::optional<StoreClosedError> unavailable = unavailabilityOf(store, m_storeClosed, m_stores->isOpening());
    m_workers.run<StorageUsage>(
        m_workers.store(),
        [store, unavailable] {
            if (unavailable)
                throw *unavailable;
            return store->storageUsage();
        },
        [this, done = std::move(done)](WorkOutcome<StorageUsage> outcome) {
            std::optional<QString> failure;
            if (outcome.value) {
                publishStorageUsage(*outcome.value);
            } else {
                failure = describeException(outcome.error);
                if (isStillOpening(outcome.error)) {
                    qCInfo(AppLogger::storage(), "Storage usage is not read until the local history is open");
                } else {
                    qCCritical(AppLogger::storage(), "Failed to read storage usage: %s", qUtf8Printable(*failure));
                    captureFailure(outcome.error, Op::storageUsage);
                }
            }
            if (done)
                done(failure);
        });
}

void OstrelModel::clearLocalHistory(ClearHistoryHandler done) {
    RemoteDiagnostics::recordBreadcrumb(Op::storageClearHistory, QStringLiteral("Clearing local history"),
                                        QStringLiteral("started"), Level::info);
    // What was captured up to now belongs to the history being deleted, wherever it is on its way
    // (a screenshot, a reading, a transcription, a store write); what comes from now on is the new
    // history, which the deletion must leave alone.
    std::shared_ptr<HistoryEpoch::Clearing> clearing = m_epoch.beginClearing();
    m_captureLoop->forgetHistory();
    m_audio->forgetHistory();
    DeletedHistory deleted;
    for (const MemoryFrame& frame : m_frames)
        deleted.frames.insert(frame.id);
    for (const PersistedAudioChunk& chunk : m_audioChunks)
        deleted.chunks.insert(chunk.id);
    // The usage is read in the same job, once the deletion went through; its failure does not
    // undo the clearing. What the store does after the deletion (new keys) may be held up by a
    // full disk or a locked keyring: the history is gone all the same, and the rest is tried again.
    struct Cleared {
        std::optional<StorageUsage> usage;
        std::exception_ptr usageError;
        std::exception_ptr restHeldUp;
    };
    std::shared_ptr<MemoryFrameStoring> store = m_stores->store();
    const std::optional<StoreClosedError> unavailable = unavailabilityOf(store, m_storeClosed, m_stores->isOpening());
    // The deletion below waits for the store's workers (a long retention pass, a frame being
    // written); the user's word must not: once noted, a crash or a kill no longer keeps the history.
    if (!unavailable) {
        m_deletion->begin();
        try {
            store->confirmDeleteAllData();
        } catch (const std::exception& error) {
            qCWarning(AppLogger::storage(), "Could not note Delete All Data before it runs: %s",
                      qUtf8Printable(describeError(error)));
        }
    }
    m_workers.run<Cleared>(
        m_workers.store(),
        [store, unavailable, clearing] {
            if (unavailable)
                throw *unavailable;
            clearing->erase([&] { store->deleteAllData(); });
            Cleared cleared;
            try {
                store->finishDeletingAllData();
            } catch (...) {
                cleared.restHeldUp = std::current_exception();
            }
            try {
                cleared.usage = store->storageUsage();
            } catch (...) {
                cleared.usageError = std::current_exception();
            }
            return cleared;
        },
        [this, deleted, unavailable, done = std::move(done)](WorkOutcome<Cleared> outcome) {
            if (outcome.error) {
                const QString description =
                    reportFailure({Op::storageClearHistory, "clear local history"}, outcome.error);
                if (!unavailable) {
                    // The store keeps the deletion and finishes it later: what it keeps meanwhile
                    // stays published until then.
                    m_keptDeletedHistory.frames.unite(deleted.frames);
                    m_keptDeletedHistory.chunks.unite(deleted.chunks);
                    m_deletion->ran(outcome.error, DeletionFinisher::HistoryLeft::kept);
                }
                if (done)
                    done(description);
                return;
            }
            // What an earlier deletion that failed kept is among what this one deleted.
            m_keptDeletedHistory = {};
            publishDeletion(deleted, outcome.value->usage);
            if (!outcome.value->usage)
                reportFailure({Op::storageUsage, "read storage usage"}, outcome.value->usageError);
            setRunState(m_isScreenRunning ? OstrelRunState::capturing() : OstrelRunState::idle());
            qCInfo(AppLogger::storage()) << "Local history cleared";
            RemoteDiagnostics::recordBreadcrumb(Op::storageClearHistory, QStringLiteral("Local history cleared"),
                                                QStringLiteral("succeeded"), Level::info);
            m_deletion->ran(outcome.value->restHeldUp, DeletionFinisher::HistoryLeft::gone);
            if (done)
                done(std::nullopt);
        });
}

void OstrelModel::publishDeletion(const DeletedHistory& deleted, std::optional<StorageUsage> usage) {
    // Frames and chunks of the new history, stored while the deletion ran, stay.
    QList<MemoryFrame> frames = m_frames;
    frames.removeIf([&](const MemoryFrame& frame) { return deleted.frames.contains(frame.id); });
    publishFrames(std::move(frames));
    QList<PersistedAudioChunk> chunks = m_audioChunks;
    chunks.removeIf([&](const PersistedAudioChunk& chunk) { return deleted.chunks.contains(chunk.id); });
    publishAudioChunks(std::move(chunks));
    emit localHistoryCleared();
    m_duplicateSkipCount = 0;
    emit duplicateSkipCountChanged();
    m_privateSkipCount = 0;
    emit privateSkipCountChanged();
    followNewestFrame();
    if (usage)
        publishStorageUsage(*usage);
}

void OstrelModel::publishLateDeletion() {
    const DeletedHistory deleted = std::exchange(m_keptDeletedHistory, {});
    qCInfo(AppLogger::storage()) << "Local history cleared";
    publishDeletion(deleted);
    refreshStorageUsage();
    if (m_runState.kind() == OstrelRunState::Kind::failed)
        setRunState(m_isScreenRunning ? OstrelRunState::capturing() : OstrelRunState::idle());
}

void OstrelModel::searchFrames(const QString& query, qint64 limit, FrameSearchHandler handler) {
    std::shared_ptr<MemoryFrameStoring> store = m_stores->store();
    const std::optional<StoreClosedError> unavailable = unavailabilityOf(store, m_storeClosed, m_stores->isOpening());
    auto trace = std::make_shared<AsyncTrace>(QStringLiteral("search ids"), QStringLiteral("ostrel.search"));
    trace->setData(QStringLiteral("limit"), limit);
    m_workers.run<QList<QUuid>>(
        m_workers.store(),
        [store, unavailable, query, limit] {
            if (unavailable)
                throw *unavailable;
            return store->searchFrames(query, limit);
        },
        [handler = std::move(handler), trace](WorkOutcome<QList<QUuid>> outcome) {
            trace->setData(QStringLiteral("result_count"), qint64(outcome.value ? outcome.value->size() : 0));
            trace->finish(outcome.value ? AsyncTrace::Result::succeeded : AsyncTrace::Result::failed);
            if (outcome.value) {
                handler(std::move(*outcome.value), std::nullopt);
                return;
            }
            const QString description = describeException(outcome.error);
            logFailedRead("Frame search", outcome.error, description);
            handler({}, description);
        });
}

void OstrelModel::loadFrames(const QList<QUuid>& ids, FramesHandler handler) {
    std::shared_ptr<MemoryFrameStoring> store = m_stores->store();
    const std::optional<StoreClosedError> unavailable = unavailabilityOf(store, m_storeClosed, m_stores->isOpening());
    m_workers.run<QList<MemoryFrame>>(
        m_workers.store(),
        [store, unavailable, ids] {
            if (unavailable)
                throw *unavailable;
            return store->framesWithIDs(ids);
        },
        [handler = std::move(handler)](WorkOutcome<QList<MemoryFrame>> outcome) {
            if (outcome.value) {
                handler(std::move(*outcome.value), std::nullopt);
                return;
            }
            const QString description = describeException(outcome.error);
            logFailedRead("Reading stored frames", outcome.error, description);
            handler({}, description);
        });
}

void OstrelModel::searchAudioTranscripts(const QString& query, qint64 limit, AudioSearchHandler handler) {
    std::shared_ptr<MemoryFrameStoring> store = m_stores->store();
    const std::optional<StoreClosedError> unavailable = unavailabilityOf(store, m_storeClosed, m_stores->isOpening());
    auto trace = std::make_shared<AsyncTrace>(QStringLiteral("search audio"), QStringLiteral("ostrel.search"));
    trace->setData(QStringLiteral("limit"), limit);
    m_workers.run<QList<PersistedAudioChunk>>(
        m_workers.store(),
        [store, unavailable, query, limit] {
            if (unavailable)
                throw *unavailable;
            return store->searchAudioChunks(query, limit);
        },
        [handler = std::move(handler), trace](WorkOutcome<QList<PersistedAudioChunk>> outcome) {
            trace->setData(QStringLiteral("result_count"), qint64(outcome.value ? outcome.value->size() : 0));
            trace->finish(outcome.value ? AsyncTrace::Result::succeeded : AsyncTrace::Result::failed);
            if (outcome.value) {
                qCDebug(AppLogger::storage(), "Audio transcript search found %lld independent result(s)",
                        qint64(outcome.value->size()));
                handler(std::move(*outcome.value), std::nullopt);
                return;
            }
            const QString description = describeException(outcome.error);
            logFailedRead("Audio transcript search", outcome.error, description);
            handler({}, description);
        });
}

void OstrelModel::followNewestFrame() {
    if (m_frames.isEmpty()) {
        m_captureLoop->setLastSignature(std::nullopt);
        publishLastCaptureDate(std::nullopt);
    } else {
        m_captureLoop->setLastSignature(m_frames.first().signature);
        publishLastCaptureDate(m_frames.first().capturedAt);
    }
}

} // namespace pastframe
