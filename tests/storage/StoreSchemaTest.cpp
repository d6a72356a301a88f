#include "storage/StoreSchema.h"
#include "storage/SQLiteDatabase.h"
#include "storage/StoreEncoding.h"

#include "tests/support/TemporaryFolder.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace pastframe {
namespace {

// audio_chunks as it was before chunks had a context of their own.
const QString kVersion2AudioChunks = QStringLiteral(R"SQL(
CREATE TABLE audio_chunks (
    id TEXT PRIMARY KEY,
    frame_id TEXT REFERENCES frames(id) ON DELETE SET NULL,
    captured_at REAL NOT NULL,
    duration_seconds REAL NOT NULL,
    source TEXT NOT NULL,
    transcript TEXT NOT NULL DEFAULT '',
    deleted_at REAL
);
)SQL");

class StoreSchemaTest : public ::testing::Test {
protected:
    testing::TemporaryFolder m_folder;
    SQLiteDatabase m_database{m_folder.filePath(QStringLiteral("index.db")), QByteArray(32, '\x5a')};

    QStringList rows(const QString& sql) {
        SQLiteStatement statement = m_database.prepare(sql);
        QStringList result;
        while (statement.step()) {
            QStringList fields;
            for (int i = 0; i < statement.columnCount(); ++i)
                fields.append(statement.columnText(i).value_or(QStringLiteral("NULL")));
            result.append(fields.join(QLatin1Char('|')));
        }
        return result;
    }
    QStringList schemaDump() {
        return rows(QStringLiteral("SELECT type, name, sql FROM sqlite_master ORDER BY name;"));
    }
    QStringList columns(const QString& table) {
        QStringList names;
        for (const QString& row : rows(QStringLiteral("PRAGMA table_info(") + table + QStringLiteral(");")))
            names.append(row.section(QLatin1Char('|'), 1, 1));
        return names;
    }

    // A version-2 store: every table as now except audio_chunks, with one frame that has a
    // context, a chunk linked to it and a chunk without a frame.
    void makeVersion2Store(int64_t version = 2) {
        m_database.execute(kVersion2AudioChunks);
        m_database.execute(StoreSchema::creationSQL());
        m_database.execute(QStringLiteral(
            "INSERT INTO frames(id, captured_at, text, signature, pixel_width, pixel_height, app_bundle_id, app_name, "
            "window_title) VALUES ('AAAAAAAA-0000-0000-0000-000000000001', 100, 'text', 7, 10, 10, 'org.example.Mail', "
            "'Mail', 'Inbox');"
            "INSERT INTO audio_chunks(id, frame_id, captured_at, duration_seconds, source, transcript) VALUES "
            "('BBBBBBBB-0000-0000-0000-000000000001', 'AAAAAAAA-0000-0000-0000-000000000001', 101, 10, 'system', 'hi'),"
            "('BBBBBBBB-0000-0000-0000-000000000002', NULL, 102, 10, 'microphone', 'there');"));
        m_database.execute(QStringLiteral("INSERT INTO schema_version(version) VALUES (1), (%1);").arg(version));
    }
};

TEST_F(StoreSchemaTest, ANewDatabaseReachesTheCurrentVersionAndASecondRunChangesNothing) {
    migrateStoreSchema(m_database);
    EXPECT_EQ(rows(QStringLiteral("SELECT version FROM schema_version;")), QStringList{QStringLiteral("6")});
    for (const char* table :
         {"schema_version", "segments", "frames", "ocr_regions", "frame_search", "frame_search_terms", "purge_queue",
          "audio_chunks", "audio_search", "audio_short_search", "audio_word_search", "audio_search_words"})
        EXPECT_FALSE(columns(QString::fromLatin1(table)).isEmpty()) << table;
    EXPECT_EQ(columns(QStringLiteral("audio_chunks")),
              (QStringList{"id", "frame_id", "captured_at", "duration_seconds", "source", "app_bundle_id", "app_name",
                           "window_title", "browser_url", "transcript", "deleted_at"}));
    EXPECT_EQ(rows(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY "
                                  "name;")),
              (QStringList{"idx_audio_chunks_captured_at", "idx_audio_chunks_deleted_at", "idx_audio_chunks_frame",
                           "idx_frames_captured_at", "idx_frames_deleted_at", "idx_frames_segment",
                           "idx_ocr_regions_frame"}));

    const QStringList before = schemaDump();
    migrateStoreSchema(m_database);
    EXPECT_EQ(schemaDump(), before);
    EXPECT_EQ(rows(QStringLiteral("SELECT version FROM schema_version;")), QStringList{QStringLiteral("6")});
}

TEST_F(StoreSchemaTest, AVersion2StoreGainsChunkContextFromLinkedFrames) {
    makeVersion2Store();
    migrateStoreSchema(m_database);

    EXPECT_EQ(rows(QStringLiteral("SELECT MAX(version) FROM schema_version;")), QStringList{QStringLiteral("6")});
    EXPECT_EQ(rows(QStringLiteral("SELECT id, app_bundle_id, app_name, window_title, browser_url FROM audio_chunks "
                                  "ORDER BY id;")),
              (QStringList{"BBBBBBBB-0000-0000-0000-000000000001|org.example.Mail|Mail|Inbox|NULL",
                           "BBBBBBBB-0000-0000-0000-000000000002|NULL|NULL|NULL|NULL"}));

    const QStringList schema = schemaDump();
    const QStringList chunks = rows(QStringLiteral("SELECT * FROM audio_chunks ORDER BY id;"));
    const QStringList versions = rows(QStringLiteral("SELECT version FROM schema_version ORDER BY version;"));
    migrateStoreSchema(m_database);
    EXPECT_EQ(schemaDump(), schema);
    EXPECT_EQ(rows(QStringLiteral("SELECT * FROM audio_chunks ORDER BY id;")), chunks);
    EXPECT_EQ(rows(QStringLiteral("SELECT version FROM schema_version ORDER BY version;")), versions);
}

TEST_F(StoreSchemaTest, ANewerStoreIsLeftAsItIs) {
    makeVersion2Store(7);
    m_database.execute(QStringLiteral("DROP TABLE purge_queue;"));
    migrateStoreSchema(m_database);

    EXPECT_FALSE(columns(QStringLiteral("audio_chunks")).contains(QStringLiteral("app_name")));
    EXPECT_FALSE(columns(QStringLiteral("purge_queue")).isEmpty()) << "missing tables are still created";
    EXPECT_EQ(rows(QStringLiteral("SELECT MAX(version) FROM schema_version;")), QStringList{QStringLiteral("7")});
}

TEST_F(StoreSchemaTest, DeletingAFrameRemovesItsRegionsAndUnlinksItsChunks) {
    makeVersion2Store();
    migrateStoreSchema(m_database);
    m_database.execute(QStringLiteral("INSERT INTO ocr_regions(frame_id, text, x, y, width, height) VALUES "
                                      "('AAAAAAAA-0000-0000-0000-000000000001', 'line', 0, 0, 1, 1);"
                                      "DELETE FROM frames WHERE id = 'AAAAAAAA-0000-0000-0000-000000000001';"));
    EXPECT_EQ(rows(QStringLiteral("SELECT count(*) FROM ocr_regions;")), QStringList{QStringLiteral("0")});
    EXPECT_EQ(rows(QStringLiteral("SELECT id, frame_id FROM audio_chunks ORDER BY id;")),
              (QStringList{"BBBBBBBB-0000-0000-0000-000000000001|NULL", "BBBBBBBB-0000-0000-0000-000000000002|NULL"}));
}

TEST_F(StoreSchemaTest, FrameSearchStemsWithPorterOverUnicode61) {
    migrateStoreSchema(m_database);
    m_database.execute(QStringLiteral("INSERT INTO frame_search(rowid, text, app_name, window_title, browser_url) "
                                      "VALUES (7, 'Running the Caf\u00e9 reports', '', '', '');"));
    for (const char* match : {"\"run\"*", "\"report\"", "\"cafe\"", "\"caf\"*", "\"r\"*"}) {
        SQLiteStatement search =
            m_database.prepare(QStringLiteral("SELECT rowid FROM frame_search WHERE frame_search MATCH ?;"));
        search.bindText(1, QString::fromUtf8(match));
        EXPECT_TRUE(search.step()) << match;
    }
}

TEST_F(StoreSchemaTest, SignaturesAndIdentifiersKeepTheirStoredForm) {
    migrateStoreSchema(m_database);
    const FrameSignature topBit{0xF000'0000'0000'000Full};
    const QUuid id = QUuid::fromString(QStringLiteral("{6f1c2b4e-9a7d-4e3f-8c21-0a1b2c3d4e5f}"));
    SQLiteStatement insert = m_database.prepare(QStringLiteral(
        "INSERT INTO frames(id, captured_at, signature, pixel_width, pixel_height) VALUES (?, ?, ?, 1, 1);"));
    insert.bindText(1, StoreEncoding::uuidText(id));
    insert.bindDouble(2, StoreEncoding::storedDate(dateFromSecondsSince1970(1780000000.5)));
    insert.bindInt64(3, StoreEncoding::storedSignature(topBit));
    insert.step();

    SQLiteStatement read = m_database.prepare(QStringLiteral("SELECT id, captured_at, signature FROM frames;"));
    ASSERT_TRUE(read.step());
    EXPECT_EQ(read.columnText(0), QStringLiteral("6F1C2B4E-9A7D-4E3F-8C21-0A1B2C3D4E5F"));
    EXPECT_LT(read.columnInt64(2), 0) << "stored as the same bits, signed";
    EXPECT_EQ(StoreEncoding::signatureFromStored(read.columnInt64(2)), topBit);
    EXPECT_EQ(StoreEncoding::uuidFromText(read.columnText(0)), id);
    EXPECT_EQ(StoreEncoding::dateFromStored(read.columnDouble(1)), dateFromSecondsSince1970(1780000000.5));
    EXPECT_EQ(StoreEncoding::uuidFromText(QStringLiteral("6f1c2b4e-9a7d-4e3f-8c21-0a1b2c3d4e5f")), id);
    EXPECT_EQ(StoreEncoding::uuidFromText(QStringLiteral("not a uuid")), std::nullopt);
    EXPECT_EQ(StoreEncoding::uuidFromText(std::nullopt), std::nullopt);
}

} // namespace
} // namespace pastframe
