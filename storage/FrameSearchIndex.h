#pragma once

#include "storage/CaptureOrder.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <cstdint>

namespace pastframe {

class SQLiteDatabase;

// The full-text index of the frames: frame_search indexes each stored frame's text and context
// without keeping a copy of them, frame_search_rows names the frame of each row. Rows are
// numbered in capture order (CaptureOrder), so the newest matches are read first and the reading
// stops at the limit. Frames marked deleted have no rows. Works inside the caller's transaction;
// every failure throws SQLiteError.
class FrameSearchIndex {
public:
    explicit FrameSearchIndex(SQLiteDatabase& database) : m_database(database) {}

    // Rows added through one object in capture order (as a migration or a bulk load does) need
    // no look-up of their number.

    struct Entry {
        QString frameID;
        double capturedAt = 0;
        QString text;
        QString appName;
        QString windowTitle;
        QString browserURL;
    };

    void add(const Entry& entry);
    // Removes the frame's rows; `capturedAt` is the time the frame was indexed with.
    void remove(const QString& frameID, double capturedAt);
    void clear();
    // The ids of the frames whose row matches the FTS5 query, newest first.
    QList<QUuid> search(const QString& matchQuery, int64_t limit);

private:
    SQLiteDatabase& m_database;
    CaptureOrder::RowIDs m_rowIDs{QStringLiteral("frame_search_rows")};
};

} // namespace pastframe
