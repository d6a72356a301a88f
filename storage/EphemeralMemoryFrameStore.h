#pragma once

#include "engine/MemoryFrameStoring.h"

#include <QSet>
#include <mutex>

namespace pastframe {

// The in-memory fallback store, used for the rest of a run when the encrypted store cannot be
// opened. Nothing is written to disk; nothing ever throws. One mutex is held for the whole of
// each operation, because the engine calls it from the GUI thread and from worker tasks at
// the same time.
class EphemeralMemoryFrameStore final : public MemoryFrameStoring {
public:
    QList<MemoryFrame> recentFrames(int64_t limit) override;
    QList<MemoryFrame> framesWithIDs(const QList<QUuid>& ids) override;
    QList<PersistedAudioChunk> recentAudioChunks(int64_t limit) override;
    MemoryFrame persistFrame(const MemoryFrame& frame) override;
    bool setFrameBrowserURL(const QUuid& frameID, const QString& url) override;
    QList<QUuid> searchFrames(const QString& query, int64_t limit) override;
    QList<PersistedAudioChunk> searchAudioChunks(const QString& query, int64_t limit) override;
    int64_t markFramesDeleted(Date cutoff) override;
    int64_t purgeDeletedFrames() override;
    void deleteAllData() override;
    void shutdown() override;
    StorageUsage storageUsage() override;
    void persistAudioChunk(const PersistedAudioChunk& chunk) override;
    std::optional<QUuid> nearestFrameID(Date date, double withinSeconds) override;
    int64_t deleteAudioChunks(Date cutoff) override;

private:
    std::mutex m_mutex;
    // Newest first; among equal capture times the frame stored last comes first.
    QList<MemoryFrame> m_frames;
    // In storing order; readers sort.
    QList<PersistedAudioChunk> m_audioChunks;
    // Frames marked deleted and not yet counted by a purge.
    QSet<QUuid> m_tombstones;
};

} // namespace pastframe
