#pragma once

#include "engine/MemoryFrame.h"
#include "storage/VideoSegments.h"

#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

namespace pastframe {

class FrameSearchIndex;
class SQLiteDatabase;
class SQLiteStatement;

// The stored frames' rows: the frame, its text regions, its entry in the search index and its
// place in a video, written together in one transaction. Used on the store's worker only.
class FrameRows {
public:
    // What reading does at a page it cannot read.
    enum class UnreadablePage { fails, endsTheRows };

    explicit FrameRows(SQLiteDatabase& database);

    // Stores the frame's rows, replacing those of a frame with the same id.
    void insert(const MemoryFrame& frame, const VideoSegments::FrameReference& reference);
    // Gives a live frame without a browser address this one, in its row and its search entry;
    // whether it did.
    bool setBrowserURL(const QUuid& frameID, const QString& url);
    // The newest frames first, without their pictures: a loaded history of thousands of frames
    // would hold hundreds of megabytes of them, so the timeline asks for each one it shows.
    QList<MemoryFrame> recent(int64_t limit, UnreadablePage unreadable);
    // The live frames among the ids, without their pictures, in the order of the ids.
    QList<MemoryFrame> withIDs(const QList<QUuid>& ids);

private:
    void removeExisting(FrameSearchIndex& search, const QString& idText);
    void insertFrame(const MemoryFrame& frame, const QString& idText, const VideoSegments::FrameReference& reference);
    void insertRegions(const MemoryFrame& frame, const QString& idText);
    QList<OCRRegion> readRegions(SQLiteStatement& regions, const QString& idText);
    // The frame of the row `select` stands on (its columns in the order of kFrameColumns), or none
    // when its id cannot be read.
    std::optional<MemoryFrame> readFrame(SQLiteStatement& select, SQLiteStatement& regions);

    SQLiteDatabase& m_database;
};

} // namespace pastframe
