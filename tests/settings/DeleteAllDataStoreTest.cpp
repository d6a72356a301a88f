// "Delete All Data..." over the real encrypted store while the capture loop keeps running.
#include "app/OstrelSettingsEngine.h"
#include "settings/LoadingButton.h"
#include "settings/StorageTab.h"
#include "storage/SQLiteFrameStore.h"
#include "tests/engine/EngineHarness.h"
#include "tests/settings/SettingsTestSupport.h"
#include "tests/storage/FixedKeyStore.h"

#include <QDir>
#include <QLabel>
#include <gtest/gtest.h>

using namespace pastframe;
using namespace pastframe::testing;

namespace {

QImage screen(uint64_t signature, QColor color) {
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(color);
    image.setText(QStringLiteral("signature"), QString::number(signature));
    return image;
}

int filesBelow(const QString& folder) {
    int count = 0;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot))
        count += info.isDir() ? filesBelow(info.filePath()) : 1;
    return count;
}

} // namespace

TEST(DeleteAllData, EmptiesTheRealStoreWithItsFilesAndRecordingGoesOn) {
    TemporaryFolder folder;
    const QString root = folder.filePath(QStringLiteral("Memory"));
    auto clock = std::make_shared<ManualClock>();
    OstrelServices services;
    services.settings = std::make_unique<OstrelSettings>(OstrelSettings::openSettingsFile(folder.filePath("s.json")));
    OstrelSettings& settings = *services.settings;
    settings.setOnboardingCompleted(true);
    settings.setRetentionPeriod(OstrelRetentionPeriod::forever);
    auto capturer = std::make_unique<ScriptedScreenCapturer>();
    ScriptedScreenCapturer& screenFake = *capturer;
    capturer->now = [clock] { return clock->now(); };
    services.capturer = std::move(capturer);
    auto ocr = std::make_unique<ScriptedOCR>();
    ocr->result = OCRResult{QStringLiteral("quarterly ledger"), {}};
    services.recognizer = std::move(ocr);
    services.permissionChecker = std::make_unique<FakePermissionChecker>();
    services.makePersistentStore = [root, ffmpeg = folder.filePath("no-ffmpeg")](
                                       std::shared_ptr<StoreOpening>) -> std::unique_ptr<MemoryFrameStoring> {
        SQLiteFrameStoreOptions options;
        options.rootPath = root;
        options.ffmpegPath = ffmpeg;
        return std::make_unique<SQLiteFrameStore>(std::make_shared<FixedKeyStore>(), options);
    };
    services.makeFallbackStore = []() -> std::unique_ptr<MemoryFrameStoring> {
        return std::make_unique<FakeFrameStore>();
    };
    services.frameSignature = &signatureOfSignedImage;
    services.shouldSuppressCapture = [](const CaptureContext&) { return false; };
    services.powerMonitor = std::make_unique<FakePowerMonitor>();
    services.lockScreenMonitor = std::make_unique<FakeLockScreenMonitor>();
    services.contextTracker = std::make_unique<FakeWindowContextTracker>();
    services.audioCoordinator = std::make_unique<FakeAudioCapturer>();
    services.transcriber = std::make_unique<FakeTranscriber>();
    services.isModelDownloaded = [](TranscriptionModel) { return true; };
    services.notifier = std::make_unique<FakeUserNotifier>();
    auto scheduler = std::make_unique<ManualScheduler>(clock.get());
    ManualScheduler& time = *scheduler;
    services.scheduler = std::move(scheduler);
    services.clock = clock;
    services.elapsedClock = std::make_shared<FollowingElapsedClock>(clock);
    services.isTimelineWindowVisible = [] { return false; };
    OstrelModel engine(std::move(services));
    const auto settle = [&] { ASSERT_TRUE(pumpUntil([&] { return !engine.hasWorkInFlight(); })); };
    settle(); // the store opens and the history loads off this thread
    const auto nextTick = [&] {
        time.advance(*time.nextDelay());
        time.runDue();
        settle();
    };

    screenFake.images = {screen(0, Qt::white)};
    ASSERT_TRUE(engine.startScreenCapture());
    time.runDue();
    settle();
    screenFake.images = {screen(0xFFFFFFFF00000000ull, Qt::darkBlue)};
    nextTick();
    ASSERT_EQ(engine.frames().size(), 2) << engine.runState().statusText().toStdString();
    const QString thumbnails = root + QStringLiteral("/Thumbnails");
    ASSERT_GT(filesBelow(thumbnails), 0);

    OstrelSettingsEngine face(engine);
    StorageTab tab(face, [clock] { return clock->now(); });
    tab.show();
    QSignalSpy finished(&tab, &StorageTab::storageWorkFinished);
    tab.deleteButton()->click();
    clickButton(tab.openConfirmation(), QStringLiteral("Delete All Data"));
    ASSERT_TRUE(pumpUntil([&] { return finished.count() == 1; }));
    settle();
    EXPECT_FALSE(tab.errorLabel()->isVisible());
    EXPECT_TRUE(engine.frames().isEmpty());
    EXPECT_EQ(filesBelow(thumbnails), 0);
    EXPECT_EQ(engine.storageUsage().frameCount, 0);
    EXPECT_EQ(QFileInfo(root + QStringLiteral("/index.db-wal")).size(), 0)
        << "the deletion's log is emptied, so the figure shown is what is left";
    EXPECT_TRUE(engine.isCaptureLoopRunning());

    // The loop keeps recording into the emptied store.
    screenFake.images = {screen(0x00000000FFFFFFFFull, Qt::darkGreen)};
    nextTick();
    EXPECT_EQ(engine.frames().size(), 1);
    EXPECT_EQ(filesBelow(thumbnails), 1);
    engine.shutdown();
    settle();
}
