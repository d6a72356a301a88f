// The engine over the real store when storage fails: a locked keyring or a full disk at start
// leaves the preference on and recording comes back by itself once the trouble goes; a damaged
// database is told and never recorded into; a segment lost at shut-down is told.
#include "engine/StoreNotices.h"
#include "storage/EncryptionKeyStore.h"
#include "storage/SQLiteFrameStore.h"
#include "tests/engine/EngineHarness.h"
#include "tests/storage/FakeSecretItemStore.h"
#include "tests/support/SmallDisk.h"

#include <QCryptographicHash>
#include <QFile>

using namespace pastframe;
using namespace pastframe::testing;

namespace {

constexpr double kRetrySeconds = 30.0;

struct RealStore {
    TemporaryFolder folder;
    QString root = folder.filePath(QStringLiteral("Memory"));
    std::shared_ptr<FakeSecretItemStore> items = std::make_shared<FakeSecretItemStore>();
    std::shared_ptr<EncryptionKeyStore> keys = std::make_shared<EncryptionKeyStore>(items, QStringLiteral("test"));
    std::optional<QString> ffmpeg;

    std::unique_ptr<MemoryFrameStoring> open() const {
        SQLiteFrameStoreOptions options;
        options.rootPath = root;
        options.ffmpegPath = ffmpeg.value_or(folder.filePath(QStringLiteral("no-ffmpeg-here")));
        return std::make_unique<SQLiteFrameStore>(keys, options);
    }
    // An earlier run's history: `count` frames far apart from the harness's pictures.
    void record(int count) const {
        auto store = open();
        for (int i = 0; i < count; ++i) {
            MemoryFrame frame;
            frame.id = QUuid::createUuid();
            frame.capturedAt = dateFromSecondsSince1970(1'700'000'000.0 - 100 + i);
            frame.text = QStringLiteral("earlier line %1 ").arg(i).repeated(40);
            frame.image = signedImage(~0ull);
            frame.signature = FrameSignature{~0ull};
            frame.pixelSize = QSizeF(32, 20);
            store->persistFrame(frame);
        }
    }
    void attach(EngineHarness& h) const {
        h.persistentStore = [this] { return open(); };
        h.settings->setRecordScreenEnabled(true);
        h.settings->setRetentionPeriod(OstrelRetentionPeriod::forever);
    }
};

QStringList storageNotices(const FakeUserNotifier& notifier, const QString& identifier = StoreNotices::kIdentifier) {
    QStringList told;
    for (const UserNotice& notice : notifier.posted())
        if (notice.identifier == identifier)
            told << notice.title + QStringLiteral(" | ") + notice.body;
    return told;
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
    EXPECT_TRUE(h.engine->runState().message().contains(QStringLiteral("-25308")));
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

} // namespace
