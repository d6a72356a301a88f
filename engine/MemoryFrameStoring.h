#pragma once

#include "engine/MemoryFrame.h"
#include "engine/PersistedAudioChunk.h"
#include "engine/SetAsideHistory.h"
#include "engine/StorageUsage.h"
#include "engine/base/Date.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <chrono>
#include <cstdint>
#include <optional>

namespace pastframe {

// The stored history as the engine sees it: frames with their text, thumbnails and context,
// and transcribed audio chunks. The engine runs unchanged over the persistent encrypted store
// and over the in-memory fallback.
//
// Every operation reports failure by throwing (typically a pastframe::Error subclass), so a
// failed search is always distinguishable from a search without matches, which returns an
// empty list. Callers may call from any thread; each implementation serialises its own
// operations. Limits are 0 or more.
class MemoryFrameStoring {
public:
    static constexpr int64_t kStartupHistoryLimit = 5000;

    virtual ~MemoryFrameStoring() = default;

    // At most `limit` frames not marked deleted, newest capture time first.
    virtual QList<MemoryFrame> recentFrames(int64_t limit) = 0;
    // At most `limit` audio chunks not deleted, newest capture time first.
    virtual QList<PersistedAudioChunk> recentAudioChunks(int64_t limit) = 0;
    // Stores the frame, replacing a stored frame with the same id; returns the frame as stored.
    virtual MemoryFrame persistFrame(const MemoryFrame& frame) = 0;
    // Gives a stored frame the browser address that became known only after it was stored: a live
    // frame without an address takes it, and is found by it from then on; a frame that has one keeps
    // its own. Whether the frame took it (false also for a frame not stored, or marked deleted).
    virtual bool setFrameBrowserURL(const QUuid& frameID, const QString& url) = 0;
    // Ids of at most `limit` live frames whose text or context matches, newest first.
    virtual QList<QUuid> searchFrames(const QString& query, int64_t limit) = 0;
    // The live frames among the ids, as recentFrames gives them, in the order of the ids; ids of
    // frames not stored, or marked deleted, are left out. For search hits older than the history
    // the engine holds in memory.
    virtual QList<MemoryFrame> framesWithIDs(const QList<QUuid>& ids) = 0;
    // At most `limit` live chunks whose transcript or context holds every term, newest first;
    // a query without terms gives an empty list.
    virtual QList<PersistedAudioChunk> searchAudioChunks(const QString& query, int64_t limit) = 0;
    // Marks every frame captured strictly before the cutoff deleted and queues it for purging.
    virtual int64_t markFramesDeleted(Date cutoff) = 0;
    // Works off queued deletions; returns how many were handled, 0 when the queue is empty.
    virtual int64_t purgeDeletedFrames() = 0;
    // Removes every frame, region, search entry, audio chunk, segment and queued deletion.
    virtual void deleteAllData() = 0;
    // The user confirmed deleteAllData, which is yet to run: noted at once, on the calling thread
    // and without waiting for work the store is doing, so that the deletion outlasts a crash or a
    // kill from now on (the next opening finishes it). Work that would only delete part of what
    // goes anyway (retention) gives way until the deletion has run. Throws when the note cannot be
    // written; a store that keeps nothing across runs has nothing to note.
    virtual void confirmDeleteAllData() {}
    // Does what a deletion of all data that ran left undone (deleteAllData, or one an earlier run
    // confirmed): the history itself, when it could not be deleted, or what the store does after
    // it. Returns once nothing is left; throws what still holds it up (a full disk, a locked
    // keyring), and the next call tries again. Nothing is stored while it is held up.
    virtual void finishDeletingAllData() {}
    // Finishes and releases what the store holds open; a second call does nothing.
    virtual void shutdown() = 0;
    // How much of the shutdown went on waiting for the keyring that keeps the store's keys, for the
    // log's account of a quit.
    virtual std::chrono::milliseconds keyringWaitAtShutdown() const { return {}; }
    virtual StorageUsage storageUsage() = 0;
    // Stores the chunk, replacing a stored chunk with the same id.
    virtual void persistAudioChunk(const PersistedAudioChunk& chunk) = 0;
    // The live frame closest to the date whose capture time lies within the window, both
    // ends included; none when no frame lies in it.
    virtual std::optional<QUuid> nearestFrameID(Date date, double withinSeconds) = 0;
    // Deletes every chunk captured strictly before the cutoff; returns how many.
    virtual int64_t deleteAudioChunks(Date cutoff) = 0;

    // The same two for at most `limit` items, the oldest first, so that catching up with a long
    // history leaves room for other work between batches; a store without batches does it all at
    // once (and may then return more than `limit`).
    virtual int64_t markFramesDeletedInBatch(Date cutoff, int64_t limit) {
        (void)limit;
        return markFramesDeleted(cutoff);
    }
    virtual int64_t deleteAudioChunksInBatch(Date cutoff, int64_t limit) {
        (void)limit;
        return deleteAudioChunks(cutoff);
    }

    // The stored thumbnail of one live frame as JPEG bytes, for a viewer that needs more than the
    // small preview the engine keeps per published frame; none when the store keeps no picture.
    virtual std::optional<QByteArray> thumbnailJPEG(const QUuid& frameID) { return std::nullopt; }

    // Set when the store was opened over a damaged database: it reads what it still can and
    // refuses every write. Fixed once the store is made.
    virtual std::optional<QString> damageDescription() const { return std::nullopt; }
    // What the store had to give up of the user's recording since the last call (a video segment
    // that could not be sealed), one description per loss; each loss is handed out once.
    virtual QStringList takeRecordingLosses() { return {}; }

    // The earlier history the opening set aside, if it did; handed out once.
    virtual std::optional<SetAsideHistory> takeHistorySetAsideAtOpening() { return std::nullopt; }
    // Whether the opening found a deletion of all data that an earlier run confirmed and did not
    // finish (it ended, crashed or was killed), and finishes it; handed out once.
    virtual bool takeDeletionFinishedAtOpening() { return false; }
    // Deletes every set-aside history that was set aside before the cutoff (all it holds is older);
    // returns how many.
    virtual int64_t removeSetAsideHistories(Date cutoff) { return 0; }

    // The history the engine loads once while it starts.
    QList<MemoryFrame> loadRecentFrames() { return recentFrames(kStartupHistoryLimit); }
    QList<PersistedAudioChunk> loadRecentAudioChunks() { return recentAudioChunks(kStartupHistoryLimit); }
};

} // namespace pastframe
