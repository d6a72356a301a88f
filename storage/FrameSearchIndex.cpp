#include "storage/FrameSearchIndex.h"

#include "storage/CaptureOrder.h"
#include "storage/SQLiteDatabase.h"
#include "storage/StoreEncoding.h"

namespace pastframe {

void FrameSearchIndex::add(const Entry& entry) {
    const int64_t rowID = m_rowIDs.take(m_database, entry.capturedAt);
    SQLiteStatement insert = m_database.prepare(
        QStringLiteral("INSERT INTO frame_search (rowid, frame_id, text, app_name, window_title, browser_url, source)\n"
                       "VALUES (?, ?, ?, ?, ?, ?, 'screen');"));
    insert.bindInt64(1, rowID);
    insert.bindText(2, entry.frameID);
    insert.bindText(3, entry.text);
    insert.bindText(4, entry.appName);
    insert.bindText(5, entry.windowTitle);
    insert.bindText(6, entry.browserURL);
    insert.step();
}

void FrameSearchIndex::remove(const QString& frameID, double capturedAt) {
    const int64_t first = CaptureOrder::key(capturedAt);
    SQLiteStatement remove = m_database.prepare(
        QStringLiteral("DELETE FROM frame_search WHERE rowid >= ? AND rowid <= ? AND frame_id = ?;"));
    remove.bindInt64(1, first);
    remove.bindInt64(2, CaptureOrder::lastKey(capturedAt));
    remove.bindText(3, frameID);
    remove.step();
}

QList<QUuid> FrameSearchIndex::search(const QString& matchQuery, int64_t limit) {
    // The rows come off the index newest first and the reading stops at the limit; the join
    // only drops frames marked deleted, and reads no more than an index to do so.
    SQLiteStatement select = m_database.prepare(
        QStringLiteral("SELECT frame_search.frame_id FROM frame_search\n"
                       "CROSS JOIN frames INDEXED BY idx_frames_id_deleted_at ON frames.id = frame_search.frame_id\n"
                       "WHERE frame_search MATCH ? AND frame_search.source = 'screen' AND frames.deleted_at IS NULL\n"
                       "ORDER BY frame_search.rowid DESC\nLIMIT ?;"));
    select.bindText(1, matchQuery);
    select.bindInt64(2, limit);
    QList<QUuid> ids;
    while (select.step())
        if (const std::optional<QUuid> id = StoreEncoding::uuidFromText(select.columnText(0)))
            ids.append(*id);
    return ids;
}

} // namespace pastframe
