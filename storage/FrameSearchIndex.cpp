#include "storage/FrameSearchIndex.h"

#include "storage/CaptureOrder.h"
#include "storage/SQLiteDatabase.h"
#include "storage/StoreEncoding.h"

namespace pastframe {

void FrameSearchIndex::add(const Entry& entry) {
    const int64_t rowID = m_rowIDs.take(m_database, entry.capturedAt);
    SQLiteStatement insert = m_database.prepare(QStringLiteral(
        "INSERT INTO frame_search (rowid, text, app_name, window_title, browser_url) VALUES (?, ?, ?, ?, ?);"));
    insert.bindInt64(1, rowID);
    insert.bindText(2, entry.text);
    insert.bindText(3, entry.appName);
    insert.bindText(4, entry.windowTitle);
    insert.bindText(5, entry.browserURL);
    insert.step();
    SQLiteStatement row =
        m_database.prepare(QStringLiteral("INSERT INTO frame_search_rows (id, frame_id) VALUES (?, ?);"));
    row.bindInt64(1, rowID);
    row.bindText(2, entry.frameID);
    row.step();
}

void FrameSearchIndex::remove(const QString& frameID, double capturedAt) {
    QList<int64_t> rowIDs;
    {
        SQLiteStatement select = m_database.prepare(
            QStringLiteral("SELECT id FROM frame_search_rows WHERE id >= ? AND id <= ? AND frame_id = ?;"));
        select.bindInt64(1, CaptureOrder::key(capturedAt));
        select.bindInt64(2, CaptureOrder::lastKey(capturedAt));
        select.bindText(3, frameID);
        while (select.step())
            rowIDs.append(select.columnInt64(0));
    }
    SQLiteStatement removeText = m_database.prepare(QStringLiteral("DELETE FROM frame_search WHERE rowid = ?;"));
    SQLiteStatement removeRow = m_database.prepare(QStringLiteral("DELETE FROM frame_search_rows WHERE id = ?;"));
    for (const int64_t rowID : rowIDs) {
        removeText.reset();
        removeText.bindInt64(1, rowID);
        removeText.step();
        removeRow.reset();
        removeRow.bindInt64(1, rowID);
        removeRow.step();
    }
}

void FrameSearchIndex::clear() {
    m_database.execute(QStringLiteral("INSERT INTO frame_search(frame_search) VALUES ('delete-all');\n"
                                      "DELETE FROM frame_search_rows;"));
}

QList<QUuid> FrameSearchIndex::search(const QString& matchQuery, int64_t limit) {
    // The rows come off the index newest first and the reading stops at the limit. The index
    // holds rows of stored frames only: marking a frame deleted removes its row at once.
    SQLiteStatement select =
        m_database.prepare(QStringLiteral("SELECT frame_search_rows.frame_id FROM frame_search\n"
                                          "CROSS JOIN frame_search_rows ON frame_search_rows.id = frame_search.rowid\n"
                                          "WHERE frame_search MATCH ?\nORDER BY frame_search.rowid DESC\nLIMIT ?;"));
    select.bindText(1, matchQuery);
    select.bindInt64(2, limit);
    QList<QUuid> ids;
    while (select.step())
        if (const std::optional<QUuid> id = StoreEncoding::uuidFromText(select.columnText(0)))
            ids.append(*id);
    return ids;
}

} // namespace pastframe
