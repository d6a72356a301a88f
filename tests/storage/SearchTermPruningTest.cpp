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

#include <QMap>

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
    // "disagre" is how the index holds "disagreed"; a query would stem it again ("disagr"), so
    // only the index's own list of terms can tell that nothing holds it any more.
    for (const Case& c : {Case{"alpha", true}, Case{"alphabet", true}, Case{"report", true}, Case{"zzqx", false},
                          Case{"zzqy", false}, Case{"gamma2024", false}, Case{"disagre", false}})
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

// Everything the store holds as text, apart from the full-text engine's own segment pages:
// every ordinary table's text, the two term lists and the vocabulary of each full-text index.
class StoreWords {
public:
    explicit StoreWords(SQLiteDatabase& database) {
        QStringList tables;
        {
            SQLiteStatement list = database.prepare(
                QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND sql NOT LIKE 'CREATE VIRTUAL%' "
                               "AND name NOT LIKE '%\\_data' ESCAPE '\\' AND name NOT LIKE '%\\_idx' ESCAPE '\\';"));
            while (list.step())
                tables.append(list.columnText(0).value_or(QString()));
        }
        for (const QString& table : tables) {
            SQLiteStatement rows = database.prepare(QStringLiteral("SELECT * FROM \"%1\";").arg(table));
            while (rows.step())
                for (int column = 0; column < rows.columnCount(); ++column)
                    if (std::optional<QString> text = rows.columnText(column))
                        m_text[table].append(*text);
        }
        for (const char* index : {"frame_search", "audio_search", "audio_short_search", "audio_word_search"}) {
            const QString name = QString::fromUtf8(index);
            database.execute(
                QStringLiteral("CREATE VIRTUAL TABLE temp.%1_test_vocabulary USING fts5vocab(main, %1, row);")
                    .arg(name));
            SQLiteStatement terms =
                database.prepare(QStringLiteral("SELECT term FROM temp.%1_test_vocabulary ORDER BY term;").arg(name));
            while (terms.step())
                m_vocabulary[name].append(terms.columnText(0).value_or(QString()));
        }
    }

    // Tables whose text holds `word`, case folded.
    QStringList tablesHolding(const QString& word) const {
        QStringList found;
        for (auto it = m_text.cbegin(); it != m_text.cend(); ++it)
            for (const QString& text : it.value())
                if (text.contains(word, Qt::CaseInsensitive)) {
                    found.append(it.key());
                    break;
                }
        return found;
    }
    const QMap<QString, QStringList>& vocabulary() const { return m_vocabulary; }
    QStringList termList(const char* table) const { return m_text.value(QString::fromUtf8(table)); }

private:
    QMap<QString, QStringList> m_text;
    QMap<QString, QStringList> m_vocabulary;
};

// Words whose stems the stemmer would change again ("harbours" is held as "harbour", which a query
// turns into "harbor"), in text, window titles and transcripts: once retention has removed every
// row that held them, the store is as if they had never been written.
TEST_F(SearchTermPruningTest, NoWordOfARemovedFrameOrChunkStaysInTheStore) {
    CaptureContext doomedContext;
    doomedContext.appName = QStringLiteral("Quayside");
    doomedContext.windowTitle = QStringLiteral("Harbourmasters disagreed");
    doomedContext.browserURL = QStringLiteral("https://tides.example/generalizations");
    CaptureContext keptContext;
    keptContext.appName = QStringLiteral("Mail");
    keptContext.windowTitle = QStringLiteral("Inbox");
    const auto keep = [&] {
        m_store->persistFrame(frame(100, QStringLiteral("alpha report"), keptContext));
        m_store->persistAudioChunk(chunk(100, QStringLiteral("alphabet soup"), keptContext));
    };
    const auto snapshot = [&] {
        auto database = connect();
        return StoreWords(*database);
    };

    keep();
    const StoreWords before = snapshot();

    m_store->persistFrame(frame(-100, QStringLiteral("running harbours hopefully"), doomedContext));
    m_store->persistFrame(frame(-90, QStringLiteral("harbours relational"), doomedContext));
    m_store->persistAudioChunk(chunk(-100, QStringLiteral("running harbours conditional"), doomedContext));
    const StoreWords written = snapshot();
    ASSERT_FALSE(written.tablesHolding(QStringLiteral("harbour")).isEmpty());
    ASSERT_NE(written.vocabulary(), before.vocabulary());

    ASSERT_EQ(m_store->markFramesDeleted(at(0)), 2);
    while (m_store->purgeDeletedFrames() > 0) {
    }
    ASSERT_EQ(m_store->deleteAudioChunks(at(0)), 1);

    const StoreWords after = snapshot();
    for (const char* word :
         {"running", "harbour", "hopeful", "relational", "conditional", "quayside", "disagree", "generaliz"})
        EXPECT_EQ(after.tablesHolding(QString::fromUtf8(word)), QStringList()) << word;
    const auto words = [](const QStringList& list) { return list.join(QLatin1Char(' ')).toStdString(); };
    for (const char* list : {"frame_search_terms", "audio_search_words"})
        EXPECT_EQ(words(after.termList(list)), words(before.termList(list))) << list;
    for (auto it = before.vocabulary().cbegin(); it != before.vocabulary().cend(); ++it)
        EXPECT_EQ(words(after.vocabulary().value(it.key())), words(it.value())) << it.key().toStdString();
}

} // namespace
} // namespace pastframe::testing
