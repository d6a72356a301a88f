#include "storage/StoreSchema.h"

#include "storage/SQLiteDatabase.h"

#include <array>

namespace pastframe {

const QString& StoreSchema::creationSQL() {
    static const QString kSQL = QStringLiteral(R"SQL(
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
    return kSQL;
}

namespace {

int64_t storedSchemaVersion(SQLiteDatabase& database) {
    SQLiteStatement statement =
        database.prepare(QStringLiteral("SELECT COALESCE(MAX(version), 0) FROM schema_version;"));
    return statement.step() ? statement.columnInt64(0) : 0;
}

bool audioChunksHaveColumn(SQLiteDatabase& database, const QString& column) {
    SQLiteStatement statement = database.prepare(QStringLiteral("PRAGMA table_info(audio_chunks);"));
    while (statement.step()) {
        if (statement.columnText(1) == column)
            return true;
    }
    return false;
}

} // namespace

void migrateStoreSchema(SQLiteDatabase& database) {
    database.execute(StoreSchema::creationSQL());
    if (storedSchemaVersion(database) > 2)
        return;

    // Version 3 gave audio chunks their own capture context; older databases lack the columns.
    static const std::array<std::pair<QString, QString>, 4> kContextColumns{{
        {QStringLiteral("app_bundle_id"), QStringLiteral("ALTER TABLE audio_chunks ADD COLUMN app_bundle_id TEXT;")},
        {QStringLiteral("app_name"), QStringLiteral("ALTER TABLE audio_chunks ADD COLUMN app_name TEXT;")},
        {QStringLiteral("window_title"), QStringLiteral("ALTER TABLE audio_chunks ADD COLUMN window_title TEXT;")},
        {QStringLiteral("browser_url"), QStringLiteral("ALTER TABLE audio_chunks ADD COLUMN browser_url TEXT;")},
    }};
    for (const auto& [column, alter] : kContextColumns) {
        if (!audioChunksHaveColumn(database, column))
            database.execute(alter);
    }

    database.execute(QStringLiteral(
        "UPDATE audio_chunks\n"
        "SET\n"
        "    app_bundle_id = COALESCE(app_bundle_id, (SELECT app_bundle_id FROM frames WHERE frames.id = "
        "audio_chunks.frame_id)),\n"
        "    app_name = COALESCE(app_name, (SELECT app_name FROM frames WHERE frames.id = audio_chunks.frame_id)),\n"
        "    window_title = COALESCE(window_title, (SELECT window_title FROM frames WHERE frames.id = "
        "audio_chunks.frame_id)),\n"
        "    browser_url = COALESCE(browser_url, (SELECT browser_url FROM frames WHERE frames.id = "
        "audio_chunks.frame_id))\n"
        "WHERE frame_id IS NOT NULL;"));

    SQLiteStatement record =
        database.prepare(QStringLiteral("INSERT OR REPLACE INTO schema_version(version) VALUES (?);"));
    record.bindInt64(1, StoreSchema::kCurrentVersion);
    record.step();
}

} // namespace pastframe
