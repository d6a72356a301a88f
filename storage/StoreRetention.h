#pragma once

#include "engine/base/Date.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace pastframe {

class SQLiteDatabase;
class VideoSegments;
struct StoreLayout;

// Removing history from a store: frames older than a cutoff are marked deleted at once (gone
// from every list and search) and queued; the queue is purged in batches that remove their
// rows, thumbnails and every video left without a live frame. Audio chunks and a whole history
// are deleted outright. Used on the store's worker only.
//
// Removal in batches (a limit given) leaves the words the removed rows held listed for the search
// until purge batches get to them, for a short while each: finding out whether any row still holds
// a word costs a query per word (about 28,000 words for 500 frames of busy screens: 3 s in a history
// of 100,000 frames, 1 ms a word at 1,000,000 and far more before the index is in memory), and a
// word listed that no row holds only costs room. Words not yet looked at when the store closes
// stay listed.
class StoreRetention {
public:
    static constexpr int kPurgeBatchSize = 256;
    // How long a purge batch looks at words that removed rows held.
    static constexpr std::chrono::milliseconds kWordLookupBudget{100};

    // `beforeGivingSpaceBack` runs once the rows of a whole history are deleted, before their
    // pages are given back; a test throws from it to play a failure there. Optional.
    StoreRetention(SQLiteDatabase& database, const StoreLayout& layout, VideoSegments& segments,
                   std::function<void()> beforeGivingSpaceBack = {});

    // The number of frames marked: all older than the cutoff, or the oldest `limit` of them.
    int64_t markFramesDeleted(Date cutoff, std::optional<int64_t> limit = std::nullopt);
    // Purges one batch of the queue; the number of frames purged.
    int64_t purgeBatch();
    // The number of chunks deleted: all older than the cutoff, or the oldest `limit` of them.
    int64_t deleteAudioChunks(Date cutoff, std::optional<int64_t> limit = std::nullopt);
    // Every picture and video, the open segment's pictures included, then every row, and the
    // database files shrunk to what is left. Throws FileSystemError when a folder cannot be removed
    // (nothing else is deleted then), SQLiteError when the rows cannot be (the pictures are gone).
    // False when the files could not be shrunk: the pages the rows were on are free but still hold
    // what they held, readable with the database key, until the file goes.
    [[nodiscard]] bool deleteAll();
    // The empty folders that pictures and videos are written to.
    void makeFolders();

private:
    struct PurgeEntry;
    void removeSegmentsWithoutFrames(const QHash<QString, int64_t>& liveFrames);
    void forgetSomeUnheldWords();
    bool giveSpaceBack();

    SQLiteDatabase& m_database;
    const StoreLayout& m_layout;
    VideoSegments& m_segments;
    std::function<void()> m_beforeGivingSpaceBack;
    QSet<QString> m_unlookedFrameTerms;
    QSet<QString> m_unlookedChunkWords;
};

} // namespace pastframe
