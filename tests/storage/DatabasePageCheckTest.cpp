// The page check reads the database file itself: its page arithmetic holds past 4 GiB, and on a
// real SQLCipher file it passes every sound page and fails exactly the page that was changed,
// where SQLCipher's own check fails it too.
#include "storage/DatabasePageCheck.h"
#include "engine/StoreOpening.h"
#include "storage/BackgroundPageCheck.h"
#include "storage/FileSystemError.h"
#include "storage/SQLiteDatabase.h"
#include "tests/storage/PosixLockHolder.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TemporaryFolder.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace pastframe::testing {
namespace {

TEST(DatabasePageCheckTest, PageOffsetsAndCountsHoldPastFourGiB) {
    constexpr int64_t kGiB = int64_t(1) << 30;
    const struct {
        uint32_t page;
        int64_t offset;
    } offsets[] = {
        {1, 0},
        {2, 4096},
        {262145, kGiB},             // the lock-byte page
        {1048576, 4 * kGiB - 4096}, // the last page a 32-bit offset reaches
        {1048577, 4 * kGiB},        // where a 32-bit offset wraps to 0
        {2621440, 10 * kGiB - 4096},
        {UINT32_MAX, (int64_t(UINT32_MAX) - 1) * 4096},
    };
    for (const auto& c : offsets)
        EXPECT_EQ(DatabasePageCheck::pageOffset(c.page), c.offset) << "page " << c.page;

    const struct {
        int64_t size;
        uint32_t pages;
    } counts[] = {{0, 0}, {4095, 0}, {4096, 1}, {4097, 1}, {4 * kGiB, 1048576}, {4 * kGiB + 4096, 1048577}};
    for (const auto& c : counts)
        EXPECT_EQ(DatabasePageCheck::pageCount(c.size), c.pages) << "size " << c.size;

    EXPECT_EQ(DatabasePageCheck::lockBytePage(), 262145u);
    EXPECT_EQ(DatabasePageCheck::kReserveSize, 80);
}

class DatabasePageCheckFile : public ::testing::Test {
protected:
    void SetUp() override {
        SQLiteDatabase database(path, key);
        database.execute(QStringLiteral("CREATE TABLE pad (value BLOB);"));
        database.inImmediateTransaction([&] {
            for (int i = 0; i < 60; ++i)
                database.execute(QStringLiteral("INSERT INTO pad VALUES (randomblob(3000));"));
        });
        database.execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
        database.close();
        pages = DatabasePageCheck::pageCount(QFileInfo(path).size());
        ASSERT_GT(pages, 40u);
    }

    QByteArray readPage(uint32_t page) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        file.seek(DatabasePageCheck::pageOffset(page));
        return file.read(DatabasePageCheck::kPageSize);
    }
    void writePage(uint32_t page, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(DatabasePageCheck::pageOffset(page));
        file.write(bytes);
    }
    // What SQLCipher's own check says of the file (fine below 4 GiB): its first complaint.
    QString sqlcipherVerdict() {
        SQLiteDatabase database(path, key);
        SQLiteStatement check = database.prepare(QStringLiteral("PRAGMA cipher_integrity_check;"));
        return check.step() ? check.columnText(0).value_or(QStringLiteral("?")) : QString();
    }

    TemporaryFolder folder;
    QString path = folder.filePath(QStringLiteral("index.db"));
    QByteArray key = QByteArray(32, '\x3c');
    uint32_t pages = 0;
};

TEST_F(DatabasePageCheckFile, EverySoundPagePassesAndAChangedPageFailsWhereSQLCipherSaysItFails) {
    {
        SQLiteDatabase database(path, key);
        EXPECT_TRUE(DatabasePageCheck::knowsLayoutOf(database)) << "the store's connection uses the layout checked";
        database.execute(QStringLiteral("PRAGMA cipher_hmac_pgno = be;"));
        EXPECT_FALSE(DatabasePageCheck::knowsLayoutOf(database));
    }
    EXPECT_FALSE(DatabasePageCheck(path, key).run());
    EXPECT_EQ(sqlcipherVerdict(), QString());

    // One byte changed in the salt, the encrypted bytes, the IV or the code of one page.
    const struct {
        const char* where;
        uint32_t page;
        int byte;
    } cases[] = {
        {"page 1, encrypted bytes", 1, 100},
        {"page 2, first byte", 2, 0},
        {"a middle page, its IV", 0, 4020},
        {"a middle page, its code", 0, 4095},
        {"the last page, encrypted bytes", UINT32_MAX, 2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        const uint32_t page = c.page == 0 ? pages / 2 : std::min(c.page, pages);
        const QByteArray original = readPage(page);
        QByteArray changed = original;
        changed[c.byte] = char(changed[c.byte] ^ 0x01);
        writePage(page, changed);

        DatabasePageCheck check(path, key);
        const auto failure = check.run();
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->page, page);
        EXPECT_TRUE(failure->description.contains(QString::number(page)));
        EXPECT_FALSE(check.pagePasses(page));
        EXPECT_TRUE(check.pagePasses(page == 1 ? 2 : 1));
        if (page == 1)
            EXPECT_THROW(SQLiteDatabase(path, key), std::exception) << "SQLCipher cannot open the file at all";
        else
            EXPECT_TRUE(sqlcipherVerdict().contains(QStringLiteral("page %1").arg(page)))
                << sqlcipherVerdict().toStdString();

        writePage(page, original);
        EXPECT_FALSE(DatabasePageCheck(path, key).run());
    }
}

TEST_F(DatabasePageCheckFile, AnotherKeyACutFileAndACancelledCheckAreToldApart) {
    const auto otherKey = DatabasePageCheck(path, QByteArray(32, '\x3d')).run();
    ASSERT_TRUE(otherKey);
    EXPECT_EQ(otherKey->page, 1u);

    ASSERT_TRUE(QFile::resize(path, QFileInfo(path).size() - 1000));
    const auto cut = DatabasePageCheck(path, key).run();
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->page, pages);
    EXPECT_TRUE(cut->description.contains(QStringLiteral("ends inside")));
    EXPECT_FALSE(DatabasePageCheck(path, key).pagePasses(pages)) << "a page cut short fails";
    EXPECT_TRUE(DatabasePageCheck(path, key).pagePasses(pages + 1)) << "a page past the end is gone, not damaged";

    // The part of the file before the cut is sound; a check of it alone passes.
    EXPECT_FALSE(DatabasePageCheck(path, key).run({}, pages - 1));

    uint32_t reported = 0;
    DatabasePageCheck::Control control;
    control.progress = [&](uint32_t checked, uint32_t total) {
        EXPECT_EQ(total, pages - 1);
        reported = checked;
    };
    EXPECT_FALSE(DatabasePageCheck(path, key).run(control, pages - 1));
    EXPECT_EQ(reported, pages - 1);
    control.isCancelled = [] { return true; };
    EXPECT_THROW(DatabasePageCheck(path, key).run(control, pages - 1), StoreOpening::Cancelled);
}

TEST_F(DatabasePageCheckFile, AFileThatCannotBeReadIsAFileSystemErrorNotDamage) {
    const struct {
        const char* name;
        QString path;
        int systemError;
    } cases[] = {
        {"missing", folder.filePath(QStringLiteral("missing.db")), ENOENT},
        {"a folder", folder.path(), EISDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            DatabasePageCheck(c.path, key).run();
            ADD_FAILURE() << "no error";
        } catch (const FileSystemError& error) {
            EXPECT_EQ(error.kind(), FileSystemError::Kind::read);
            EXPECT_EQ(error.systemError(), c.systemError) << error.description().toStdString();
        }
        EXPECT_THROW(DatabasePageCheck(c.path, key).pagePasses(1), FileSystemError);
    }
}

// Closing any descriptor of a file drops every POSIX lock the process holds on it, SQLite's
// included: a check that read the file through a descriptor of its own would leave the store's
// connection unlocked, and an outside reader would then fold in and delete its live log.
TEST_F(DatabasePageCheckFile, TheConnectionKeepsItsLockOnTheFileThroughEveryCheck) {
    const uint32_t lastPage = pages;
    const struct {
        const char* name;
        std::function<void()> check;
    } cases[] = {
        {"the whole check", [&] { EXPECT_FALSE(DatabasePageCheck(path, key).run()); }},
        {"one page read again", [&] { EXPECT_TRUE(DatabasePageCheck(path, key).pagePasses(2)); }},
        {"the check in the background",
         [&] {
             BackgroundPageCheck check(path, key, lastPage, [](const DatabasePageCheck::Failure& failure) {
                 ADD_FAILURE() << failure.description.toStdString();
             });
             ASSERT_TRUE(pumpUntil([&] { return check.hasEnded(); }));
             EXPECT_FALSE(check.stillFails(3));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A connection that lost its lock never takes it again: each case has its own.
        SQLiteDatabase connection(path, key);
        ASSERT_EQ(lockHolderSeenFromChild(path), ::getpid())
            << "an open connection in write-ahead-log mode holds a lock";
        c.check();
        EXPECT_EQ(lockHolderSeenFromChild(path), ::getpid());
        connection.close();
        EXPECT_EQ(lockHolderSeenFromChild(path), 0) << "no descriptor the check left behind holds a lock";
    }
}

} // namespace
} // namespace pastframe::testing
