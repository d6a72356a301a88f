#include "storage/CaptureOrder.h"

#include "storage/SQLiteDatabase.h"
#include "storage/SQLiteError.h"

#include <sqlite3.h>

#include <algorithm>

namespace pastframe {

int64_t CaptureOrder::freeRowID(SQLiteDatabase& database, const QString& table, double capturedAt) {
    const int64_t first = key(capturedAt);
    const int64_t last = lastKey(capturedAt);
    SQLiteStatement taken = database.prepare(
        QStringLiteral("SELECT rowid FROM %1 WHERE rowid >= ? AND rowid <= ? ORDER BY rowid;").arg(table));
    taken.bindInt64(1, first);
    taken.bindInt64(2, last);
    int64_t candidate = first;
    while (taken.step()) {
        if (taken.columnInt64(0) != candidate)
            return candidate;
        if (candidate == last)
            throw SQLiteError(SQLiteError::Kind::step, SQLITE_CONSTRAINT,
                              QStringLiteral("Too many rows share one capture time in %1").arg(table));
        ++candidate;
    }
    return candidate;
}

int64_t CaptureOrder::RowIDs::take(SQLiteDatabase& database, double capturedAt) {
    if (!m_highest) {
        SQLiteStatement highest =
            database.prepare(QStringLiteral("SELECT rowid FROM %1 ORDER BY rowid DESC LIMIT 1;").arg(m_table));
        m_highest = highest.step() ? highest.columnInt64(0) : std::numeric_limits<int64_t>::min();
    }
    const int64_t wanted = key(capturedAt);
    const int64_t rowID = wanted > *m_highest ? wanted : freeRowID(database, m_table, capturedAt);
    m_highest = std::max(*m_highest, rowID);
    return rowID;
}

} // namespace pastframe
