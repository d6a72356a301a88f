#include "storage/StoreSchema.h"

#include "engine/StoreOpening.h"
#include "engine/base/AppLogger.h"
#include "storage/AudioSearchIndex.h"
#include "storage/FrameSearchIndex.h"
#include "storage/SQLiteDatabase.h"
#include "storage/SQLiteError.h"
#include "storage/StoreMigrationError.h"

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
    text,
    app_name,
    window_title,
    browser_url,
    tokenize='porter unicode61',
    prefix='1 2 3',
    content='',
    contentless_delete=1
);
CREATE TABLE IF NOT EXISTS frame_search_rows (
    id INTEGER PRIMARY KEY,
    frame_id TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS frame_search_terms (
    term TEXT PRIMARY KEY
) WITHOUT ROWID;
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
CREATE VIRTUAL TABLE IF NOT EXISTS audio_search USING fts5(
    chunk_id UNINDEXED,
    transcript,
    app_name,
    window_title,
    browser_url,
    tokenize='trigram'
);
CREATE VIRTUAL TABLE IF NOT EXISTS audio_short_search USING fts5(
    pieces,
    tokenize='unicode61',
    content='',
    contentless_delete=1
);
CREATE VIRTUAL TABLE IF NOT EXISTS audio_word_search USING fts5(
    words,
    tokenize='unicode61 remove_diacritics 0',
    content='',
    contentless_delete=1,
    detail=none
);
CREATE TABLE IF NOT EXISTS audio_search_words (
    word TEXT PRIMARY KEY
) WITHOUT ROWID;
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

void addChunkContext(SQLiteDatabase& database) {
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
}

bool frameSearchIsCurrent(SQLiteDatabase& database) {
    SQLiteStatement definition = database.prepare(
        QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'frame_search';"));
    return definition.step() &&
           definition.columnText(0).value_or(QString()).contains(QStringLiteral("contentless_delete"));
}

// While it lives, the full-text table collects many more rows in memory before writing them out
// as a segment: far fewer segments to merge while a whole index is written in one transaction.
class LargerSearchBuffer {
public:
    LargerSearchBuffer(SQLiteDatabase& database, QString table) : m_database(database), m_table(std::move(table)) {
        set(kLargeBytes);
    }
    ~LargerSearchBuffer() {
        try {
            set(kDefaultBytes);
        } catch (const std::exception&) {
            // Only the memory a later large transaction uses is more.
        }
    }
    LargerSearchBuffer(const LargerSearchBuffer&) = delete;
    LargerSearchBuffer& operator=(const LargerSearchBuffer&) = delete;

private:
    static constexpr int64_t kLargeBytes = 128ll << 20;
    static constexpr int64_t kDefaultBytes = 1ll << 20; // the engine's own default

    void set(int64_t bytes) {
        m_database.execute(QStringLiteral("INSERT INTO %1(%1, rank) VALUES ('hashsize', %2);").arg(m_table).arg(bytes));
    }

    SQLiteDatabase& m_database;
    QString m_table;
};

// Counts the rows a long step works through and tells the control every so often.
class MigrationProgress {
public:
    MigrationProgress(const StoreMigrationControl& control, int64_t total) : m_control(control), m_total(total) {}
    void rowDone() {
        if (++m_done % kRowsBetweenReports != 0)
            return;
        if (m_control.isCancelled && m_control.isCancelled())
            throw StoreOpening::Cancelled();
        if (m_control.progress && m_total > 0)
            m_control.progress(std::min(1.0, double(m_done) / double(m_total)));
    }

private:
    static constexpr int64_t kRowsBetweenReports = 1000;
    const StoreMigrationControl& m_control;
    int64_t m_total;
    int64_t m_done = 0;
};

int64_t countOf(SQLiteDatabase& database, const QString& sql) {
    SQLiteStatement count = database.prepare(sql);
    return count.step() ? count.columnInt64(0) : 0;
}

// Up to version 3 the frame index kept a copy of every frame's text, was numbered in insertion
// order and had no prefix index, and transcripts had no index at all. Rows that no search could return (frames marked
// deleted, frames gone, rows not written for a screen frame) are not carried over.
void rebuildSearchIndexes(SQLiteDatabase& database, const StoreMigrationControl& control) {
    // Rewriting a large index goes much faster when its pages stay in memory meanwhile.
    struct LargerPageCache {
        SQLiteDatabase& database;
        int64_t previous;
        explicit LargerPageCache(SQLiteDatabase& database) : database(database) {
            SQLiteStatement size = database.prepare(QStringLiteral("PRAGMA cache_size;"));
            previous = size.step() ? size.columnInt64(0) : -2000;
            database.execute(QStringLiteral("PRAGMA cache_size = -262144;"));
        }
        ~LargerPageCache() {
            try {
                database.execute(QStringLiteral("PRAGMA cache_size = %1;").arg(previous));
            } catch (const std::exception&) {
                // Only speed is lost.
            }
        }
    } largerCache(database);

    const bool rebuildsFrameIndex = !frameSearchIsCurrent(database);
    MigrationProgress progress(
        control, (rebuildsFrameIndex ? countOf(database, QStringLiteral("SELECT COUNT(*) FROM frames;")) : 0) +
                     countOf(database, QStringLiteral("SELECT COUNT(*) FROM audio_chunks;")));
    if (rebuildsFrameIndex) {
        database.execute(QStringLiteral(
            "ALTER TABLE frame_search RENAME TO frame_search_previous;\n"
            "CREATE TEMP TABLE frame_search_order (captured_at REAL NOT NULL, previous INTEGER NOT NULL,\n"
            "    PRIMARY KEY (captured_at, previous)) WITHOUT ROWID;\n"
            "INSERT INTO frame_search_order SELECT frames.captured_at, frame_search_previous.rowid\n"
            "    FROM frame_search_previous JOIN frames ON frames.id = frame_search_previous.frame_id\n"
            "    WHERE frame_search_previous.source = 'screen' AND frames.deleted_at IS NULL;"));
        database.execute(StoreSchema::creationSQL());
        LargerSearchBuffer frameBuffer(database, QStringLiteral("frame_search"));
        {
            // In capture order, so that the full-text index is written in one sweep.
            SQLiteStatement rows = database.prepare(QStringLiteral(
                "SELECT p.frame_id, o.captured_at, p.text, p.app_name, p.window_title, p.browser_url\n"
                "FROM temp.frame_search_order AS o JOIN frame_search_previous AS p ON p.rowid = o.previous\n"
                "ORDER BY o.captured_at, o.previous;"));
            FrameSearchIndex index(database, FrameSearchIndex::TermListing::byFillingAfter);
            while (rows.step()) {
                index.add({rows.columnText(0).value_or(QString()), rows.columnDouble(1),
                           rows.columnText(2).value_or(QString()), rows.columnText(3).value_or(QString()),
                           rows.columnText(4).value_or(QString()), rows.columnText(5).value_or(QString())});
                progress.rowDone();
            }
        }
        database.execute(QStringLiteral("DROP TABLE frame_search_previous;\nDROP TABLE temp.frame_search_order;"));
    }
    FrameSearchIndex::fillTermsFromIndex(database);

    LargerSearchBuffer audioBuffer(database, QStringLiteral("audio_search"));
    LargerSearchBuffer piecesBuffer(database, QStringLiteral("audio_short_search"));
    LargerSearchBuffer wordBuffer(database, QStringLiteral("audio_word_search"));
    AudioSearchIndex audio(database);
    audio.clear();
    SQLiteStatement chunks = database.prepare(
        QStringLiteral("SELECT id, captured_at, transcript, app_name, window_title, browser_url FROM audio_chunks\n"
                       "ORDER BY captured_at;"));
    while (chunks.step()) {
        audio.add({chunks.columnText(0).value_or(QString()), chunks.columnDouble(1),
                   chunks.columnText(2).value_or(QString()), chunks.columnText(3), chunks.columnText(4),
                   chunks.columnText(5)});
        progress.rowDone();
    }
}

} // namespace

void migrateStoreSchema(SQLiteDatabase& database, const StoreMigrationControl& control) {
    try {
        // All or nothing: a failure anywhere leaves the database exactly as it was, and the next
        // opening starts again from there.
        database.inImmediateTransaction([&] {
            database.execute(StoreSchema::creationSQL());
            const int64_t version = storedSchemaVersion(database);
            if (version >= StoreSchema::kCurrentVersion)
                return;
            if (version > 0) { // a new database has no rows to carry over
                qCInfo(AppLogger::storage(), "Bringing the local history's layout from version %lld up to date",
                       qint64(version));
                if (control.progress)
                    control.progress(std::nullopt);
            }
            if (version <= 2)
                addChunkContext(database);
            if (version <= 3) {
                rebuildSearchIndexes(database, control);
            } else {
                if (version == 4)
                    FrameSearchIndex::fillTermsFromIndex(database); // version 5 lists the index's terms
                // Version 6 indexes the transcripts' words.
                LargerSearchBuffer wordBuffer(database, QStringLiteral("audio_word_search"));
                AudioSearchIndex::fillWordIndex(database);
            }
            SQLiteStatement record =
                database.prepare(QStringLiteral("INSERT OR REPLACE INTO schema_version(version) VALUES (?);"));
            record.bindInt64(1, StoreSchema::kCurrentVersion);
            record.step();
        });
    } catch (const SQLiteError& error) {
        // An interrupted statement of a cancelled opening is no failure of the layout.
        if (control.isCancelled && control.isCancelled())
            throw StoreOpening::Cancelled();
        const StoreMigrationError failure(error.description(), error.storeFailureCause());
        // A failure that passes (a full disk) is met again at every try, half a minute apart: whoever
        // tries again says it, once a minute at most.
        if (isPassingStoreFailure(failure.storeFailureCause()))
            qCDebug(AppLogger::storage(), "%s", qPrintable(failure.description()));
        else
            qCCritical(AppLogger::storage(), "%s", qPrintable(failure.description()));
        throw failure;
    }
}

} // namespace pastframe
