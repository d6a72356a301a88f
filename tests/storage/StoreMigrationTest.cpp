// A store written by the version-3 code, opened by the current one: brought up to date once with
// nothing lost, or, when that fails, left exactly as it was with the reason given.
#include "storage/SQLiteDatabase.h"
#include "storage/SQLiteFrameStore.h"
#include "storage/StoreMigrationError.h"
#include "tests/storage/FixedKeyStoreFolder.h"
#include "tests/storage/FrameStoreContract.h"
#include "tests/storage/Version3Store.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace pastframe::testing {
namespace {

class StoreMigrationTest : public ::testing::Test, protected FrameStoreRecords, protected FixedKeyStoreFolder {
protected:
    MemoryFrame m_invoice = frame(10, QStringLiteral("invoice 2024 total"));
    MemoryFrame m_gone = frame(20, QStringLiteral("invoice draft"));
    MemoryFrame m_earlier = frame(-30, QStringLiteral("invoice sent before the clock moved"));
    PersistedAudioChunk m_talk = chunk(15, QStringLiteral("Let's discuss the Invoice"));

    void SetUp() override {
        version3::makeStore(m_root, m_keys->loadOrCreateDatabaseKey());
        auto database = connect();
        for (const MemoryFrame& made : {m_invoice, m_gone, m_earlier})
            version3::writeFrame(*database, made);
        version3::markFrameDeleted(*database, m_gone.id);
        version3::writeChunk(*database, m_talk);
        database->execute(
            QStringLiteral(
                "INSERT INTO ocr_regions(frame_id, text, x, y, width, height) VALUES ('%1', 'invoice', 0, 0, 1, 1);")
                .arg(StoreEncoding::uuidText(m_invoice.id)));
    }

    QStringList rows(const QString& sql) {
        auto database = connect();
        SQLiteStatement statement = database->prepare(sql);
        QStringList result;
        while (statement.step()) {
            QStringList fields;
            for (int i = 0; i < statement.columnCount(); ++i)
                fields.append(statement.columnText(i).value_or(QStringLiteral("NULL")));
            result.append(fields.join(QLatin1Char('|')));
        }
        return result;
    }
    // Everything a user's history consists of, plus the layout and the version.
    QStringList dump() {
        QStringList all = rows(QStringLiteral("SELECT type, name, sql FROM sqlite_master ORDER BY name;"));
        for (const char* sql : {"SELECT * FROM schema_version ORDER BY version;", "SELECT * FROM frames ORDER BY id;",
                                "SELECT * FROM ocr_regions ORDER BY id;", "SELECT * FROM audio_chunks ORDER BY id;",
                                "SELECT * FROM segments ORDER BY id;", "SELECT * FROM purge_queue ORDER BY id;"})
            all += rows(QString::fromLatin1(sql));
        return all;
    }
    QStringList history() {
        QStringList all;
        for (const char* sql : {"SELECT * FROM frames ORDER BY id;", "SELECT * FROM ocr_regions ORDER BY id;",
                                "SELECT * FROM audio_chunks ORDER BY id;"})
            all += rows(QString::fromLatin1(sql));
        return all;
    }
};

TEST_F(StoreMigrationTest, AVersion3StoreIsBroughtUpToDateOnceWithNothingLost) {
    const QStringList before = history();
    {
        auto store = openStore();
        EXPECT_EQ(store->searchFrames(QStringLiteral("inv"), 10), (QList<QUuid>{m_invoice.id, m_earlier.id}));
        const QList<PersistedAudioChunk> found = store->searchAudioChunks(QStringLiteral("invoice"), 10);
        ASSERT_EQ(found.size(), 1);
        EXPECT_EQ(found.front().id, m_talk.id);
        EXPECT_EQ(store->searchAudioChunks(QStringLiteral("in"), 10).size(), 1) << "short terms have an index too";
    }
    EXPECT_EQ(history(), before);
    EXPECT_EQ(rows(QStringLiteral("SELECT MAX(version) FROM schema_version;")), QStringList{QStringLiteral("6")});
    EXPECT_EQ(rows(QStringLiteral("SELECT count(*) FROM frame_search_rows;")), QStringList{QStringLiteral("2")})
        << "the frame marked deleted is not indexed again";
    EXPECT_EQ(rows(QStringLiteral("SELECT name FROM sqlite_master WHERE name LIKE '%previous%' OR name LIKE "
                                  "'%search_order%';")),
              QStringList{});

    // A second opening finds nothing to do.
    const QStringList migrated = dump();
    { auto store = openStore(); }
    EXPECT_EQ(dump(), migrated);
}

TEST_F(StoreMigrationTest, AFailedMigrationLeavesTheStoreAsItWasAndSaysSo) {
    // Refuses the very last step, after every index has been rebuilt.
    connect()->execute(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON schema_version\n"
                                      "BEGIN SELECT RAISE(ABORT, 'refused for the test'); END;"));
    const QStringList before = dump();
    {
        LogCapture log;
        try {
            openStore();
            FAIL() << "the store opened although its migration failed";
        } catch (const StoreMigrationError& error) {
            EXPECT_TRUE(error.description().startsWith(
                QStringLiteral("The local history could not be brought up to date and was left as it was: ")))
                << error.description().toStdString();
            EXPECT_TRUE(error.description().contains(QStringLiteral("refused for the test")));
        }
        const QStringList logged = log.messages(QStringLiteral("com.tovermil.Pastframe.storage"));
        EXPECT_TRUE(std::any_of(logged.cbegin(), logged.cend(), [](const QString& line) {
            return line.contains(QStringLiteral("left as it was"));
        })) << logged.join(QLatin1Char('\n')).toStdString();
    }
    EXPECT_EQ(dump(), before);
    EXPECT_TRUE(QFile::exists(m_root + QStringLiteral("/index.db"))) << "nothing was moved aside";

    // Once the cause is gone, the next opening succeeds.
    connect()->execute(QStringLiteral("DROP TRIGGER refuse;"));
    auto store = openStore();
    EXPECT_EQ(store->searchFrames(QStringLiteral("invoice"), 10), (QList<QUuid>{m_invoice.id, m_earlier.id}));
}

TEST_F(StoreMigrationTest, BringingALargeHistoryUpToDateTellsHowFarItHasComeAndCanBeGivenUp) {
    {
        auto database = connect();
        database->execute(QStringLiteral("PRAGMA synchronous = OFF;"));
        for (int i = 0; i < 2500; ++i)
            version3::writeFrame(*database, frame(100 + i, QStringLiteral("ledger line %1").arg(i)));
    }
    const QStringList before = dump();
    struct Told {
        std::vector<std::optional<double>> fractions;
        std::shared_ptr<StoreOpening> opening;
    };
    const auto openingThatTells = [](Told& told, bool givesUp) {
        told.opening = std::make_shared<StoreOpening>(
            StoreOpening::Listeners{[&told, givesUp](const StoreOpening::Progress& progress) {
                                        if (progress.step != StoreOpening::Step::updating)
                                            return; // the check of every page before it
                                        told.fractions.push_back(progress.fraction);
                                        if (givesUp && progress.fraction)
                                            told.opening->cancel();
                                    },
                                    {}});
        return told.opening;
    };

    Told givenUp;
    EXPECT_THROW(openStore(openingThatTells(givenUp, true)), StoreOpening::Cancelled);
    EXPECT_EQ(dump(), before) << "a migration given up leaves the store as it was";

    Told completed;
    auto store = openStore(openingThatTells(completed, false));
    ASSERT_GE(completed.fractions.size(), 3u);
    EXPECT_FALSE(completed.fractions.front()) << "a step that cannot tell how far it is says so";
    double last = 0;
    for (size_t i = 1; i < completed.fractions.size(); ++i) {
        ASSERT_TRUE(completed.fractions[i]);
        EXPECT_GE(*completed.fractions[i], last);
        EXPECT_LE(*completed.fractions[i], 1.0);
        last = *completed.fractions[i];
    }
    EXPECT_GT(last, 0.5);
    EXPECT_EQ(store->searchFrames(QStringLiteral("ledger"), 10).size(), 10);
}

class StoreMigrationOnASmallDiskTest : public ::testing::Test, protected FrameStoreRecords {};

// A disk that fills up while the layout is brought up to date is a full disk, which passes: the
// store is left as it was, and opens once there is room.
TEST_F(StoreMigrationOnASmallDiskTest, ADiskThatFillsUpIsToldAsAFullDiskAndTheStoreOpensOnceThereIsRoom) {
    TemporaryFolder folder;
    SmallDisk disk(folder.filePath(QStringLiteral("disk")), 8);
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs (needs root): " << disk.reason().toStdString();
    const QString root = folder.filePath(QStringLiteral("disk/Memory"));
    const auto keys = std::make_shared<FixedKeyStore>();
    version3::makeStore(root, keys->loadOrCreateDatabaseKey());
    {
        SQLiteDatabase database(root + QStringLiteral("/index.db"), keys->loadOrCreateDatabaseKey());
        for (int i = 0; i < 300; ++i)
            version3::writeFrame(database, frame(i, QStringLiteral("ledger line %1 of the year ").arg(i).repeated(30)));
    }
    SQLiteFrameStoreOptions options;
    options.rootPath = root;
    options.ffmpegPath = folder.filePath(QStringLiteral("no-ffmpeg-here"));
    disk.fill(64 * 1024);
    try {
        SQLiteFrameStore store(keys, options);
        ADD_FAILURE() << "brought up to date on a full disk";
    } catch (const StoreMigrationError& error) {
        EXPECT_EQ(storeFailureCauseOf(error), StoreFailureCause::diskFull) << error.description().toStdString();
    }
    disk.free();
    SQLiteFrameStore store(keys, options);
    EXPECT_EQ(store.recentFrames(1000).size(), 300);
}

} // namespace
} // namespace pastframe::testing
