#pragma once

// The search of the store as the version-3 layout had it, kept as the reference that the current
// search must agree with: the layout, the way frames and chunks were written into it, and the
// two search statements, all as that version ran them.

#include "engine/MemoryFrameStoring.h"
#include "storage/PrivateFiles.h"
#include "storage/SQLiteDatabase.h"
#include "storage/SQLiteFrameStore.h"
#include "storage/SearchTerms.h"
#include "storage/StoreEncoding.h"

#include <QDir>

namespace pastframe::testing::version3 {

inline const QString kSchema = QStringLiteral(R"SQL(
CREATE TABLE IF NOT EXISTS schema_version (
    version INTEGER PRIMARY KEY
);
CREATE TABLE IF NOT EXISTS segments (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    filename TEXT NOT NULL UNIQUE,
    opened_at REAL NOT NULL,
    closed_at REAL,
    frame_count INTEGER NOT NULL DEFAULT 0,
    width INTEGER NOT NULL,
    height INTEGER NOT NULL,
    encryption_key_id TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS frames (
    id TEXT PRIMARY KEY,
    captured_at REAL NOT NULL,
    text TEXT NOT NULL DEFAULT '',
    signature INTEGER NOT NULL,
    display_name TEXT NOT NULL DEFAULT '',
    pixel_width REAL NOT NULL,
    pixel_height REAL NOT NULL,
    app_bundle_id TEXT,
    app_name TEXT,
    window_title TEXT,
    browser_url TEXT,
    segment_id INTEGER REFERENCES segments(id) ON DELETE SET NULL,
    segment_frame_index INTEGER,
    segment_time_seconds REAL,
    thumbnail_blob BLOB,
    thumbnail_nonce BLOB,
    thumbnail_tag BLOB,
    deleted_at REAL
);
CREATE INDEX IF NOT EXISTS idx_frames_captured_at ON frames(captured_at);
CREATE INDEX IF NOT EXISTS idx_frames_deleted_at ON frames(deleted_at);
CREATE INDEX IF NOT EXISTS idx_frames_segment ON frames(segment_id);
CREATE TABLE IF NOT EXISTS ocr_regions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    frame_id TEXT NOT NULL REFERENCES frames(id) ON DELETE CASCADE,
    text TEXT NOT NULL,
    x REAL NOT NULL,
    y REAL NOT NULL,
    width REAL NOT NULL,
    height REAL NOT NULL,
    confidence REAL NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_ocr_regions_frame ON ocr_regions(frame_id);
CREATE VIRTUAL TABLE IF NOT EXISTS frame_search USING fts5(
    frame_id UNINDEXED,
    text,
    app_name,
    window_title,
    browser_url,
    source UNINDEXED,
    tokenize='porter unicode61'
);
CREATE TABLE IF NOT EXISTS purge_queue (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    frame_id TEXT NOT NULL,
    segment_filename TEXT,
    queued_at REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS audio_chunks (
    id TEXT PRIMARY KEY,
    frame_id TEXT REFERENCES frames(id) ON DELETE SET NULL,
    captured_at REAL NOT NULL,
    duration_seconds REAL NOT NULL,
    source TEXT NOT NULL,
    app_bundle_id TEXT,
    app_name TEXT,
    window_title TEXT,
    browser_url TEXT,
    transcript TEXT NOT NULL DEFAULT '',
    deleted_at REAL
);
CREATE INDEX IF NOT EXISTS idx_audio_chunks_captured_at ON audio_chunks(captured_at);
CREATE INDEX IF NOT EXISTS idx_audio_chunks_frame ON audio_chunks(frame_id);
CREATE INDEX IF NOT EXISTS idx_audio_chunks_deleted_at ON audio_chunks(deleted_at);
)SQL");

// Makes an empty version-3 store at `root` (folders, marker and database), as that version left
// it after its first opening.
inline void makeStore(const QString& root, const QByteArray& databaseKey) {
    for (const QString& folder : {root, root + QStringLiteral("/Thumbnails"), root + QStringLiteral("/Segments"),
                                  root + QStringLiteral("/Segments/.encoding")})
        QDir().mkpath(folder);
    PrivateFiles::writeFileAtomically(root + QStringLiteral("/.storage-format"), QByteArrayLiteral("6"));
    SQLiteDatabase database(root + QStringLiteral("/index.db"), databaseKey);
    database.execute(kSchema);
    database.execute(QStringLiteral("INSERT INTO schema_version(version) VALUES (3);"));
}

// The rows that version's persistFrame wrote (thumbnails and video aside).
inline void writeFrame(SQLiteDatabase& database, const MemoryFrame& frame) {
    const QString id = StoreEncoding::uuidText(frame.id);
    database.inImmediateTransaction([&] {
        SQLiteStatement remove = database.prepare(QStringLiteral("DELETE FROM frames WHERE id = ?;"));
        remove.bindText(1, id);
        remove.step();
        SQLiteStatement insert = database.prepare(
            QStringLiteral("INSERT INTO frames (id, captured_at, text, signature, display_name, pixel_width,\n"
                           "    pixel_height, app_bundle_id, app_name, window_title, browser_url)\n"
                           "VALUES (?, ?, ?, 0, 'Display 1', 32, 18, ?, ?, ?, ?);"));
        insert.bindText(1, id);
        insert.bindDouble(2, StoreEncoding::storedDate(frame.capturedAt));
        insert.bindText(3, frame.text);
        insert.bindText(4, frame.context.appBundleIdentifier);
        insert.bindText(5, frame.context.appName);
        insert.bindText(6, frame.context.windowTitle);
        insert.bindText(7, frame.context.browserURL);
        insert.step();
        SQLiteStatement removeSearch = database.prepare(QStringLiteral("DELETE FROM frame_search WHERE frame_id = ?;"));
        removeSearch.bindText(1, id);
        removeSearch.step();
        SQLiteStatement insertSearch = database.prepare(
            QStringLiteral("INSERT INTO frame_search (frame_id, text, app_name, window_title, browser_url, source)\n"
                           "VALUES (?, ?, ?, ?, ?, ?);"));
        insertSearch.bindText(1, id);
        insertSearch.bindText(2, frame.text);
        insertSearch.bindText(3, frame.context.appName.value_or(QString()));
        insertSearch.bindText(4, frame.context.windowTitle.value_or(QString()));
        insertSearch.bindText(5, frame.context.browserURL.value_or(QString()));
        insertSearch.bindText(6, QStringLiteral("screen"));
        insertSearch.step();
    });
}

// What that version's retention did to a frame older than the cutoff.
inline void markFrameDeleted(SQLiteDatabase& database, const QUuid& frameID) {
    const QString id = StoreEncoding::uuidText(frameID);
    SQLiteStatement mark = database.prepare(QStringLiteral("UPDATE frames SET deleted_at = 1 WHERE id = ?;"));
    mark.bindText(1, id);
    mark.step();
    SQLiteStatement unindex = database.prepare(QStringLiteral("DELETE FROM frame_search WHERE frame_id = ?;"));
    unindex.bindText(1, id);
    unindex.step();
}

inline void writeChunk(SQLiteDatabase& database, const PersistedAudioChunk& chunk) {
    SQLiteStatement insert = database.prepare(
        QStringLiteral("INSERT OR REPLACE INTO audio_chunks (id, frame_id, captured_at, duration_seconds, source,\n"
                       "    app_bundle_id, app_name, window_title, browser_url, transcript, deleted_at)\n"
                       "VALUES (?, NULL, ?, ?, 'microphone', ?, ?, ?, ?, ?, NULL);"));
    insert.bindText(1, StoreEncoding::uuidText(chunk.id));
    insert.bindDouble(2, StoreEncoding::storedDate(chunk.capturedAt));
    insert.bindDouble(3, chunk.duration);
    insert.bindText(4, chunk.context.appBundleIdentifier);
    insert.bindText(5, chunk.context.appName);
    insert.bindText(6, chunk.context.windowTitle);
    insert.bindText(7, chunk.context.browserURL);
    insert.bindText(8, chunk.transcript);
    insert.step();
}

// That version's frame search, statement for statement.
inline QList<QUuid> searchFrames(SQLiteDatabase& database, const QString& query, int64_t limit) {
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty())
        return {};
    SQLiteStatement select = database.prepare(
        QStringLiteral("SELECT frame_id FROM frame_search\n"
                       "JOIN frames ON frames.id = frame_search.frame_id\n"
                       "WHERE frame_search MATCH ? AND frame_search.source = 'screen' AND frames.deleted_at IS NULL\n"
                       "ORDER BY frames.captured_at DESC\nLIMIT ?;"));
    select.bindText(1, SQLiteFrameStore::buildMatchQuery(trimmed));
    select.bindInt64(2, limit);
    QList<QUuid> ids;
    while (select.step())
        if (const std::optional<QUuid> id = StoreEncoding::uuidFromText(select.columnText(0)))
            ids.append(*id);
    return ids;
}

// That version's transcript search: a LIKE scan of every chunk. Returns the chunks' ids.
inline QList<QUuid> searchAudioChunks(SQLiteDatabase& database, const QString& query, int64_t limit) {
    const QStringList terms = splitSearchTerms(query);
    if (terms.isEmpty())
        return {};
    QStringList groups;
    for (qsizetype i = 0; i < terms.size(); ++i)
        groups.append(QStringLiteral("(transcript LIKE ? ESCAPE '~' OR app_name LIKE ? ESCAPE '~' OR window_title "
                                     "LIKE ? ESCAPE '~' OR browser_url LIKE ? ESCAPE '~')"));
    SQLiteStatement select = database.prepare(
        QStringLiteral("SELECT id FROM audio_chunks\nWHERE deleted_at IS NULL AND ") +
        groups.join(QStringLiteral(" AND ")) + QStringLiteral("\nORDER BY captured_at DESC\nLIMIT ?;"));
    for (qsizetype i = 0; i < terms.size(); ++i) {
        QString escaped = terms[i];
        escaped.replace(QLatin1Char('~'), QStringLiteral("~~"));
        escaped.replace(QLatin1Char('%'), QStringLiteral("~%"));
        escaped.replace(QLatin1Char('_'), QStringLiteral("~_"));
        for (int column = 1; column <= 4; ++column)
            select.bindText(int(4 * i + column), QLatin1Char('%') + escaped + QLatin1Char('%'));
    }
    select.bindInt64(int(4 * terms.size() + 1), limit);
    QList<QUuid> ids;
    while (select.step())
        if (const std::optional<QUuid> id = StoreEncoding::uuidFromText(select.columnText(0)))
            ids.append(*id);
    return ids;
}

} // namespace pastframe::testing::version3
