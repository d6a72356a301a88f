// Which index a transcript search reads, and that every way gives exactly the LIKE scan's answer,
// on texts where words, case folding and LIKE part ways; and the word index of a store that was
// written before it existed.
#include "storage/AudioSearchIndex.h"
#include "storage/SQLiteDatabase.h"
#include "storage/SQLiteFrameStore.h"
#include "storage/SearchTerms.h"
#include "storage/StoreMigrationError.h"
#include "tests/storage/FixedKeyStoreFolder.h"
#include "tests/storage/FrameStoreContract.h"
#include "tests/storage/Version3Store.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace pastframe::testing {
namespace {

using Index = AudioSearchIndex::Plan::Index;

class AudioSearchIndexTest : public ::testing::Test, protected FrameStoreRecords, protected FixedKeyStoreFolder {
protected:
    int64_t count(const QString& sql) {
        auto database = connect();
        SQLiteStatement statement = database->prepare(sql);
        return statement.step() ? statement.columnInt64(0) : -1;
    }

    static QList<QUuid> found(SQLiteFrameStore& store, const QString& query, int64_t limit) {
        QList<QUuid> ids;
        for (const PersistedAudioChunk& chunk : store.searchAudioChunks(query, limit))
            ids.append(chunk.id);
        return ids;
    }

    struct Case {
        const char* query;
        Index index; // where the candidates come from
    };

    // The store's answers are the LIKE scan's, and each query reads the index the case names.
    void expectCases(SQLiteFrameStore& store, std::initializer_list<Case> cases) {
        int nonEmpty = 0;
        for (const Case& c : cases) {
            const QString query = QString::fromUtf8(c.query);
            SCOPED_TRACE(::testing::Message() << "query '" << c.query << "'");
            auto database = connect();
            EXPECT_EQ(AudioSearchIndex(*database).plan(splitSearchTerms(query)).index, c.index);
            for (const int64_t limit : {240, 2}) {
                const QList<QUuid> expected = version3::searchAudioChunks(*database, query, limit);
                EXPECT_EQ(found(store, query, limit), expected) << "limit " << limit;
                nonEmpty += !expected.isEmpty();
            }
        }
        EXPECT_GT(nonEmpty, int(cases.size())) << "the cases must mostly find something";
    }
};

TEST_F(AudioSearchIndexTest, EveryIndexAnswersAsTheScanWhereWordsAndLikeDisagree) {
    auto store = openStore();
    CaptureContext flights;
    flights.appName = QStringLiteral("Browser");
    flights.windowTitle = QStringLiteral("Flights");
    flights.browserURL = QStringLiteral("https://example.org/orders/2024");
    const char* const transcripts[] = {
        "Invoice INVOICES invoiced",
        "the \u212Aelvin scale",            // a Kelvin sign: folded to "k" in the index, not by LIKE
        "kelvin in plain letters",          //
        "na\u00efve caf\u00e9 au lait",     // precomposed
        "cafe\u0301 with a combining mark", // decomposed
        "e-mail sent off_line",             //
        "\u0130stanbul trip",               // a capital I with a dot, which LIKE never folds
        "INV-2024-07 reference",            //
        "invoice number two",
    };
    for (qsizetype i = 0; i < qsizetype(std::size(transcripts)); ++i)
        store->persistAudioChunk(
            chunk(10.0 * (i + 1), QString::fromUtf8(transcripts[i]), i == 6 ? flights : CaptureContext{}));
    for (int i = 0; i < 70; ++i) // more words holding "zzterm" than are read one by one
        store->persistAudioChunk(chunk(i % 9 == 0 ? -100.0 - i : 200.0 + i, QStringLiteral("zzterm%1 filler").arg(i)));
    store->persistAudioChunk(chunk(-5000, QStringLiteral("a removedword in an old chunk")));
    ASSERT_EQ(store->deleteAudioChunks(at(-4000)), 1);

    // "naïve" holds no "ive", for LIKE as for the words; "removedword" was forgotten with the only
    // chunk that held it.
    expectCases(*store, {{"invoice", Index::words},    {"VOICE", Index::words},        {"kelvin", Index::words},
                         {"ELVIN", Index::words},      {"ive", Index::none},           {"lait", Index::words},
                         {"cafe", Index::words},       {"caf\u00e9", Index::trigrams}, {"mail", Index::words},
                         {"off", Index::words},        {"offline", Index::none},       {"stanbul", Index::words},
                         {"istanbul", Index::none},    {"2024", Index::words},         {"inv 2024", Index::words},
                         {"invoice in", Index::words}, {"flights", Index::words},      {"orders", Index::words},
                         {"zzterm", Index::trigrams},  {"zzterm7", Index::words},      {"zzterm filler", Index::words},
                         {"removedword", Index::none}, {"in", Index::pieces},          {"\u00e9", Index::pieces},
                         {"qqqq", Index::none},        {"qqqq in", Index::none}});
}

TEST_F(AudioSearchIndexTest, AStoreOfVersion5GetsItsWordsIndexedOnce) {
    CaptureContext page;
    page.appName = QStringLiteral("Browser");
    // A word longer than the index keeps, with the term in the part it cuts off.
    page.browserURL =
        QStringLiteral("https://example.org/") + QString(40'000, QLatin1Char('x')) + QStringLiteral("needle");
    {
        auto store = openStore();
        store->persistAudioChunk(chunk(10, QStringLiteral("the quarterly invoice"), page));
        store->persistAudioChunk(chunk(20, QStringLiteral("Invoices for the quarter")));
        store->persistAudioChunk(chunk(5, QStringLiteral("an earlier invoice")));
    }
    // What version 5 wrote: everything but the word index.
    connect()->execute(QStringLiteral("DROP TABLE audio_word_search;\nDROP TABLE audio_search_words;\n"
                                      "DELETE FROM schema_version;\nINSERT INTO schema_version(version) VALUES (5);"));

    auto store = openStore();
    EXPECT_EQ(count(QStringLiteral("SELECT MAX(version) FROM schema_version;")), 6);
    expectCases(*store, {{"invoice", Index::words},
                         {"quarter", Index::words},
                         {"needle", Index::words},
                         {"xxxneedle", Index::words},
                         {"org", Index::words},
                         {"invoicing", Index::words}}); // the long word may hold any term
    const int64_t words = count(QStringLiteral("SELECT count(*) FROM audio_search_words;"));
    store.reset();
    store = openStore();
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM audio_search_words;")), words) << "done once";
}

TEST_F(AudioSearchIndexTest, AFailedMigrationFromVersion5LeavesTheStoreAsItWas) {
    const PersistedAudioChunk talk = chunk(10, QStringLiteral("the quarterly invoice"));
    openStore()->persistAudioChunk(talk);
    connect()->execute(QStringLiteral("DROP TABLE audio_word_search;\nDROP TABLE audio_search_words;\n"
                                      "DELETE FROM schema_version;\nINSERT INTO schema_version(version) VALUES (5);\n"
                                      "CREATE TRIGGER refuse BEFORE INSERT ON schema_version\n"
                                      "BEGIN SELECT RAISE(ABORT, 'refused for the test'); END;"));
    EXPECT_THROW(openStore(), StoreMigrationError);
    EXPECT_EQ(count(QStringLiteral("SELECT MAX(version) FROM schema_version;")), 5);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name LIKE 'audio_word%' OR name LIKE "
                                   "'audio_search_words%';")),
              0);

    connect()->execute(QStringLiteral("DROP TRIGGER refuse;"));
    auto store = openStore();
    EXPECT_EQ(found(*store, QStringLiteral("quarterly"), 10), QList<QUuid>{talk.id});
}

TEST_F(AudioSearchIndexTest, ClearingTheHistoryForgetsTheWords) {
    auto store = openStore();
    store->persistAudioChunk(chunk(10, QStringLiteral("a confidential word")));
    store->deleteAllData();
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM audio_search_words;")), 0);
    EXPECT_TRUE(found(*store, QStringLiteral("confidential"), 10).isEmpty());
    const PersistedAudioChunk later = chunk(20, QStringLiteral("confidential again"));
    store->persistAudioChunk(later);
    EXPECT_EQ(found(*store, QStringLiteral("confidential"), 10), QList<QUuid>{later.id});
}

} // namespace
} // namespace pastframe::testing
