// The indexed searches against the version-3 statements they replace: over the same history,
// for a table of ordinary and hostile queries and several limits, both must give the same ids
// in the same order.
#include "storage/SQLiteDatabase.h"
#include "storage/SQLiteFrameStore.h"
#include "tests/storage/FixedKeyStoreFolder.h"
#include "tests/storage/FrameStoreContract.h"
#include "tests/storage/Version3Store.h"
#include "tests/support/TemporaryFolder.h"

#include <QFile>
#include <gtest/gtest.h>
#include <random>

namespace pastframe::testing {
namespace {

// Words chosen to meet the edge of every rule: case, accents and other scripts, stems, query
// syntax of FTS5 and of LIKE, prefixes of one another, one- and two-character pieces; and where
// the transcripts' words and LIKE part ways: a Kelvin sign and a dotted capital I (folded by the
// index only), a combining mark, letters run into digits.
const char* const kWords[] = {"invoice",
                              "Invoice",
                              "INVOICES",
                              "inventory",
                              "near",
                              "NEAR",
                              "or",
                              "OR",
                              "not",
                              "AND",
                              "e-mail",
                              "email",
                              "mail",
                              "café",
                              "Cafe",
                              "CAFÉ",
                              "running",
                              "runs",
                              "ran",
                              "2024",
                              "20",
                              "x",
                              "y",
                              "zebra",
                              "the",
                              "then",
                              "there",
                              "quote\"d",
                              "star*",
                              "caret^",
                              "paren(thesis)",
                              "col:umn",
                              "text:invoice",
                              "50%",
                              "off_line",
                              "tilde~",
                              "über",
                              "Straße",
                              "STRASSE",
                              "日本語",
                              "東京",
                              "😀",
                              "naïve",
                              "naive",
                              "Éclair",
                              "éclair",
                              "a",
                              "I",
                              "\u212Aelvin",
                              "kelvin",
                              "\u0130stanbul",
                              "cafe\u0301",
                              "INV2024x"};

QString someWords(std::mt19937& random, int least, int most) {
    QStringList words;
    const int count = least + int(random() % uint32_t(most - least + 1));
    for (int i = 0; i < count; ++i)
        words.append(QString::fromUtf8(kWords[random() % std::size(kWords)]));
    return words.join(random() % 3 ? QLatin1Char(' ') : QLatin1Char('\n'));
}

CaptureContext someContext(std::mt19937& random) {
    CaptureContext context;
    switch (random() % 4) {
    case 0:
        break; // nothing known
    case 1:
        context.appName = QStringLiteral("Mail");
        context.windowTitle = someWords(random, 1, 3);
        break;
    case 2:
        context.appBundleIdentifier = QStringLiteral("org.mozilla.firefox");
        context.appName = QStringLiteral("Firefox");
        context.windowTitle = someWords(random, 1, 2);
        context.browserURL = QStringLiteral("https://example.org/") + someWords(random, 1, 1);
        break;
    default:
        context.appName = QStringLiteral("Code");
        context.windowTitle = QString();
        break;
    }
    return context;
}

const char* const kQueries[] = {"inv",
                                "invoice",
                                "INVOICE",
                                "i",
                                "in",
                                "ca",
                                "caf",
                                "cafe",
                                "CAFÉ",
                                "é",
                                "É",
                                "éclair",
                                "e-mail",
                                "mail",
                                "\"",
                                "\"quote",
                                "quote\"d",
                                "*",
                                "star*",
                                "NEAR",
                                "NEAR(a b)",
                                "near/2",
                                "a OR b",
                                "invoice OR zebra",
                                "-",
                                "-invoice",
                                "invoice -zebra",
                                "^",
                                "^invoice",
                                "(",
                                "(paren)",
                                "paren(",
                                "text:invoice",
                                "{text app_name}: mail",
                                "col:umn",
                                "%",
                                "_",
                                "50%",
                                "off_line",
                                "%_%",
                                "~",
                                "tilde~",
                                "x",
                                "xy",
                                "20",
                                "2024",
                                "ü",
                                "über",
                                "ß",
                                "straße",
                                "STRASSE",
                                "日本",
                                "日",
                                "東京",
                                "😀",
                                "naïve",
                                "the",
                                "th",
                                "t",
                                "zebra the",
                                "qqq",
                                "",
                                "   ",
                                "AND",
                                "NOT not",
                                "Firefox",
                                "example",
                                "org",
                                "https",
                                "ma",
                                "M",
                                "runn",
                                "run",
                                "a",
                                "I y",
                                "kelvin",
                                "ELVIN",
                                "stanbul",
                                "istanbul",
                                "voice",
                                "nvoic 2024x",
                                "cafe"};
const int64_t kLimits[] = {240, 3, 1, 0};

class SearchEquivalenceTest : public ::testing::Test, protected FrameStoreRecords, protected FixedKeyStoreFolder {
protected:
    std::mt19937 m_random{24};

    struct Answers {
        QList<QList<QUuid>> frames;
        QList<QList<QUuid>> chunks;
    };

    static Answers version3Answers(SQLiteDatabase& database) {
        Answers answers;
        for (const char* query : kQueries)
            for (const int64_t limit : kLimits) {
                answers.frames.append(version3::searchFrames(database, QString::fromUtf8(query), limit));
                answers.chunks.append(version3::searchAudioChunks(database, QString::fromUtf8(query), limit));
            }
        return answers;
    }

    static void expectSameAnswers(SQLiteFrameStore& store, const Answers& expected) {
        qsizetype index = 0;
        int nonEmpty = 0;
        for (const char* query : kQueries)
            for (const int64_t limit : kLimits) {
                SCOPED_TRACE(::testing::Message() << "query '" << query << "', limit " << limit);
                EXPECT_EQ(store.searchFrames(QString::fromUtf8(query), limit), expected.frames[index]);
                QList<QUuid> chunks;
                for (const PersistedAudioChunk& chunk : store.searchAudioChunks(QString::fromUtf8(query), limit))
                    chunks.append(chunk.id);
                EXPECT_EQ(chunks, expected.chunks[index]);
                nonEmpty += !expected.frames[index].isEmpty() + !expected.chunks[index].isEmpty();
                ++index;
            }
        // The table must mostly find something, or it would show little.
        EXPECT_GT(nonEmpty, int(std::size(kQueries) * std::size(kLimits)) / 2);
    }
};

TEST_F(SearchEquivalenceTest, IndexedSearchesAnswerAsTheVersion3ScanDid) {
    // A history written by the version-3 code: some frames captured while the clock stood
    // earlier, one frame written twice, a few marked deleted by retention.
    QList<QUuid> frameIDs;
    {
        version3::makeStore(m_root, m_keys->loadOrCreateDatabaseKey());
        auto database = connect();
        for (int i = 0; i < 70; ++i) {
            const double seconds = (i >= 30 && i < 36) ? -500.0 - i : i * 10.0;
            const MemoryFrame made = frame(seconds, someWords(m_random, 2, 14), someContext(m_random));
            version3::writeFrame(*database, made);
            frameIDs.append(made.id);
        }
        MemoryFrame again = frame(80, someWords(m_random, 2, 6));
        again.id = frameIDs[8];
        version3::writeFrame(*database, again);
        for (const int deleted : {5, 17, 33})
            version3::markFrameDeleted(*database, frameIDs[deleted]);
        for (int i = 0; i < 60; ++i)
            version3::writeChunk(*database, chunk((i >= 20 && i < 24) ? -300.0 - i : i * 11.0 + 1,
                                                  someWords(m_random, 1, 10), someContext(m_random)));
    }
    const Answers before = [&] {
        auto database = connect();
        return version3Answers(*database);
    }();
    // A copy that stays at version 3 and gets the same writes as the current store below.
    const QString reference = m_folder.filePath(QStringLiteral("Version3"));
    ASSERT_TRUE(QFile::copy(m_root + QStringLiteral("/index.db"), reference));
    SQLiteDatabase version3Database(reference, m_keys->loadOrCreateDatabaseKey());

    auto store = openStore();
    {
        SCOPED_TRACE("right after the version-3 store was brought up to date");
        expectSameAnswers(*store, before);
    }

    // The current code's own writes, and the same through the version-3 statements: frames and
    // chunks out of order, a frame and a chunk written again with another time and text,
    // retention of frames and chunks.
    const auto persistFrame = [&](const MemoryFrame& made) {
        store->persistFrame(made);
        version3::writeFrame(version3Database, made);
    };
    const auto persistChunk = [&](const PersistedAudioChunk& made) {
        store->persistAudioChunk(made);
        version3::writeChunk(version3Database, made);
    };
    for (int i = 0; i < 30; ++i)
        persistFrame(
            frame(i % 7 == 0 ? -2000.0 - i : 1000.0 + i * 3, someWords(m_random, 1, 10), someContext(m_random)));
    MemoryFrame moved = frame(1500, someWords(m_random, 2, 6), someContext(m_random));
    moved.id = frameIDs[40];
    persistFrame(moved);
    QList<PersistedAudioChunk> chunks;
    for (int i = 0; i < 20; ++i) {
        chunks.append(chunk(i % 5 == 0 ? -1000.0 - i : 2000.0 + i, someWords(m_random, 1, 10), someContext(m_random)));
        persistChunk(chunks.last());
    }
    PersistedAudioChunk replaced = chunk(2500, someWords(m_random, 2, 6));
    replaced.id = chunks[3].id;
    persistChunk(replaced);

    const Date frameCutoff = at(-1990);
    {
        SQLiteStatement old = version3Database.prepare(
            QStringLiteral("SELECT id FROM frames WHERE captured_at < ? AND deleted_at IS NULL;"));
        old.bindDouble(1, StoreEncoding::storedDate(frameCutoff));
        QList<QUuid> marked;
        while (old.step())
            marked.append(*StoreEncoding::uuidFromText(old.columnText(0)));
        for (const QUuid& id : marked)
            version3::markFrameDeleted(version3Database, id);
        EXPECT_EQ(store->markFramesDeleted(frameCutoff), marked.size());
        EXPECT_FALSE(marked.isEmpty());
    }
    const Date chunkCutoff = at(-995);
    version3Database.execute(QStringLiteral("DELETE FROM audio_chunks WHERE captured_at < %1;")
                                 .arg(StoreEncoding::storedDate(chunkCutoff), 0, 'f', 3));
    EXPECT_EQ(store->deleteAudioChunks(chunkCutoff), version3Database.changes());
    EXPECT_GT(version3Database.changes(), 0);

    const Answers after = version3Answers(version3Database);
    SCOPED_TRACE("after the current code wrote, replaced and deleted rows");
    expectSameAnswers(*store, after);
}

} // namespace
} // namespace pastframe::testing
