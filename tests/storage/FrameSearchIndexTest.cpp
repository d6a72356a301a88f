// Long prefixes are asked for as the terms they begin; the answers must be those of the plain
// prefix query over the same index, also where the terms cannot be spelled out.
#include "storage/FrameSearchIndex.h"
#include "storage/SQLiteDatabase.h"
#include "storage/SQLiteFrameStore.h"
#include "storage/StoreSchema.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace pastframe::testing {
namespace {

class FrameSearchIndexTest : public ::testing::Test {
protected:
    TemporaryFolder m_folder;
    SQLiteDatabase m_database{m_folder.filePath(QStringLiteral("index.db")), QByteArray(32, '\x3c')};
    int m_rows = 0;

    void SetUp() override { migrateStoreSchema(m_database); }

    QString add(const QString& text, const QString& title = {}) {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        FrameSearchIndex(m_database).add({id, 1000.0 + m_rows++, text, QStringLiteral("Mail"), title, {}});
        return id;
    }

    // Both forms of the query over the same index, newest first.
    void expectSameAsPrefixQuery(const QString& query) {
        SCOPED_TRACE(query.toStdString());
        FrameSearchIndex index(m_database);
        const QList<QUuid> plain = index.search(SQLiteFrameStore::buildMatchQuery(query), 240);
        const QList<QUuid> spelled = index.search(index.matchQuery(query.split(QLatin1Char(' '))), 240);
        EXPECT_EQ(spelled, plain);
    }
};

TEST_F(FrameSearchIndexTest, LongPrefixesFindWhatThePrefixQueryFinds) {
    // "agreed" is indexed as "agre", which a query would turn into "agr": it cannot be spelled.
    add(QStringLiteral("we agreed on the invoice"));
    add(QStringLiteral("the agreement and the invoices"));
    add(QStringLiteral("agree to disagree"), QStringLiteral("Invoicing"));
    for (int i = 0; i < 70; ++i) // more terms under "zzterm" than are ever spelled out
        add(QStringLiteral("zzterm%1 filler").arg(i), i % 2 ? QStringLiteral("invoice") : QString());
    const QString removed = add(QStringLiteral("invoiceless agreements"));
    FrameSearchIndex(m_database).remove(removed, 1000.0 + m_rows - 1); // its terms stay listed

    struct Case {
        const char* query;
        bool spelledOut; // every term asked for as the terms it begins
    };
    const Case cases[] = {{"invoice", true},   {"INVOICES", true}, {"invoicel", true},
                          {"agreement", true}, {"agreed", false},  {"zzterm", false},
                          {"zzterm6", true},   {"zzterm69", true}, {"invoice agree", false},
                          {"nothing", false},  {"inv", false},     {"agreements invoice", true}};
    for (const Case& c : cases) {
        const QString query = QString::fromUtf8(c.query);
        expectSameAsPrefixQuery(query);
        FrameSearchIndex index(m_database);
        EXPECT_EQ(!index.matchQuery(query.split(QLatin1Char(' '))).contains(QLatin1Char('*')), c.spelledOut) << c.query;
    }
}

TEST_F(FrameSearchIndexTest, AStoreOfVersion4GetsItsTermsListedFromTheIndex) {
    add(QStringLiteral("quarterly invoice"));
    add(QStringLiteral("invoices of the quarter"));
    m_database.execute(QStringLiteral("DELETE FROM frame_search_terms;\nDELETE FROM schema_version;\n"
                                      "INSERT INTO schema_version(version) VALUES (4);"));
    migrateStoreSchema(m_database);

    FrameSearchIndex index(m_database);
    EXPECT_EQ(index.search(index.matchQuery({QStringLiteral("invoice")}), 240).size(), 2);
    EXPECT_EQ(index.search(index.matchQuery({QStringLiteral("quarter")}), 240).size(), 2);
    expectSameAsPrefixQuery(QStringLiteral("quarterly"));
}

TEST_F(FrameSearchIndexTest, ClearingTheIndexForgetsItsTerms) {
    add(QStringLiteral("invoice"));
    FrameSearchIndex(m_database).clear();
    SQLiteStatement count = m_database.prepare(QStringLiteral("SELECT count(*) FROM frame_search_terms;"));
    ASSERT_TRUE(count.step());
    EXPECT_EQ(count.columnInt64(0), 0);
}

} // namespace
} // namespace pastframe::testing
