// Retention takes the terms and words that only removed frames and chunks held off the lists the
// searches spell queries from, and keeps every one that a stored row still holds: a term pruned
// too eagerly would make a search miss rows.
#include "storage/FrameSearchIndex.h"
#include "storage/SQLiteDatabase.h"
#include "storage/SQLiteFrameStore.h"
#include "tests/storage/FixedKeyStoreFolder.h"
#include "tests/storage/FrameStoreContract.h"
#include "tests/storage/Version3Store.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <tuple>

namespace pastframe::testing {
namespace {

class SearchTermPruningTest : public ::testing::Test, protected FrameStoreRecords, protected FixedKeyStoreFolder {
protected:
    std::unique_ptr<SQLiteFrameStore> m_store = openStore();

    bool listed(const char* table, const char* column, const char* value) {
        auto database = connect();
        SQLiteStatement select = database->prepare(QStringLiteral("SELECT 1 FROM %1 WHERE %2 = ?;").arg(table, column));
        select.bindText(1, QString::fromUtf8(value));
        return select.step();
    }
};

TEST_F(SearchTermPruningTest, RetentionForgetsOnlyTheFrameTermsNoStoredFrameHolds) {
    const MemoryFrame alpha = frame(100, QStringLiteral("alpha report"));
    const MemoryFrame alphabet = frame(200, QStringLiteral("alphabet soup"));
    for (const MemoryFrame& made : {alpha, alphabet, frame(-100, QStringLiteral("alpha zzqx gamma2024 disagreed")),
                                    frame(-90, QStringLiteral("zzqy"))})
        m_store->persistFrame(made);
    ASSERT_EQ(m_store->markFramesDeleted(at(0)), 2);

    struct Case {
        const char* term;
        bool listed;
    };
    // "disagre" is how the index holds "disagreed"; a query would stem it again, so it cannot be
    // checked and stays.
    for (const Case& c : {Case{"alpha", true}, Case{"alphabet", true}, Case{"report", true}, Case{"zzqx", false},
                          Case{"zzqy", false}, Case{"gamma2024", false}, Case{"disagre", true}})
        EXPECT_EQ(listed("frame_search_terms", "term", c.term), c.listed) << c.term;

    for (const char* query : {"alph", "alpha", "zzq", "gamma", "disagre"}) {
        SCOPED_TRACE(query);
        auto database = connect();
        EXPECT_EQ(m_store->searchFrames(QString::fromUtf8(query), 240),
                  FrameSearchIndex(*database).search(SQLiteFrameStore::buildMatchQuery(QString::fromUtf8(query)), 240));
    }
    EXPECT_EQ(m_store->searchFrames(QStringLiteral("alph"), 240), (QList<QUuid>{alphabet.id, alpha.id}));
}

TEST_F(SearchTermPruningTest, RemovalInBatchesLeavesTheWordsListedUntilAPurgeLooksAtThem) {
    CaptureContext mail;
    mail.appName = QStringLiteral("Mail");
    const MemoryFrame alpha = frame(100, QStringLiteral("alpha report"));
    for (const MemoryFrame& made :
         {alpha, frame(-100, QStringLiteral("alpha zzqx")), frame(-90, QStringLiteral("zzqy"))})
        m_store->persistFrame(made);
    for (const PersistedAudioChunk& made :
         {chunk(100, QStringLiteral("alpha report"), mail), chunk(-100, QStringLiteral("alpha zzqw"), mail)})
        m_store->persistAudioChunk(made);
    ASSERT_EQ(m_store->markFramesDeletedInBatch(at(0), 1), 1);
    ASSERT_EQ(m_store->markFramesDeletedInBatch(at(0), 1), 1);
    ASSERT_EQ(m_store->deleteAudioChunksInBatch(at(0), 5), 1);
    // Listed a while longer: the searches still answer right, they only spell out one term more.
    EXPECT_TRUE(listed("frame_search_terms", "term", "zzqx"));
    EXPECT_TRUE(listed("audio_search_words", "word", "zzqw"));
    EXPECT_TRUE(m_store->searchFrames(QStringLiteral("zzq"), 240).isEmpty());
    EXPECT_TRUE(m_store->searchAudioChunks(QStringLiteral("zzq"), 240).isEmpty());

    while (m_store->purgeDeletedFrames() > 0) {
    }
    for (const auto& [table, column, value, stays] : {std::tuple{"frame_search_terms", "term", "zzqx", false},
                                                      std::tuple{"frame_search_terms", "term", "zzqy", false},
                                                      std::tuple{"frame_search_terms", "term", "alpha", true},
                                                      std::tuple{"audio_search_words", "word", "zzqw", false},
                                                      std::tuple{"audio_search_words", "word", "alpha", true}})
        EXPECT_EQ(listed(table, column, value), stays) << value;
    EXPECT_EQ(m_store->searchFrames(QStringLiteral("alph"), 240), (QList<QUuid>{alpha.id}));
}

TEST_F(SearchTermPruningTest, RetentionForgetsOnlyTheWordsNoStoredChunkHolds) {
    CaptureContext mail;
    mail.appName = QStringLiteral("Mail");
    mail.windowTitle = QStringLiteral("Inbox zzwindow");
    for (const PersistedAudioChunk& made :
         {chunk(100, QStringLiteral("alpha report"), mail), chunk(200, QStringLiteral("alphabet soup")),
          chunk(-100, QStringLiteral("alpha zzqx gamma2024"), mail), chunk(-90, QStringLiteral("zzqy"), mail)})
        m_store->persistAudioChunk(made);
    ASSERT_EQ(m_store->deleteAudioChunks(at(0)), 2);

    struct Case {
        const char* word;
        bool listed;
    };
    for (const Case& c : {Case{"alpha", true}, Case{"alphabet", true}, Case{"zzwindow", true}, Case{"mail", true},
                          Case{"zzqx", false}, Case{"zzqy", false}, Case{"gamma2024", false}})
        EXPECT_EQ(listed("audio_search_words", "word", c.word), c.listed) << c.word;

    for (const char* query : {"alph", "alpha", "zzq", "gamma", "zzwindow", "mail"}) {
        SCOPED_TRACE(query);
        QList<QUuid> found;
        for (const PersistedAudioChunk& chunk : m_store->searchAudioChunks(QString::fromUtf8(query), 240))
            found.append(chunk.id);
        auto database = connect();
        EXPECT_EQ(found, version3::searchAudioChunks(*database, QString::fromUtf8(query), 240));
    }
}

} // namespace
} // namespace pastframe::testing
