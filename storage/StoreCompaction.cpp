#include "storage/StoreCompaction.h"

#include "engine/base/AppLogger.h"
#include "engine/base/Error.h"
#include "storage/SQLiteDatabase.h"
#include "storage/SQLiteError.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QStorageInfo>
#include <sqlite3.h>

namespace pastframe {

namespace {

qint64 megabytes(int64_t bytes) {
    return qint64(bytes / (1024 * 1024));
}

} // namespace

StoreCompaction::Verdict StoreCompaction::judge(const Pages& pages, std::optional<int64_t> availableDiskBytes) {
    if (pages.free * 2 <= pages.total || pages.freeBytes() < kLeastFreeBytes)
        return Verdict::notNeeded;
    if (pages.liveBytes() > kMostLiveBytes)
        return Verdict::tooMuchLive;
    if (availableDiskBytes && *availableDiskBytes < pages.diskBytesNeeded())
        return Verdict::noRoom;
    return Verdict::compact;
}

StoreCompaction::StoreCompaction(SQLiteDatabase& database, QString databasePath)
    : m_database(database), m_databasePath(std::move(databasePath)) {}

StoreCompaction::Pages StoreCompaction::readPages() {
    const auto read = [this](const char* pragma) {
        SQLiteStatement statement = m_database.prepare(QLatin1String(pragma));
        return statement.step() ? statement.columnInt64(0) : int64_t(0);
    };
    return Pages{read("PRAGMA page_size;"), read("PRAGMA page_count;"), read("PRAGMA freelist_count;")};
}

void StoreCompaction::runIfMostlyFree(const std::function<bool()>& shouldStop) {
    Pages before;
    try {
        before = readPages();
    } catch (const SQLiteError& error) {
        qCWarning(AppLogger::storage(), "Could not tell how much of the local history database is free space: %s",
                  qPrintable(describeError(error)));
        return;
    }
    const QStorageInfo disk(QFileInfo(m_databasePath).absolutePath());
    const std::optional<int64_t> available =
        disk.isValid() && disk.bytesAvailable() >= 0 ? std::optional<int64_t>(disk.bytesAvailable()) : std::nullopt;
    switch (judge(before, available)) {
    case Verdict::notNeeded:
        return;
    case Verdict::tooMuchLive:
        qCDebug(AppLogger::storage(),
                "The local history database has %lld MB of free space, but with %lld MB still in it it is not "
                "compacted at the start; what is recorded next fills the free space",
                megabytes(before.freeBytes()), megabytes(before.liveBytes()));
        return;
    case Verdict::noRoom:
        qCWarning(AppLogger::storage(),
                  "The local history database is mostly free space (%lld MB), but compacting it needs %lld MB of "
                  "free disk space and %lld MB are free; it is tried again at the next start",
                  megabytes(before.freeBytes()), megabytes(before.diskBytesNeeded()), megabytes(*available));
        return;
    case Verdict::compact:
        break;
    }

    QElapsedTimer timer;
    timer.start();
    m_database.setInterruption(shouldStop);
    try {
        m_database.execute(QStringLiteral("VACUUM;"));
    } catch (const SQLiteError& error) {
        m_database.setInterruption({});
        if ((error.resultCode() & 0xff) == SQLITE_INTERRUPT)
            qCInfo(AppLogger::storage(), "Compacting the local history database was given up as the store "
                                         "closed; it is tried again at the next start");
        else
            qCWarning(AppLogger::storage(),
                      "Could not compact the local history database (%s); it is tried again at the next start",
                      qPrintable(describeError(error)));
        // A rewrite that failed part way may have grown the log: that space goes back too.
        try {
            m_database.execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
        } catch (const SQLiteError&) {
            // Folded in and emptied at the close instead.
        }
        return;
    }
    m_database.setInterruption({});

    // The checkpoint copies the rewritten pages into the file, cuts it to them and empties the log.
    bool cut = false;
    Pages after = before;
    try {
        SQLiteStatement checkpoint = m_database.prepare(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
        cut = checkpoint.step() && checkpoint.columnInt64(0) == 0;
        after = readPages();
    } catch (const SQLiteError&) {
        // The rewrite is committed; the file is cut at a later checkpoint.
    }
    qCInfo(AppLogger::storage(),
           "Compacted the local history database, which was mostly free space: %lld MB given back%s, %.1f MB left "
           "(%.1f s)",
           megabytes((before.total - after.total) * before.pageSize),
           cut ? "" : " at the next checkpoint (another process is reading it)",
           double(after.total * after.pageSize) / (1024 * 1024), timer.elapsed() / 1000.0);
}

} // namespace pastframe
