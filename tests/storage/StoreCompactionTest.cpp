// A history file that is mostly free pages, as a deletion whose VACUUM did not run leaves it, is
// compacted at the next opening, beside the recording; a crash, a full disk or a history still
// mostly in use leave it as it is and lose nothing. A crash during Delete All Data's VACUUM leaves
// nothing to compact: the next opening finishes the deletion with a new file.
#include "storage/StoreCompaction.h"
#include "storage/DatabasePageCheck.h"
#include "storage/SQLiteDatabase.h"
#include "storage/SQLiteFrameStore.h"
#include "storage/StoreCloseRecord.h"
#include "tests/storage/FixedKeyStore.h"
#include "tests/storage/FrameStoreContract.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>

namespace pastframe::testing {
namespace {

constexpr qint64 kMB = 1024 * 1024;
const QString kStorageCategory = QStringLiteral("com.tovermil.Pastframe.storage");
const QString kCompacted = QStringLiteral("Compacted the local history database");

TEST(StoreCompactionVerdict, OnlyAFileMostlyOfFreePagesWithLittleLiveAndRoomForTheCopyIsCompacted) {
    using Verdict = StoreCompaction::Verdict;
    constexpr int64_t kPage = 4096;
    constexpr int64_t kPagesPerMB = kMB / kPage;
    const struct {
        const char* name;
        int64_t totalMB;
        int64_t freeMB;
        std::optional<int64_t> diskMB;
        Verdict verdict;
    } cases[] = {
        {"a Delete All Data cut short", 981, 980, 5000, Verdict::compact},
        {"the free space unknown", 981, 980, std::nullopt, Verdict::compact},
        {"half free is not mostly free", 128, 64, 5000, Verdict::notNeeded},
        {"just over half free, much left", 129, 65, 5000, Verdict::tooMuchLive},
        {"too little free to be worth it", 70, 63, 5000, Verdict::notNeeded},
        {"a history much reduced but still large", 3000, 2000, 50000, Verdict::tooMuchLive},
        {"the most left that is compacted", 1032, 1000, 5000, Verdict::compact},
        {"more left than that", 1033, 1000, 5000, Verdict::tooMuchLive},
        {"a disk without room for the copy", 981, 980, 33, Verdict::noRoom},
        {"a disk with just room for the copy", 981, 980, 34, Verdict::compact},
        {"an empty file", 0, 0, 5000, Verdict::notNeeded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const StoreCompaction::Pages pages{kPage, c.totalMB * kPagesPerMB, c.freeMB * kPagesPerMB};
        const std::optional<int64_t> disk = c.diskMB ? std::optional<int64_t>(*c.diskMB * kMB) : std::nullopt;
        EXPECT_EQ(StoreCompaction::judge(pages, disk), c.verdict);
    }
}

class StoreCompactionTest : public ::testing::Test, public FrameStoreRecords {
public:
    TemporaryFolder folder;
    QString root = folder.filePath(QStringLiteral("Memory"));
    QString database = root + QStringLiteral("/index.db");

    std::unique_ptr<SQLiteFrameStore> open() {
        SQLiteFrameStoreOptions options;
        options.rootPath = root;
        options.ffmpegPath = folder.filePath(QStringLiteral("no-ffmpeg"));
        return std::make_unique<SQLiteFrameStore>(std::make_shared<FixedKeyStore>(), options);
    }

    // A store of a few kept frames; their ids.
    QList<QUuid> storeKeptFrames() {
        QList<QUuid> kept;
        auto store = open();
        for (int i = 0; i < 5; ++i)
            kept << store->persistFrame(frame(i, QStringLiteral("kept ledger %1").arg(i))).id;
        return kept;
    }

    // Frame rows of one page each, written straight into the closed store's database: a large
    // history made in a second.
    void addBulkRows(int megabytes) {
        SQLiteDatabase connection(database, FixedKeyStore().loadOrCreateDatabaseKey());
        SQLiteStatement insert = connection.prepare(
            QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?)\n"
                           "INSERT INTO frames(id, captured_at, text, signature, pixel_width, pixel_height)\n"
                           "SELECT 'bulk-' || i, 1000 + i, printf('%.*c', 3000, 'x'), 0, 48, 27 FROM n;"));
        insert.bindInt64(1, int64_t(megabytes) * (kMB / 4096));
        insert.step();
    }
    // What deleting rows leaves without a VACUUM: their pages free inside the file.
    void removeBulkRows() {
        SQLiteDatabase connection(database, FixedKeyStore().loadOrCreateDatabaseKey());
        connection.execute(QStringLiteral("DELETE FROM frames WHERE id LIKE 'bulk-%';"));
    }

    qint64 onDisk() const { return QFileInfo(database).size() + QFileInfo(database + QStringLiteral("-wal")).size(); }
    bool everyPagePasses() const {
        return !DatabasePageCheck(database, FixedKeyStore().loadOrCreateDatabaseKey()).run().has_value();
    }

    struct ProbeRun {
        QProcess::ExitStatus status;
        QStringList lines;
    };
    // The store in a process of its own that kills itself in the middle of its first VACUUM.
    ProbeRun runProbeThatDiesInVacuum(int frames) {
        QProcess probe;
        probe.start(QStringLiteral(STORE_CRASH_PROBE_PATH), {root, folder.filePath(QStringLiteral("no-ffmpeg")),
                                                             QString::number(frames), QStringLiteral("die-in-vacuum")});
        EXPECT_TRUE(probe.waitForFinished(120000));
        return {probe.exitStatus(),
                QString::fromUtf8(probe.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)};
    }
};

// The walk: Delete All Data of a large history, killed while its VACUUM runs, kept every
// page of the history in the file for good. The next opening finishes the deletion, which now
// gives the history a new, small file under new keys: nothing is left to compact.
TEST_F(StoreCompactionTest, ACrashDuringDeleteAllDatasVacuumLeavesNoSpaceBehindAfterTheNextOpening) {
    open(); // an empty store
    addBulkRows(80);
    const ProbeRun crashed = runProbeThatDiesInVacuum(3);
    ASSERT_EQ(crashed.status, QProcess::CrashExit) << crashed.lines.join(' ').toStdString();
    ASSERT_FALSE(crashed.lines.contains(QStringLiteral("survived")));
    ASSERT_GT(onDisk(), 80 * kMB) << "the crash kept the history's space";

    LogCapture log;
    auto store = open();
    // Stored while the deletion is finished: it waits its turn and is kept.
    const MemoryFrame stored = store->persistFrame(frame(100, QStringLiteral("after the crash")));
    EXPECT_TRUE(store->takeDeletionFinishedAtOpening());
    EXPECT_LT(onDisk(), 2 * kMB) << log.messages(kStorageCategory).join('\n').toStdString();
    QList<QUuid> ids;
    for (const MemoryFrame& f : store->recentFrames(100))
        ids << f.id;
    EXPECT_EQ(ids, QList<QUuid>{stored.id}) << "the deletion itself was committed before the VACUUM";
    EXPECT_EQ(store->searchFrames(QStringLiteral("after the crash"), 10), QList<QUuid>{stored.id});
    store.reset();
    EXPECT_LT(onDisk(), 2 * kMB) << "after the next start and quit";
    EXPECT_TRUE(everyPagePasses());
    EXPECT_EQ(open()->recentFrames(10).size(), 1);
}

TEST_F(StoreCompactionTest, AMostlyFreeHistoryIsCompactedAtTheOpeningAndLosesNothing) {
    const struct {
        const char* name;
        bool removeMost;
        // What happened between the last run and the opening tested.
        std::function<void(StoreCompactionTest&)> meanwhile;
        bool compacted;
    } cases[] = {
        {"after a crash in the middle of the compaction", true,
         [](StoreCompactionTest& t) {
             const ProbeRun crashed = t.runProbeThatDiesInVacuum(0);
             EXPECT_EQ(crashed.status, QProcess::CrashExit);
             EXPECT_FALSE(crashed.lines.contains(QStringLiteral("opened"))) << "killed in the opening's compaction";
             EXPECT_GT(t.onDisk(), 80 * kMB);
         },
         true},
        {"after a clean close, the background check following", true,
         [](StoreCompactionTest& t) { StoreCloseRecord(t.root, t.database).write(); }, true},
        {"a history still mostly in use", false, [](StoreCompactionTest&) {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(root).removeRecursively();
        const QList<QUuid> kept = storeKeptFrames();
        addBulkRows(80);
        if (c.removeMost)
            removeBulkRows();
        c.meanwhile(*this);

        LogCapture log;
        auto store = open();
        ASSERT_TRUE(pumpUntil([&] { return !store->isCheckingInBackground(); }, 60000));
        EXPECT_FALSE(store->damageDescription());
        const QStringList lines = log.messages(kStorageCategory);
        EXPECT_EQ(lines.filter(kCompacted).size(), c.compacted ? 1 : 0) << lines.join('\n').toStdString();
        QSet<QUuid> found;
        for (const QUuid& id : store->searchFrames(QStringLiteral("kept ledger"), 100))
            found.insert(id);
        EXPECT_EQ(found, QSet<QUuid>(kept.begin(), kept.end()));
        for (const QUuid& id : kept)
            EXPECT_TRUE(store->thumbnailJPEG(id));
        store.reset();
        if (c.compacted)
            EXPECT_LT(onDisk(), 2 * kMB);
        else
            EXPECT_GT(onDisk(), 80 * kMB);
        EXPECT_TRUE(everyPagePasses());
    }
}

// Without room for the copy the store opens and records as ever, and the next opening with room
// compacts: once per opening, never in a loop.
TEST_F(StoreCompactionTest, ADiskWithoutRoomForTheCopyLeavesTheStoreUsableAndTheNextOpeningCompacts) {
    SmallDisk disk(folder.filePath(QStringLiteral("disk")), 256);
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs (needs root): " << disk.reason().toStdString();
    root = folder.filePath(QStringLiteral("disk/Memory"));
    database = root + QStringLiteral("/index.db");
    const QList<QUuid> kept = storeKeptFrames();
    addBulkRows(80);
    removeBulkRows();
    disk.fill(8 * kMB);
    const qint64 before = onDisk();
    {
        LogCapture log;
        auto store = open();
        const MemoryFrame stored = store->persistFrame(frame(100, QStringLiteral("recorded beside a full disk")));
        EXPECT_EQ(store->recentFrames(100).size(), kept.size() + 1);
        EXPECT_EQ(store->searchFrames(QStringLiteral("recorded beside"), 10), QList<QUuid>{stored.id});
        const QStringList lines = log.messages(kStorageCategory);
        EXPECT_EQ(lines.filter(QStringLiteral("tried again at the next start")).size(), 1)
            << lines.join('\n').toStdString();
        EXPECT_TRUE(lines.filter(kCompacted).isEmpty());
    }
    EXPECT_GE(onDisk(), before - kMB) << "nothing was rewritten";
    disk.free();
    LogCapture log;
    auto store = open();
    EXPECT_EQ(store->recentFrames(100).size(), kept.size() + 1);
    EXPECT_EQ(log.messages(kStorageCategory).filter(kCompacted).size(), 1);
    store.reset();
    EXPECT_LT(onDisk(), 2 * kMB);
}

} // namespace
} // namespace pastframe::testing
