// The real store under faults: a damaged index.db is told from a lost key and never replaced,
// the marker is left alone when it is right, interrupted writes leave no file behind, a full
// disk fails only with a passing cause, and a search never drops terms.
#include "storage/DatabaseKeyCheck.h"
#include "storage/EncryptionKeyStore.h"
#include "storage/FileSystemError.h"
#include "storage/SQLiteDatabase.h"
#include "storage/SQLiteFrameStore.h"
#include "storage/SearchTerms.h"
#include "storage/StoreCloseRecord.h"
#include "storage/StoreDamageError.h"
#include "tests/storage/FakeSecretItemStore.h"
#include "tests/storage/FixedKeyStore.h"
#include "tests/storage/FrameStoreContract.h"
#include "tests/storage/PosixLockHolder.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TemporaryFolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/stat.h>

namespace pastframe::testing {
namespace {

class StoreFaultsTest : public ::testing::Test, public FrameStoreRecords {
public:
    TemporaryFolder folder;
    std::shared_ptr<FakeSecretItemStore> items = std::make_shared<FakeSecretItemStore>();
    std::shared_ptr<EncryptionKeyStore> keys = std::make_shared<EncryptionKeyStore>(items, QStringLiteral("test"));
    QString root = folder.filePath(QStringLiteral("Memory"));
    QString database = root + QStringLiteral("/index.db");

    std::unique_ptr<SQLiteFrameStore> open(SQLiteFrameStoreOptions options = {}) {
        options.rootPath = root;
        if (!options.ffmpegPath)
            options.ffmpegPath = folder.filePath(QStringLiteral("no-ffmpeg-here"));
        return std::make_unique<SQLiteFrameStore>(keys, options);
    }

    // A store of many pages, closed, so that index.db holds everything.
    QList<QUuid> fill(int frames) {
        QList<QUuid> ids;
        auto store = open();
        for (int i = 0; i < frames; ++i)
            ids << store->persistFrame(frame(i, QStringLiteral("ledger line %1 ").arg(i).repeated(40))).id;
        return ids;
    }

    QStringList discarded() const {
        return QDir(folder.path()).entryList({QStringLiteral("Memory.discarded-*")}, QDir::Dirs);
    }
    int thumbnailCount() const { return int(QDir(root + QStringLiteral("/Thumbnails")).entryList(QDir::Files).size()); }
    QByteArray fileHash(const QString& path) const {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
    }
    void overwrite(qint64 offset, int length) {
        QFile file(database);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(offset);
        file.write(QByteArray(length, '\xa5'));
    }
};

TEST_F(StoreFaultsTest, ADamagedDatabaseIsNeverReplacedNorMovedAsAWrongKey) {
    struct Case {
        const char* name;
        std::function<void(StoreFaultsTest&)> spoil;
        bool opensReadOnly; // else the opening throws StoreDamageError
    };
    const Case cases[] = {
        {"emptied", [](StoreFaultsTest& t) { QFile::resize(t.database, 0); }, false},
        {"first page damaged", [](StoreFaultsTest& t) { t.overwrite(2000, 100); }, false},
        {"first page damaged, store from before the key check",
         [](StoreFaultsTest& t) {
             QFile::remove(t.root + QLatin1Char('/') + DatabaseKeyCheck::kFileName);
             t.overwrite(2000, 100);
         },
         false},
        {"later page damaged",
         [](StoreFaultsTest& t) { t.overwrite(QFileInfo(t.database).size() / 4096 / 2 * 4096 + 1500, 200); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFaultsTest& t = *this;
        QDir(root).removeRecursively();
        const QList<QUuid> ids = fill(60);
        ASSERT_GT(QFileInfo(database).size(), 20 * 4096);
        const int thumbnails = thumbnailCount();
        c.spoil(t);
        const QByteArray before = fileHash(database);
        const qint64 sizeBefore = QFileInfo(database).size();
        {
            std::unique_ptr<SQLiteFrameStore> store;
            try {
                store = open();
            } catch (const StoreDamageError& error) {
                EXPECT_FALSE(c.opensReadOnly) << error.description().toStdString();
                EXPECT_EQ(storeFailureCauseOf(error), StoreFailureCause::damaged);
            }
            if (c.opensReadOnly) {
                ASSERT_TRUE(store);
                ASSERT_TRUE(store->damageDescription());
                EXPECT_NO_THROW(store->recentFrames(100));
                EXPECT_TRUE(store->thumbnailJPEG(ids.first())) << "the pictures stay readable";
                EXPECT_THROW(store->persistFrame(frame(1000)), StoreDamageError);
                EXPECT_THROW(store->markFramesDeleted(at(100000)), StoreDamageError);
                EXPECT_THROW(store->deleteAllData(), StoreDamageError);
            } else {
                EXPECT_FALSE(store) << "a damaged database must not open as a store";
            }
        }
        EXPECT_TRUE(discarded().isEmpty()) << "damage is not a wrong key";
        EXPECT_EQ(QFileInfo(database).size(), sizeBefore) << "never replaced by an empty database";
        EXPECT_EQ(fileHash(database), before) << "nothing written into it";
        EXPECT_EQ(thumbnailCount(), thumbnails) << "no picture is swept";
    }
}

TEST_F(StoreFaultsTest, AFileCutInHalfIsDamageNotAWrongKey) {
    fill(60);
    const qint64 size = QFileInfo(database).size();
    ASSERT_TRUE(QFile::resize(database, size / 2));
    try {
        auto store = open();
        ASSERT_TRUE(store->damageDescription());
        EXPECT_THROW(store->persistFrame(frame(1000)), StoreDamageError);
    } catch (const StoreDamageError&) {
    }
    EXPECT_TRUE(discarded().isEmpty());
    EXPECT_EQ(QFileInfo(database).size(), size / 2);
}

TEST_F(StoreFaultsTest, OnlyAStoreClosedCleanlyAndUnchangedSinceIsCheckedInTheBackground) {
    const QString note = root + QLatin1Char('/') + StoreCloseRecord::kFileName;
    const QString checkedFirst = QStringLiteral("before recording into it");
    const struct {
        const char* name;
        std::function<void(StoreFaultsTest&)> before;
        bool checkedBeforeWriting;
    } cases[] = {
        {"closed cleanly", [](StoreFaultsTest&) {}, false},
        {"the last run crashed", [note](StoreFaultsTest&) { QFile::remove(note); }, true},
        {"the file changed since",
         [](StoreFaultsTest& t) {
             QFile file(t.database);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             const QByteArray same = file.read(64);
             file.seek(0);
             file.write(same); // the same bytes: only the file's change time says so
         },
         true},
        {"a write-ahead log beside it",
         [](StoreFaultsTest& t) {
             QFile log(t.database + QStringLiteral("-wal"));
             ASSERT_TRUE(log.open(QIODevice::WriteOnly));
             log.write(QByteArray(32, '\0'));
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(root).removeRecursively();
        fill(30);
        ASSERT_TRUE(QFileInfo::exists(note)) << "a clean close is noted";
        c.before(*this);
        std::vector<double> progress;
        SQLiteFrameStoreOptions options;
        options.opening = std::make_shared<StoreOpening>(
            StoreOpening::Listeners{[&progress](const StoreOpening::Progress& p) {
                                        if (p.step == StoreOpening::Step::checking && p.fraction)
                                            progress.push_back(*p.fraction);
                                    },
                                    {}});
        LogCapture log;
        auto store = open(options);
        EXPECT_FALSE(QFileInfo::exists(note)) << "taken at the opening: a crash now must leave none";
        const QStringList lines = log.messages(QStringLiteral("com.tovermil.Pastframe.storage"));
        EXPECT_EQ(lines.filter(checkedFirst).size(), c.checkedBeforeWriting ? 1 : 0) << lines.join('\n').toStdString();
        EXPECT_EQ(!progress.empty() && progress.back() == 1.0, c.checkedBeforeWriting);
        ASSERT_TRUE(pumpUntil([&] { return !store->isCheckingInBackground(); }));
        EXPECT_EQ(log.messages(QStringLiteral("com.tovermil.Pastframe.storage"))
                      .filter(QStringLiteral("Checked every page of the local history in the background"))
                      .size(),
                  c.checkedBeforeWriting ? 0 : 1);
        EXPECT_FALSE(store->damageDescription());
        EXPECT_EQ(store->recentFrames(100).size(), 30);
        store.reset();
        EXPECT_TRUE(QFileInfo::exists(note));
    }
}

TEST_F(StoreFaultsTest, DamageThatLeavesTheFileTimesAloneIsFoundInTheBackgroundAndStopsEveryWrite) {
    const QList<QUuid> ids = fill(60);
    overwrite(QFileInfo(database).size() / 4096 / 2 * 4096 + 700, 40);
    // A failing disk changes what is read without a write the file's times would show.
    StoreCloseRecord(root, database).write();

    QStringList told;
    std::mutex toldMutex;
    SQLiteFrameStoreOptions options;
    options.opening = std::make_shared<StoreOpening>(StoreOpening::Listeners{{}, [&](const QString& damage) {
                                                                                 std::lock_guard lock(toldMutex);
                                                                                 told << damage;
                                                                             }});
    auto store = open(options);
    ASSERT_TRUE(pumpUntil([&] { return store->damageDescription().has_value(); }))
        << "the background check did not find the damaged page";
    const QByteArray afterFinding = fileHash(database);
    EXPECT_TRUE(store->damageDescription()->contains(QStringLiteral("fails its authentication check")));
    EXPECT_THROW(store->persistFrame(frame(1000)), StoreDamageError);
    EXPECT_THROW(store->markFramesDeleted(at(100000)), StoreDamageError);
    EXPECT_TRUE(store->thumbnailJPEG(ids.first())) << "the pictures stay readable";
    store.reset();
    {
        std::lock_guard lock(toldMutex);
        EXPECT_EQ(told, QStringList{*open()->damageDescription()}) << "told once, as the next opening says it";
    }
    EXPECT_EQ(fileHash(database), afterFinding) << "nothing written into it, not even at the close";
    EXPECT_FALSE(QFileInfo::exists(root + QLatin1Char('/') + StoreCloseRecord::kFileName));
}

TEST_F(StoreFaultsTest, AnOpeningGivenUpDuringItsCheckLeavesEverythingAsItWas) {
    fill(60);
    QFile::remove(root + QLatin1Char('/') + StoreCloseRecord::kFileName);
    const QByteArray before = fileHash(database);
    SQLiteFrameStoreOptions options;
    options.opening = std::make_shared<StoreOpening>();
    options.opening->cancel();
    EXPECT_THROW(open(options), StoreOpening::Cancelled);
    EXPECT_EQ(fileHash(database), before);
    auto store = open();
    EXPECT_FALSE(store->damageDescription());
    EXPECT_EQ(store->recentFrames(100).size(), 60);
}

TEST_F(StoreFaultsTest, ALostKeyStillMovesTheHistoryAsideWithOrWithoutAKeyCheck) {
    for (const bool withCheck : {true, false}) {
        SCOPED_TRACE(withCheck ? "with key check" : "store from before the key check");
        TemporaryFolder other;
        root = other.filePath(QStringLiteral("Memory"));
        database = root + QStringLiteral("/index.db");
        items = std::make_shared<FakeSecretItemStore>();
        keys = std::make_shared<EncryptionKeyStore>(items, QStringLiteral("test"));
        fill(2);
        ASSERT_TRUE(QFileInfo::exists(root + QLatin1Char('/') + DatabaseKeyCheck::kFileName));
        if (!withCheck)
            QFile::remove(root + QLatin1Char('/') + DatabaseKeyCheck::kFileName);
        items = std::make_shared<FakeSecretItemStore>(); // the keyring lost both keys
        keys = std::make_shared<EncryptionKeyStore>(items, QStringLiteral("test"));
        auto store = open();
        EXPECT_TRUE(store->recentFrames(10).isEmpty());
        EXPECT_FALSE(store->damageDescription());
        const QStringList moved = QDir(other.path()).entryList({QStringLiteral("Memory.discarded-*")}, QDir::Dirs);
        ASSERT_EQ(moved.size(), 1);
        EXPECT_EQ(QDir(other.filePath(moved.first()) + QStringLiteral("/Thumbnails")).entryList(QDir::Files).size(), 2);
    }
}

TEST_F(StoreFaultsTest, MarkerAndKeyCheckAreWrittenOnlyWhenMissingOrDifferent) {
    const auto inode = [](const QString& path) {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : ino_t(0);
    };
    const QString marker = root + QStringLiteral("/.storage-format");
    const QString check = root + QLatin1Char('/') + DatabaseKeyCheck::kFileName;
    open().reset();
    const ino_t markerInode = inode(marker);
    const ino_t checkInode = inode(check);
    ASSERT_NE(markerInode, ino_t(0));
    ASSERT_NE(checkInode, ino_t(0));
    open().reset();
    EXPECT_EQ(inode(marker), markerInode);
    EXPECT_EQ(inode(check), checkInode);

    QFile::remove(check); // a store made before the check: gets one, marker untouched
    open().reset();
    EXPECT_TRUE(QFileInfo::exists(check));
    EXPECT_EQ(inode(marker), markerInode);
    QFile file(check);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), DatabaseKeyCheck::valueFor(keys->loadOrCreateDatabaseKey()));
}

TEST_F(StoreFaultsTest, AFailedFrameTransactionTakesItsFilesBackAndTheNextFrameIsFine) {
    int failures = 1;
    SQLiteFrameStoreOptions options;
    options.beforeFrameTransaction = [&failures, this] {
        if (failures-- > 0)
            throw FileSystemError(FileSystemError::Kind::write, root, ENOSPC);
    };
    auto store = open(options);
    try {
        store->persistFrame(frame(1));
        FAIL() << "the transaction did not fail";
    } catch (const FileSystemError& error) {
        EXPECT_EQ(storeFailureCauseOf(error), StoreFailureCause::diskFull);
    }
    EXPECT_EQ(thumbnailCount(), 0);
    const MemoryFrame stored = store->persistFrame(frame(2));
    EXPECT_EQ(thumbnailCount(), 1);
    EXPECT_EQ(store->recentFrames(10).size(), 1);
    EXPECT_TRUE(store->thumbnailJPEG(stored.id));
}

TEST_F(StoreFaultsTest, ACrashBetweenThumbnailAndTransactionIsSweptAtTheNextOpening) {
    const QString probeRoot = folder.filePath(QStringLiteral("crashed"));
    QProcess probe;
    probe.start(QStringLiteral(STORE_CRASH_PROBE_PATH),
                {probeRoot, folder.filePath(QStringLiteral("no-ffmpeg")), QStringLiteral("4"),
                 QStringLiteral("die-before-last-transaction")});
    ASSERT_TRUE(probe.waitForFinished(30000));
    EXPECT_EQ(probe.exitStatus(), QProcess::CrashExit);
    const QStringList committed =
        QString::fromUtf8(probe.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(committed.size(), 3);
    const QString thumbnails = probeRoot + QStringLiteral("/Thumbnails");
    ASSERT_EQ(QDir(thumbnails).entryList(QDir::Files).size(), 4)
        << "the last thumbnail was sealed, its row never written";

    // What a crash inside an atomic write leaves, beside files the store never makes.
    const auto touch = [](const QString& path) {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("x");
    };
    touch(thumbnails + QStringLiteral("/.") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
          QStringLiteral(".enc.Ab12Cd"));
    touch(probeRoot + QStringLiteral("/.storage-format.Zz99Yy"));
    touch(thumbnails + QStringLiteral("/notes.txt"));
    touch(thumbnails + QStringLiteral("/not-a-frame.enc"));

    LogCapture log;
    SQLiteFrameStoreOptions options;
    options.rootPath = probeRoot;
    options.ffmpegPath = folder.filePath(QStringLiteral("no-ffmpeg"));
    SQLiteFrameStore reopened(std::make_shared<FixedKeyStore>(), options);
    QStringList expected;
    for (const QString& id : committed)
        expected << QUuid::fromString(id).toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".enc");
    expected << QStringLiteral("not-a-frame.enc") << QStringLiteral("notes.txt");
    expected.sort();
    EXPECT_EQ(QDir(thumbnails).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
    EXPECT_FALSE(QFileInfo::exists(probeRoot + QStringLiteral("/.storage-format.Zz99Yy")));
    EXPECT_EQ(reopened.recentFrames(10).size(), 3);
    for (const QString& id : committed)
        EXPECT_TRUE(reopened.thumbnailJPEG(QUuid::fromString(id)));
    EXPECT_EQ(log.messages(QStringLiteral("com.tovermil.Pastframe.storage"))
                  .filter(QStringLiteral("Removed 3 files that interrupted writes left behind (2 temporary, 1 "
                                         "thumbnails, 0 segments)"))
                  .size(),
              1);
}

// A store that lost its lock on index.db lets any outside reader (a backup tool, the sqlcipher
// shell) fold in and delete the live write-ahead log on its way out; what the store commits after
// that goes into a deleted file, and a crash loses it.
TEST_F(StoreFaultsTest, AfterItsPageCheckTheStoreStillHoldsItsLockAndAnOutsideReaderLosesNoFrame) {
    const QString note = root + QLatin1Char('/') + StoreCloseRecord::kFileName;
    const QString log = database + QStringLiteral("-wal");
    const struct {
        const char* name;
        bool crashedBefore; // else it was closed cleanly and is checked in the background
    } cases[] = {{"checked before recording, after a crash", true}, {"checked in the background", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(root).removeRecursively();
        {
            SQLiteFrameStoreOptions options;
            options.rootPath = root;
            options.ffmpegPath = folder.filePath(QStringLiteral("no-ffmpeg"));
            SQLiteFrameStore earlier(std::make_shared<FixedKeyStore>(), options);
            for (int i = 0; i < 30; ++i)
                earlier.persistFrame(frame(i, QStringLiteral("ledger line %1 ").arg(i).repeated(40)));
        }
        ASSERT_TRUE(QFileInfo::exists(note));
        if (c.crashedBefore)
            QFile::remove(note);

        QProcess probe;
        probe.start(QStringLiteral(STORE_CRASH_PROBE_PATH), {root, folder.filePath(QStringLiteral("no-ffmpeg")),
                                                             QStringLiteral("5"), QStringLiteral("stepwise")});
        ASSERT_TRUE(probe.waitForStarted(10000));
        QStringList reported;
        const auto readUntil = [&](const QString& line) {
            while (!reported.contains(line) && probe.waitForReadyRead(30000)) {
                while (probe.canReadLine())
                    reported.append(QString::fromUtf8(probe.readLine()).trimmed());
            }
            return reported.removeAll(line) == 1;
        };
        const auto storeFive = [&] {
            probe.write("\n");
            return readUntil(QStringLiteral("done"));
        };
        ASSERT_TRUE(readUntil(QStringLiteral("checked"))) << probe.readAllStandardError().toStdString();
        ASSERT_TRUE(storeFive());
        EXPECT_EQ(lockHolderOf(database), pid_t(probe.processId())) << "the store's lock went with the check";

        {
            SQLiteDatabase outside(database, FixedKeyStore().loadOrCreateDatabaseKey());
            SQLiteStatement count = outside.prepare(QStringLiteral("SELECT COUNT(*) FROM frames;"));
            ASSERT_TRUE(count.step());
            EXPECT_EQ(count.columnInt64(0), 35);
        }
        EXPECT_TRUE(QFileInfo::exists(log)) << "the outside reader deleted the store's live log";
        ASSERT_TRUE(storeFive());
        ::kill(pid_t(probe.processId()), SIGKILL);
        probe.waitForFinished(10000);
        ASSERT_EQ(reported.size(), 10);

        SQLiteFrameStoreOptions options;
        options.rootPath = root;
        options.ffmpegPath = folder.filePath(QStringLiteral("no-ffmpeg"));
        SQLiteFrameStore reopened(std::make_shared<FixedKeyStore>(), options);
        QSet<QUuid> stored;
        for (const MemoryFrame& f : reopened.recentFrames(1000))
            stored.insert(f.id);
        EXPECT_EQ(stored.size(), 40);
        for (const QString& id : reported)
            EXPECT_TRUE(stored.contains(QUuid::fromString(id))) << id.toStdString();
    }
}

TEST_F(StoreFaultsTest, AFullDiskFailsAnOpeningOnlyWithAPassingCauseAndLosesNothing) {
    SmallDisk disk(folder.filePath(QStringLiteral("disk")));
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs (needs root): " << disk.reason().toStdString();
    root = folder.filePath(QStringLiteral("disk/Memory"));
    database = root + QStringLiteral("/index.db");
    const QList<QUuid> ids = fill(3);
    disk.fill();
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            auto store = open();
            EXPECT_EQ(store->recentFrames(10).size(), 3) << "a full disk does not stop an opening";
            try {
                store->persistFrame(frame(100));
            } catch (const std::exception& error) {
                EXPECT_TRUE(isPassingStoreFailure(storeFailureCauseOf(error))) << error.what();
            }
        } catch (const std::exception& error) {
            EXPECT_TRUE(isPassingStoreFailure(storeFailureCauseOf(error))) << error.what();
        }
    }
    EXPECT_TRUE(discarded().isEmpty());
    EXPECT_EQ(thumbnailCount(), 3) << "no thumbnail without its row";
    disk.free();
    auto store = open();
    EXPECT_EQ(store->recentFrames(10).size(), 3);
    store->persistFrame(frame(101));
    EXPECT_EQ(store->recentFrames(10).size(), 4);
}

// A disk the system mounted read-only (after an error on it) is told as such, not as a folder's
// owner or permissions that the user would look at in vain; the history is there again once the
// disk is writable.
TEST_F(StoreFaultsTest, ADiskMountedReadOnlyFailsAnOpeningWithItsOwnCauseAndLosesNothing) {
    SmallDisk disk(folder.filePath(QStringLiteral("disk")));
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs (needs root): " << disk.reason().toStdString();
    root = folder.filePath(QStringLiteral("disk/Memory"));
    database = root + QStringLiteral("/index.db");
    fill(3);
    ASSERT_TRUE(disk.setReadOnly(true)) << std::strerror(errno);
    try {
        open();
        ADD_FAILURE() << "a store opened on a read-only disk";
    } catch (const std::exception& error) {
        EXPECT_EQ(storeFailureCauseOf(error), StoreFailureCause::readOnlyFileSystem) << error.what();
        EXPECT_TRUE(isPassingStoreFailure(storeFailureCauseOf(error)));
    }
    ASSERT_TRUE(disk.setReadOnly(false)) << std::strerror(errno);
    auto store = open();
    EXPECT_EQ(store->recentFrames(10).size(), 3);
}

TEST_F(StoreFaultsTest, ASegmentThatCannotBeSealedIsHandedOutOnceAsALoss) {
    SQLiteFrameStoreOptions options;
    const QString failing = folder.filePath(QStringLiteral("ffmpeg-fails"));
    {
        QFile script(failing);
        script.open(QIODevice::WriteOnly);
        script.write("#!/bin/sh\ncat >/dev/null\nexit 1\n");
    }
    QFile::setPermissions(failing, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    options.ffmpegPath = failing;
    auto store = open(options);
    for (int i = 0; i < 15; ++i)
        store->persistFrame(frame(i));
    EXPECT_TRUE(store->takeRecordingLosses().isEmpty());
    store->shutdown();
    const QStringList losses = store->takeRecordingLosses();
    ASSERT_EQ(losses.size(), 1);
    EXPECT_TRUE(losses.first().contains(QStringLiteral("15 recorded frames"))) << losses.first().toStdString();
    EXPECT_TRUE(store->takeRecordingLosses().isEmpty());
}

TEST_F(StoreFaultsTest, ASearchUsesEveryTermOrRefusesTheQuery) {
    auto store = open();
    store->persistFrame(frame(1, QStringLiteral("alpha beta")));
    store->persistAudioChunk(chunk(1, QStringLiteral("alpha beta")));
    // 32 terms, the last found nowhere: nothing matches.
    const QString within = QStringLiteral("alpha ").repeated(31) + QStringLiteral("zzzmissing");
    EXPECT_TRUE(store->searchFrames(within, 10).isEmpty());
    EXPECT_TRUE(store->searchAudioChunks(within, 10).isEmpty());
    EXPECT_EQ(store->searchFrames(QStringLiteral("alpha ").repeated(32), 10).size(), 1);
    EXPECT_EQ(store->searchAudioChunks(QStringLiteral("beta ").repeated(32), 10).size(), 1);
    // A thousand words: refused with a message, never answered with the first 32.
    const QString tooMany = QStringLiteral("alpha ").repeated(999) + QStringLiteral("zzzmissing");
    for (const auto& search : std::initializer_list<std::function<void()>>{
             [&] { store->searchFrames(tooMany, 10); }, [&] { store->searchAudioChunks(tooMany, 10); }}) {
        try {
            search();
            ADD_FAILURE() << "a query of 1000 words was answered";
        } catch (const SearchQueryError& error) {
            EXPECT_EQ(error.description(),
                      QStringLiteral("The search has more than 32 words. Search with fewer words."));
        }
    }
}

} // namespace
} // namespace pastframe::testing
