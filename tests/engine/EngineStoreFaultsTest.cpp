// The engine over the real store when storage fails: a locked keyring or a full disk at start
// leaves the preference on and recording comes back by itself once the trouble goes; a damaged
// database is told and never recorded into; a segment lost at shut-down is told; Delete All Data
// survives a kill once confirmed, and its new keys survive a locked keyring and a full disk.
#include "engine/StoreNotices.h"
#include "engine/base/AppInfo.h"
#include "tests/engine/RealStore.h"
#include "tests/support/FolderCopy.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/WorkerHold.h"

#include <QCryptographicHash>
#include <QFile>

using namespace pastframe;
using namespace pastframe::testing;

namespace {

constexpr double kRetrySeconds = 30.0;

QStringList storageNotices(const FakeUserNotifier& notifier, const QString& identifier = StoreNotices::kIdentifier) {
    QStringList told;
    for (const UserNotice& notice : notifier.posted())
        if (notice.identifier == identifier)
            told << notice.title + QStringLiteral(" | ") + notice.body;
    return told;
}

// How often the line a user's log shows most often came in the test (a line held back and said
// again with its count is the same line).
int mostRepeatedLine(const LogCapture& log) {
    QHash<QString, int> seen;
    int most = 0;
    for (const QString& line : log.eventsThatMatter())
        most = std::max(most, ++seen[line.section(QStringLiteral(" ("), 0, 0)]);
    return most;
}

TEST(EngineStoreFaults, AKeyringLockedAtStartThenUnlockedBringsRecordingBackWithoutARestart) {
    RealStore real;
    real.record(1);
    real.items->lookupFailure = SecretStatus::interactionNotAllowed;
    EngineHarness h;
    real.attach(h);
    h.build();
    h.engine->resumeCaptureIfReady();
    h.settle();
    EXPECT_FALSE(h.engine->isScreenRunning());
    EXPECT_TRUE(h.settings->recordScreenEnabled());
    EXPECT_TRUE(h.engine->runState().message().contains(QStringLiteral("keyring is locked")));
    ASSERT_EQ(storageNotices(*h.notifier).size(), 1);
    EXPECT_TRUE(storageNotices(*h.notifier).first().contains(QStringLiteral("keyring is locked")));
    EXPECT_EQ(real.items->adds, 2) << "no key is made while the keyring is locked";

    real.items->lookupFailure.reset(); // the user unlocks the keyring
    h.advance(kRetrySeconds);
    h.advance(1);
    EXPECT_TRUE(h.engine->isScreenRunning());
    EXPECT_EQ(h.engine->frames().size(), 2) << "the earlier frame, and the one recorded since";
    EXPECT_EQ(h.engine->runState(), OstrelRunState::capturing());
    EXPECT_TRUE(storageNotices(*h.notifier).last().contains(QStringLiteral("recording again")));
    h.engine->shutdown();
    EXPECT_EQ(real.open()->recentFrames(10).size(), 2);
}

TEST(EngineStoreFaults, AFullDiskAtStartThenFreedBringsRecordingBackWithoutARestart) {
    RealStore real;
    SmallDisk disk(real.folder.filePath(QStringLiteral("disk")));
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs (needs root): " << disk.reason().toStdString();
    real.root = real.folder.filePath(QStringLiteral("disk/Memory"));
    real.record(1);
    disk.fill();
    EngineHarness h;
    real.attach(h);
    h.build();
    h.engine->resumeCaptureIfReady();
    h.advance(4);
    // Whether the opening or the first frame meets the full disk, recording waits, and says why.
    EXPECT_TRUE(h.settings->recordScreenEnabled());
    EXPECT_EQ(h.engine->runState().kind(), OstrelRunState::Kind::failed);
    ASSERT_FALSE(storageNotices(*h.notifier).isEmpty());
    EXPECT_TRUE(storageNotices(*h.notifier).first().contains(QStringLiteral("disk that holds your history is full")))
        << storageNotices(*h.notifier).first().toStdString();

    disk.free();
    h.advance(kRetrySeconds);
    h.advance(2);
    EXPECT_TRUE(h.engine->isScreenRunning());
    EXPECT_GE(h.engine->frames().size(), 2);
    EXPECT_NE(h.engine->runState().kind(), OstrelRunState::Kind::failed);
    h.engine->shutdown();
    EXPECT_GE(real.open()->recentFrames(10).size(), 2);
}

TEST(EngineStoreFaults, ADamagedDatabaseIsToldAndNeverRecordedInto) {
    RealStore real;
    real.record(60);
    const QString database = real.root + QStringLiteral("/index.db");
    {
        QFile file(database);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(file.size() / 4096 / 2 * 4096 + 1500);
        file.write(QByteArray(200, '\xa5'));
    }
    const auto hash = [&] {
        QFile file(database);
        file.open(QIODevice::ReadOnly);
        return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
    };
    const QByteArray before = hash();
    EngineHarness h;
    real.attach(h);
    h.build();
    h.engine->resumeCaptureIfReady();
    h.advance(10);
    EXPECT_FALSE(h.engine->isScreenRunning());
    EXPECT_TRUE(h.settings->recordScreenEnabled());
    EXPECT_TRUE(h.engine->runState().message().contains(QStringLiteral("damaged")));
    EXPECT_FALSE(h.engine->isStoreReopenPending());
    ASSERT_EQ(storageNotices(*h.notifier).size(), 1);
    EXPECT_TRUE(storageNotices(*h.notifier).first().contains(QStringLiteral("damaged")));
    h.engine->shutdown();
    EXPECT_EQ(hash(), before);
}

TEST(EngineStoreFaults, ASegmentThatCannotBeSealedAtShutdownIsTold) {
    RealStore real;
    const QString failing = real.folder.filePath(QStringLiteral("ffmpeg-fails"));
    {
        QFile script(failing);
        script.open(QIODevice::WriteOnly);
        script.write("#!/bin/sh\ncat >/dev/null\nexit 1\n");
    }
    QFile::setPermissions(failing, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    real.ffmpeg = failing;
    EngineHarness h;
    real.attach(h);
    h.build();
    ASSERT_TRUE(h.engine->startScreenCapture());
    h.tick();
    ASSERT_EQ(h.engine->frames().size(), 1);
    EXPECT_TRUE(storageNotices(*h.notifier, StoreNotices::kRecordingLostIdentifier).isEmpty());
    h.engine->shutdown();
    const QStringList lost = storageNotices(*h.notifier, StoreNotices::kRecordingLostIdentifier);
    ASSERT_EQ(lost.size(), 1);
    EXPECT_TRUE(lost.first().contains(QStringLiteral("The video of 1 recorded frames could not be saved")))
        << lost.first().toStdString();
}

// The user confirms Delete All Data while the store's worker is busy (here with a frame being
// written; a long retention pass or the reading of a large history alike): the confirmation is on
// disk at once, so a kill at any moment after it deletes the history at the next start, which
// tells the user.
TEST(EngineStoreFaults, ADeletionConfirmedWhileTheStoreIsBusySurvivesAKillAndTheNextStartSaysSo) {
    RealStore real;
    real.record(30);
    const QByteArray keyBefore = real.keys->loadOrCreateDatabaseKey();
    WorkerHold hold;
    real.beforeFrameTransaction = [&hold] { hold.arrive(); };
    EngineHarness h;
    real.attach(h);
    h.build();
    ASSERT_TRUE(h.engine->startScreenCapture());
    h.scheduler->runDue();
    ASSERT_TRUE(pumpUntil([&] { return hold.arrivals() == 1; }));

    std::optional<std::optional<QString>> answer;
    h.engine->clearLocalHistory([&](const std::optional<QString>& error) { answer = error; });
    EXPECT_TRUE(QFileInfo::exists(real.root + QStringLiteral("/.deleting-all-data")))
        << "the confirmation waits for the store's worker";
    // What a kill now leaves behind: the files as they are, and the keyring.
    RealStore killed;
    copyFolder(real.root, killed.root);
    killed.items = real.items->copy();
    killed.keys = std::make_shared<EncryptionKeyStore>(killed.items, QStringLiteral("test"));
    hold.release();
    ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, std::nullopt);
    h.engine->shutdown();

    EngineHarness next;
    killed.attach(next);
    next.build();
    EXPECT_TRUE(next.engine->frames().isEmpty());
    const QStringList told = storageNotices(*next.notifier);
    ASSERT_EQ(told.size(), 2) << told.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(told.first().startsWith(QStringLiteral("Finishing Delete All Data"))) << told.first().toStdString();
    EXPECT_TRUE(told.last().startsWith(QStringLiteral("Delete All Data is finished"))) << told.last().toStdString();
    EXPECT_FALSE(QFileInfo::exists(killed.root + QStringLiteral("/.deleting-all-data")));
    EXPECT_TRUE(QDir(killed.root + QStringLiteral("/Thumbnails")).isEmpty());
    EXPECT_NE(killed.keys->loadOrCreateDatabaseKey(), keyBefore);
    next.engine->shutdown();
    EXPECT_TRUE(killed.open()->recentFrames(100).isEmpty());
    EngineHarness after;
    killed.attach(after);
    after.build();
    EXPECT_TRUE(storageNotices(*after.notifier).isEmpty()) << "told once";
}

// The keyring is locked when the user confirms Delete All Data, then the disk fills up, then the
// keyring is unlocked: the user is told each true cause once, recording waits meanwhile with a
// line a minute at most, and it comes back by itself once there is room, under new keys, in a
// history that opens at the next start.
TEST(EngineStoreFaults, NewKeysAfterALockedKeyringAndAFullDiskBringRecordingBack) {
    RealStore real;
    SmallDisk disk(real.folder.filePath(QStringLiteral("disk")), 16);
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs (needs root): " << disk.reason().toStdString();
    real.root = real.folder.filePath(QStringLiteral("disk/Memory"));
    real.record(20);
    const QByteArray keyBefore = real.keys->loadOrCreateDatabaseKey();
    const auto lockKeyring = [&](bool locked) {
        const std::optional<int> status =
            locked ? std::optional<int>(SecretStatus::interactionNotAllowed) : std::nullopt;
        real.items->lookupFailure = status;
        real.items->addFailure = status;
        real.items->removeFailure = status;
    };
    EngineHarness h;
    changeTheScreenEveryTick(h);
    real.attach(h);
    h.build();
    ASSERT_TRUE(h.engine->startScreenCapture());
    h.advance(2);

    lockKeyring(true);
    ASSERT_EQ(clearHistory(h), std::nullopt);
    h.advance(4);
    QStringList told = storageNotices(*h.notifier);
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told.last().contains(QStringLiteral("keyring is locked"))) << told.last().toStdString();

    disk.fill();
    lockKeyring(false);
    LogCapture log;
    h.advance(4 * kRetrySeconds);
    told = storageNotices(*h.notifier);
    ASSERT_EQ(told.size(), 2) << told.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(told.last().contains(QStringLiteral("disk that holds your history is full")))
        << told.last().toStdString();
    EXPECT_TRUE(h.engine->isScreenRunning());
    EXPECT_LE(mostRepeatedLine(log), 3) << "said once a minute at most";

    disk.free();
    h.advance(kRetrySeconds + 2);
    told = storageNotices(*h.notifier);
    EXPECT_TRUE(told.last().contains(QStringLiteral("recording again"))) << told.last().toStdString();
    ASSERT_FALSE(h.engine->frames().isEmpty());
    EXPECT_NE(h.engine->runState().kind(), OstrelRunState::Kind::failed);
    EXPECT_NE(real.keys->loadOrCreateDatabaseKey(), keyBefore);
    const qsizetype recorded = h.engine->frames().size();
    h.engine->shutdown();
    auto reopened = real.open();
    EXPECT_EQ(reopened->damageDescription(), std::nullopt);
    EXPECT_EQ(reopened->recentFrames(100).size(), recorded) << "only what was recorded after the deletion";
}

// Recording stops on a full disk and the user is told; Delete All Data then goes on a full disk
// with the keyring locked. Once both are well, the notice that the deletion is done and recording
// goes on is the last word, whichever comes first: a write taken again or the deletion finished.
TEST(EngineStoreFaults, TheNoticeThatDeleteAllDataIsFinishedIsTheLastWordOnTheTroubleBeforeIt) {
    RealStore real;
    SmallDisk disk(real.folder.filePath(QStringLiteral("disk")), 16);
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs (needs root): " << disk.reason().toStdString();
    real.root = real.folder.filePath(QStringLiteral("disk/Memory"));
    EngineHarness h;
    changeTheScreenEveryTick(h);
    real.attach(h);
    h.build();
    ASSERT_TRUE(h.engine->startScreenCapture());
    h.advance(6);
    ASSERT_FALSE(h.engine->frames().isEmpty());
    disk.fill();
    h.advance(4);
    QStringList told = storageNotices(*h.notifier);
    ASSERT_EQ(told.size(), 1) << told.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(told.first().contains(QStringLiteral("disk that holds your history is full")));

    real.items->addFailure = SecretStatus::interactionNotAllowed;
    real.items->removeFailure = SecretStatus::interactionNotAllowed;
    ASSERT_EQ(clearHistory(h), std::nullopt);
    EXPECT_TRUE(pumpUntil([&] { return storageNotices(*h.notifier).size() == 2; }));
    h.advance(4);
    told = storageNotices(*h.notifier);
    ASSERT_EQ(told.size(), 2) << told.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(told.last().contains(QStringLiteral("Delete All Data is not finished")));
    EXPECT_TRUE(told.last().contains(QStringLiteral("keyring is locked")));

    real.items->addFailure.reset();
    real.items->removeFailure.reset();
    disk.free();
    h.advance(kRetrySeconds + 2);
    told = storageNotices(*h.notifier);
    ASSERT_GE(told.size(), 3) << told.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(told.last().startsWith(QStringLiteral("Delete All Data is finished")))
        << told.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(told.last().contains(QStringLiteral("recording again")));
    EXPECT_FALSE(h.engine->frames().isEmpty()) << "recording goes on";
    h.engine->shutdown();
}

// Delete All Data confirmed on a full disk with the Settings window in front, so that nothing is
// recorded and no write tries again: the history goes at once, the new keys wait for room and are
// tried again every half minute by themselves, and the user is told once what is left, then that
// it is done.
TEST(EngineStoreFaults, DeleteAllDataOnAFullDiskDeletesAtOnceAndFinishesByItselfOnceThereIsRoom) {
    RealStore real;
    SmallDisk disk(real.folder.filePath(QStringLiteral("disk")), 16);
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs (needs root): " << disk.reason().toStdString();
    real.root = real.folder.filePath(QStringLiteral("disk/Memory"));
    real.record(20);
    const QByteArray keyBefore = real.keys->loadOrCreateDatabaseKey();
    EngineHarness h;
    real.attach(h);
    h.context->context.appBundleIdentifier = AppInfo::bundleIdentifier();
    h.build();
    h.engine->resumeCaptureIfReady();
    h.settle();
    ASSERT_TRUE(h.engine->isScreenRunning());
    ASSERT_EQ(h.engine->frames().size(), 20);
    disk.fill();
    LogCapture log;

    ASSERT_EQ(clearHistory(h), std::nullopt);
    EXPECT_TRUE(h.engine->frames().isEmpty());
    // The notice follows the answer from the store's worker, so it may come a moment later.
    EXPECT_TRUE(pumpUntil([&] { return !storageNotices(*h.notifier).isEmpty(); })) << "never told";
    QStringList told = storageNotices(*h.notifier);
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told.first().contains(QStringLiteral("Delete All Data is not finished"))) << told.first().toStdString();
    EXPECT_TRUE(told.first().contains(QStringLiteral("disk that holds your history is full")));
    h.advance(4 * kRetrySeconds);
    EXPECT_EQ(storageNotices(*h.notifier).size(), 1) << "told once";
    EXPECT_LE(mostRepeatedLine(log), 3);
    EXPECT_TRUE(QFileInfo::exists(real.root + QStringLiteral("/.deleting-all-data")));

    disk.free();
    h.advance(kRetrySeconds + 1);
    told = storageNotices(*h.notifier);
    ASSERT_EQ(told.size(), 2);
    EXPECT_TRUE(told.last().contains(QStringLiteral("Delete All Data is finished"))) << told.last().toStdString();
    EXPECT_FALSE(QFileInfo::exists(real.root + QStringLiteral("/.deleting-all-data")));
    EXPECT_NE(real.keys->loadOrCreateDatabaseKey(), keyBefore);
    EXPECT_TRUE(h.engine->frames().isEmpty()) << "nothing is recorded with the program in front";
    h.engine->shutdown();
    EXPECT_TRUE(real.open()->recentFrames(100).isEmpty());
}

// The keyring that holds the history's keys is deleted while the program records, and the user then
// deletes all data. The key held in memory opened the history deleted: the engine no longer counts it
// as the history's, the notice that said to keep running gives way, and a quit loses nothing; it says
// so, and the next start finishes the deletion and says that nothing is lost with the key. A keyring
// that takes the new keys while the program runs finishes the deletion at once, and a quit then says
// nothing of keys; should that keyring be deleted too, what was recorded since the deletion is lost
// with the program, and the quit says so.
TEST(EngineStoreFaults, AKeyInNoKeyringWhenAllDataIsDeletedIsLostWithNothingAtQuit) {
    const struct {
        const char* name;
        bool keyringMade;
        bool thenDeleted;
        HistoryKeyAtQuit atQuit;
    } cases[] = {
        {"no keyring until the program quits", false, false, HistoryKeyAtQuit::deletionFinishesAtNextStart},
        {"a keyring made for the new keys", true, false, HistoryKeyAtQuit::kept},
        {"that keyring deleted in turn", true, true, HistoryKeyAtQuit::recordedSinceDeletionLost},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RealStore real;
        real.record(3);
        {
            EngineHarness h;
            changeTheScreenEveryTick(h);
            real.attach(h);
            real.follow(h);
            h.build();
            ASSERT_TRUE(h.engine->startScreenCapture());
            h.advance(2);
            real.deleteKeyring();
            ASSERT_TRUE(pumpUntil([&] { return losesRecording(h.engine->historyKeyAtQuit()); }));
            h.settle(); // the notices go out on a worker
            ASSERT_FALSE(h.notifier->postedUnder(StoreNotices::kKeyItemIdentifier).isEmpty());
            ASSERT_EQ(h.notifier->postedUnder(StoreNotices::kKeyItemIdentifier).last().stay,
                      UserNotice::Stay::untilReplaced);

            ASSERT_EQ(clearHistory(h), std::nullopt);
            EXPECT_TRUE(pumpUntil([&] { return !losesRecording(h.engine->historyKeyAtQuit()); }))
                << "the key held opened the history deleted";
            EXPECT_EQ(h.engine->historyKeyAtQuit(), HistoryKeyAtQuit::deletionFinishesAtNextStart);
            h.settle();
            EXPECT_EQ(h.notifier->postedUnder(StoreNotices::kKeyItemIdentifier).last().stay, UserNotice::Stay::aWhile)
                << "a notice that says to keep running stays";
            h.advance(kRetrySeconds);
            EXPECT_TRUE(h.engine->frames().isEmpty()) << "nothing is recorded before the new keys";
            if (c.keyringMade) {
                real.makeKeyring();
                h.advance(4);
                EXPECT_TRUE(pumpUntil([&] { return h.engine->historyKeyAtQuit() == HistoryKeyAtQuit::kept; }));
                EXPECT_FALSE(h.engine->frames().isEmpty()) << "recording goes on under the new keys";
                EXPECT_FALSE(QFileInfo::exists(real.root + QStringLiteral("/.key-in-no-keyring")));
            }
            if (c.thenDeleted) {
                real.deleteKeyring();
                ASSERT_TRUE(pumpUntil([&] { return losesRecording(h.engine->historyKeyAtQuit()); }));
            }
            EXPECT_EQ(h.engine->historyKeyAtQuit(), c.atQuit);
            h.settle();
            const qsizetype toldBefore = h.notifier->postedUnder(StoreNotices::kKeyItemIdentifier).size();
            h.engine->shutdown();
            const QList<UserNotice> told = h.notifier->postedUnder(StoreNotices::kKeyItemIdentifier);
            const std::optional<UserNotice> atQuit = StoreNotices::keyAtQuit(c.atQuit);
            ASSERT_EQ(told.size(), toldBefore + (atQuit ? 1 : 0));
            if (atQuit) {
                EXPECT_EQ(told.last().body.toStdString(), atQuit->body.toStdString());
            }
        }
        real.opening.reset();
        EXPECT_EQ(QFileInfo::exists(real.root + QStringLiteral("/.deleting-all-data")), !c.keyringMade);
        if (c.keyringMade)
            continue;
        // The next start, with a keyring again.
        real.items->hasCollection = true;
        EngineHarness next;
        real.attach(next);
        real.follow(next);
        next.build();
        next.advance(4);
        EXPECT_TRUE(next.engine->frames().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(real.root + QStringLiteral("/.deleting-all-data")));
        const QList<UserNotice> told = next.notifier->postedUnder(StoreNotices::kKeyItemIdentifier);
        ASSERT_EQ(told.size(), 1);
        EXPECT_EQ(told.first().body.toStdString(),
                  StoreNotices::lastRunKey(StoreOpening::LastRunKeyNews::deletedAnyway).body.toStdString());
        next.engine->shutdown();
        real.opening.reset();
    }
}

// Delete All Data held up by a full disk when the program quits, told as not finished: the next
// start finishes it, whether there is room again by then or only later, and says that it is
// finished as the last word on it, in the place of every notice before.
TEST(EngineStoreFaults, ADeletionHeldUpWhenTheProgramQuitIsToldFinishedWhenTheNextRunFinishesIt) {
    const struct {
        const char* name;
        bool roomBeforeTheStart;
    } cases[] = {
        {"room again before the next start", true},
        {"room only after the next start", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RealStore real;
        SmallDisk disk(real.folder.filePath(QStringLiteral("disk")), 16);
        if (!disk.mounted())
            GTEST_SKIP() << "cannot mount a small tmpfs (needs root): " << disk.reason().toStdString();
        real.root = real.folder.filePath(QStringLiteral("disk/Memory"));
        real.record(20);
        {
            EngineHarness earlier;
            real.attach(earlier);
            earlier.build();
            disk.fill();
            ASSERT_EQ(clearHistory(earlier), std::nullopt);
            earlier.settle();
            const QStringList told = storageNotices(*earlier.notifier);
            ASSERT_EQ(told.size(), 1);
            ASSERT_TRUE(told.first().startsWith(QStringLiteral("Delete All Data is not finished")))
                << told.first().toStdString();
            earlier.engine->shutdown();
        }
        ASSERT_TRUE(QFileInfo::exists(real.root + QStringLiteral("/.deleting-all-data")));
        if (c.roomBeforeTheStart)
            disk.free();

        EngineHarness h;
        changeTheScreenEveryTick(h);
        real.attach(h);
        h.build();
        h.engine->resumeCaptureIfReady();
        h.advance(2 * kRetrySeconds);
        disk.free();
        h.advance(kRetrySeconds + 4);
        const QStringList told = storageNotices(*h.notifier);
        ASSERT_FALSE(told.isEmpty());
        EXPECT_TRUE(told.last().startsWith(QStringLiteral("Delete All Data is finished")))
            << told.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(told.filter(QStringLiteral("Delete All Data is finished")).size(), 1)
            << told.join(QLatin1Char('\n')).toStdString();
        EXPECT_FALSE(QFileInfo::exists(real.root + QStringLiteral("/.deleting-all-data")));
        EXPECT_FALSE(h.engine->frames().isEmpty()) << "recording goes on";
        h.engine->shutdown();
    }
}

// A start that finds Delete All Data unfinished on a full disk: the opening is tried again every
// half minute, told once and logged once a minute at most; once there is room the deletion is
// finished before anything is recorded, the user is told so once, and recording goes on under
// new keys.
TEST(EngineStoreFaults, AnUnfinishedDeletionMetByAFullDiskIsFinishedOnceThereIsRoom) {
    RealStore real;
    SmallDisk disk(real.folder.filePath(QStringLiteral("disk")), 16);
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs (needs root): " << disk.reason().toStdString();
    real.root = real.folder.filePath(QStringLiteral("disk/Memory"));
    real.record(20);
    const QByteArray keyBefore = real.keys->loadOrCreateDatabaseKey();
    {
        // The last run deleted the history and quit while its keys still waited for the keyring.
        auto store = real.open();
        real.items->removeFailure = SecretStatus::interactionNotAllowed;
        store->deleteAllData();
        real.items->removeFailure.reset();
    }
    ASSERT_TRUE(QFileInfo::exists(real.root + QStringLiteral("/.deleting-all-data")));
    disk.fill();
    LogCapture log;
    EngineHarness h;
    changeTheScreenEveryTick(h);
    real.attach(h);
    h.build();
    h.engine->resumeCaptureIfReady();
    h.advance(4 * kRetrySeconds);
    QStringList told = storageNotices(*h.notifier);
    ASSERT_EQ(told.size(), 1) << told.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(told.first().contains(QStringLiteral("disk that holds your history is full")))
        << told.first().toStdString();
    EXPECT_LE(mostRepeatedLine(log), 3) << "said once a minute at most";

    disk.free();
    h.advance(kRetrySeconds + 4);
    told = storageNotices(*h.notifier);
    EXPECT_EQ(told.filter(QStringLiteral("Finishing Delete All Data")).size(), 1)
        << told.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(told.last().startsWith(QStringLiteral("Delete All Data is finished"))) << told.last().toStdString();
    EXPECT_TRUE(told.last().contains(QStringLiteral("recording again")));
    ASSERT_FALSE(h.engine->frames().isEmpty());
    EXPECT_NE(real.keys->loadOrCreateDatabaseKey(), keyBefore);
    const qsizetype recorded = h.engine->frames().size();
    h.engine->shutdown();
    EXPECT_EQ(real.open()->recentFrames(100).size(), recorded) << "nothing of the deleted history";
}

} // namespace
