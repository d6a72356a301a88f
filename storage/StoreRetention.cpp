#include "storage/StoreRetention.h"

#include "engine/base/AppLogger.h"
#include "engine/base/Error.h"
#include "storage/AudioSearchIndex.h"
#include "storage/FileSystemError.h"
#include "storage/FrameSearchIndex.h"
#include "storage/PrivateFiles.h"
#include "storage/SQLiteDatabase.h"
#include "storage/SQLiteError.h"
#include "storage/StoreEncoding.h"
#include "storage/StoreLayout.h"
#include "storage/VideoSegments.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <cerrno>

namespace pastframe {

using StoreEncoding::storedDate;

StoreRetention::StoreRetention(SQLiteDatabase& database, const StoreLayout& layout, VideoSegments& segments,
                               std::function<void()> beforeGivingSpaceBack)
    : m_database(database), m_layout(layout), m_segments(segments),
      m_beforeGivingSpaceBack(std::move(beforeGivingSpaceBack)) {}

int64_t StoreRetention::markFramesDeleted(Date cutoff, std::optional<int64_t> limit) {
    struct Marked {
        QString id;
        std::optional<QString> filename;
        double capturedAt;
    };
    QList<Marked> rows;
    {
        // Through the capture-time index (the unary + keeps SQLite off the deleted_at index, which
        // would visit every live frame of the history), oldest first.
        SQLiteStatement select =
            m_database.prepare(QStringLiteral("SELECT frames.id, segments.filename, frames.captured_at FROM frames\n"
                                              "LEFT JOIN segments ON segments.id = frames.segment_id\n"
                                              "WHERE frames.captured_at < ? AND +frames.deleted_at IS NULL\n"
                                              "ORDER BY frames.captured_at LIMIT ?;"));
        select.bindDouble(1, storedDate(cutoff));
        select.bindInt64(2, limit.value_or(-1));
        while (select.step())
            if (const std::optional<QString> id = select.columnText(0))
                rows.append({*id, select.columnText(1), select.columnDouble(2)});
    }
    if (rows.isEmpty())
        return 0;
    const double markedAt = secondsSince1970(std::chrono::system_clock::now());
    m_database.inImmediateTransaction([&] {
        SQLiteStatement mark = m_database.prepare(QStringLiteral("UPDATE frames SET deleted_at = ? WHERE id = ?;"));
        SQLiteStatement enqueue = m_database.prepare(
            QStringLiteral("INSERT INTO purge_queue(frame_id, segment_filename, queued_at)\nVALUES (?, ?, ?);"));
        FrameSearchIndex search(m_database);
        for (const auto& [id, filename, capturedAt] : rows) {
            mark.reset();
            mark.bindDouble(1, markedAt);
            mark.bindText(2, id);
            mark.step();
            enqueue.reset();
            enqueue.bindText(1, id);
            enqueue.bindText(2, filename);
            enqueue.bindDouble(3, markedAt);
            enqueue.step();
            search.remove(id, capturedAt);
        }
        if (limit)
            m_unlookedFrameTerms.unite(search.takeRemovedTerms());
        else
            search.pruneTerms();
    });
    return rows.size();
}

struct StoreRetention::PurgeEntry {
    int64_t queueID;
    QString frameID;
    std::optional<QString> segment;
};

int64_t StoreRetention::purgeBatch() {
    QList<PurgeEntry> entries;
    {
        SQLiteStatement select = m_database.prepare(
            QStringLiteral("SELECT id, frame_id, segment_filename FROM purge_queue LIMIT %1;").arg(kPurgeBatchSize));
        while (select.step())
            entries.append({select.columnInt64(0), select.columnText(1).value_or(QString()), select.columnText(2)});
    }
    QHash<QString, int64_t> liveFrames;
    for (const PurgeEntry& entry : entries) {
        if (!entry.segment || liveFrames.contains(*entry.segment))
            continue;
        SQLiteStatement count = m_database.prepare(
            QStringLiteral("SELECT COUNT(*) FROM frames\nJOIN segments ON segments.id = frames.segment_id\n"
                           "WHERE segments.filename = ? AND frames.deleted_at IS NULL;"));
        count.bindText(1, *entry.segment);
        count.step();
        liveFrames.insert(*entry.segment, count.columnInt64(0));
    }
    int64_t purged = 0;
    m_database.inImmediateTransaction([&] {
        SQLiteStatement removeFrame = m_database.prepare(QStringLiteral("DELETE FROM frames WHERE id = ?;"));
        SQLiteStatement removeEntry = m_database.prepare(QStringLiteral("DELETE FROM purge_queue WHERE id = ?;"));
        for (const PurgeEntry& entry : entries) {
            if (StoreEncoding::uuidFromText(entry.frameID))
                QFile::remove(m_layout.thumbnailPath(entry.frameID));
            removeFrame.reset();
            removeFrame.bindText(1, entry.frameID);
            removeFrame.step();
            removeEntry.reset();
            removeEntry.bindInt64(1, entry.queueID);
            removeEntry.step();
            ++purged;
        }
    });
    removeSegmentsWithoutFrames(liveFrames);
    forgetSomeUnheldWords();
    m_layout.restrictDatabaseFilesAfterCommit();
    return purged;
}

void StoreRetention::forgetSomeUnheldWords() {
    if (m_unlookedFrameTerms.isEmpty() && m_unlookedChunkWords.isEmpty())
        return;
    // A few words at a time until the budget is spent: a word costs a query, and right after a
    // start each one may have to be read from the disk.
    constexpr int kWordsAtATime = 16;
    const auto takeSome = [](QSet<QString>& from) {
        QSet<QString> some;
        for (auto it = from.begin(); it != from.end() && some.size() < kWordsAtATime;) {
            some.insert(*it);
            it = from.erase(it);
        }
        return some;
    };
    QElapsedTimer spent;
    spent.start();
    m_database.inImmediateTransaction([&] {
        FrameSearchIndex frames(m_database);
        AudioSearchIndex chunks(m_database);
        while (spent.elapsed() < kWordLookupBudget.count()) {
            if (!m_unlookedFrameTerms.isEmpty())
                frames.forgetUnheldTerms(takeSome(m_unlookedFrameTerms));
            else if (!m_unlookedChunkWords.isEmpty())
                chunks.forgetUnheldWords(takeSome(m_unlookedChunkWords));
            else
                break;
        }
    });
}

void StoreRetention::removeSegmentsWithoutFrames(const QHash<QString, int64_t>& liveFrames) {
    for (auto it = liveFrames.cbegin(); it != liveFrames.cend(); ++it) {
        // A segment still being filled or encoded is left alone: its outcome is recorded later,
        // and a segment whose frames are all gone by then is dropped at that point.
        if (it.value() != 0 || m_segments.isInUse(it.key()))
            continue;
        QFile::remove(m_layout.segmentPath(it.key()));
        SQLiteStatement remove = m_database.prepare(QStringLiteral("DELETE FROM segments WHERE filename = ?;"));
        remove.bindText(1, it.key());
        remove.step();
    }
}

int64_t StoreRetention::deleteAudioChunks(Date cutoff, std::optional<int64_t> limit) {
    QList<std::pair<QString, double>> rows;
    {
        SQLiteStatement select = m_database.prepare(
            QStringLiteral("SELECT id, captured_at FROM audio_chunks\nWHERE captured_at < ? AND +deleted_at IS NULL\n"
                           "ORDER BY captured_at LIMIT ?;"));
        select.bindDouble(1, storedDate(cutoff));
        select.bindInt64(2, limit.value_or(-1));
        while (select.step())
            if (const std::optional<QString> id = select.columnText(0))
                rows.append({*id, select.columnDouble(1)});
    }
    if (rows.isEmpty())
        return 0;
    m_database.inImmediateTransaction([&] {
        SQLiteStatement remove = m_database.prepare(QStringLiteral("DELETE FROM audio_chunks WHERE id = ?;"));
        AudioSearchIndex search(m_database);
        for (const auto& [id, capturedAt] : rows) {
            remove.reset();
            remove.bindText(1, id);
            remove.step();
            search.remove(id, capturedAt);
        }
        if (limit)
            m_unlookedChunkWords.unite(search.takeRemovedWords());
        else
            search.pruneWords();
    });
    return rows.size();
}

bool StoreRetention::deleteAll() {
    m_unlookedFrameTerms.clear();
    m_unlookedChunkWords.clear();
    // The open segment's pictures are simply dropped: encoding them only to delete the video
    // would make clearing the history wait on (or fail with) the encoder. Segments still being
    // encoded find their row gone when they finish and are dropped then.
    m_segments.dropOpenSegment();
    // The pictures go first: removing them needs no room and gives some, which the deletion of the
    // rows needs for its log on a disk that is full.
    for (const QString& folder : {m_layout.segmentsPath, m_layout.thumbnailsPath}) {
        if (QFileInfo(folder).isDir() && !QDir(folder).removeRecursively())
            throw FileSystemError(FileSystemError::Kind::folder, folder, EIO);
    }
    m_database.inImmediateTransaction([this] {
        m_database.execute(QStringLiteral("DELETE FROM ocr_regions;\n"
                                          "DELETE FROM audio_chunks;\nDELETE FROM frames;\n"
                                          "DELETE FROM segments;\nDELETE FROM purge_queue;"));
        FrameSearchIndex(m_database).clear();
        AudioSearchIndex(m_database).clear();
    });
    makeFolders();
    const bool shrunk = giveSpaceBack();
    m_layout.restrictDatabaseFilesAfterCommit();
    return shrunk;
}

void StoreRetention::makeFolders() {
    for (const QString& folder : {m_layout.segmentsPath, m_layout.encodingPath, m_layout.thumbnailsPath})
        PrivateFiles::makeFolder(folder);
}

bool StoreRetention::giveSpaceBack() {
    // The deleted rows leave their pages free inside the file, and the deletion itself sits in the
    // write-ahead log: both would stay as large as the history was, and free pages keep their old
    // contents. VACUUM writes the few pages still in use into the log, and the checkpoint copies
    // them in, cuts the file to them and empties the log. A reader of the file keeps the log from
    // being emptied: it has read the history already, and the space comes back at a later
    // checkpoint.
    try {
        if (m_beforeGivingSpaceBack)
            m_beforeGivingSpaceBack();
        m_database.execute(QStringLiteral("VACUUM;"));
        SQLiteStatement checkpoint = m_database.prepare(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
        if (checkpoint.step() && checkpoint.columnInt64(0) != 0)
            qCWarning(AppLogger::storage(), "Another process is reading the local history; the space of the "
                                            "deleted history is given back at a later checkpoint");
        return true;
    } catch (const SQLiteError& error) {
        qCWarning(AppLogger::storage(), "Could not give back the space of the deleted history: %s",
                  qPrintable(describeError(error)));
        return false;
    }
}

} // namespace pastframe
