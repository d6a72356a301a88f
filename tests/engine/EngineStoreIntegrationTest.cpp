// The engine over the real encrypted store in a temporary folder, with scripted capture services:
// what one run captures, the next run loads; retention reaches the files; shut-down seals video.
#include "engine/OstrelModel.h"
#include "storage/SQLiteDatabase.h"
#include "storage/SQLiteFrameStore.h"
#include "storage/SQLiteStatement.h"
#include "tests/engine/EngineHarness.h"
#include "tests/storage/FixedKeyStore.h"

#include <QDir>
#include <QFileInfo>

using namespace pastframe;
using namespace pastframe::testing;

namespace {

const QString kFFmpeg = QStringLiteral("/usr/bin/ffmpeg");

// A picture large enough for the video encoder, whose signature (read back by the harness's
// signature function) sets it far apart from the others.
QImage screen(uint64_t signature, QColor color) {
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(color);
    image.setText(QStringLiteral("signature"), QString::number(signature));
    return image;
}

// One engine run over the store in `root`: the fakes stand in for the desktop, the store is real.
struct StoreRun {
    QString root;
    std::optional<QString> ffmpeg;
    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<FixedKeyStore> keys = std::make_shared<FixedKeyStore>();
    ManualScheduler* scheduler = nullptr;
    ScriptedScreenCapturer* capturer = nullptr;
    ScriptedOCR* ocr = nullptr;
    OstrelSettings* settings = nullptr;
    std::unique_ptr<OstrelModel> engine;

    StoreRun(const TemporaryFolder& folder, std::shared_ptr<ManualClock> sharedClock,
             std::optional<QString> ffmpegPath = std::nullopt,
             OstrelRetentionPeriod retention = OstrelRetentionPeriod::forever)
        : root(folder.filePath(QStringLiteral("Memory"))), ffmpeg(std::move(ffmpegPath)),
          clock(std::move(sharedClock)) {
        OstrelServices services;
        services.settings =
            std::make_unique<OstrelSettings>(OstrelSettings::openSettingsFile(folder.filePath("settings.json")));
        settings = services.settings.get();
        settings->setOnboardingCompleted(true);
        settings->setRetentionPeriod(retention);
        auto ownedCapturer = std::make_unique<ScriptedScreenCapturer>();
        capturer = ownedCapturer.get();
        capturer->now = [c = clock] { return c->now(); };
        services.capturer = std::move(ownedCapturer);
        auto ownedOCR = std::make_unique<ScriptedOCR>();
        ocr = ownedOCR.get();
        services.recognizer = std::move(ownedOCR);
        services.permissionChecker = std::make_unique<FakePermissionChecker>();
        const QString noFFmpeg = folder.filePath(QStringLiteral("no-ffmpeg-here"));
        services.makePersistentStore =
            [this, noFFmpeg](std::shared_ptr<StoreOpening>) -> std::unique_ptr<MemoryFrameStoring> {
            SQLiteFrameStoreOptions options;
            options.rootPath = root;
            options.ffmpegPath = ffmpeg ? *ffmpeg : noFFmpeg;
            return std::make_unique<SQLiteFrameStore>(keys, options);
        };
        services.makeFallbackStore = []() -> std::unique_ptr<MemoryFrameStoring> {
            ADD_FAILURE() << "the real store did not open";
            return std::make_unique<FakeFrameStore>();
        };
        services.frameSignature = &signatureOfSignedImage;
        services.shouldSuppressCapture = [](const CaptureContext& c) { return c.isPrivateBrowsing; };
        services.powerMonitor = std::make_unique<FakePowerMonitor>();
        services.lockScreenMonitor = std::make_unique<FakeLockScreenMonitor>();
        auto context = std::make_unique<FakeWindowContextTracker>();
        context->context.appBundleIdentifier = QStringLiteral("org.gnome.TextEditor");
        context->context.appName = QStringLiteral("Text Editor");
        context->context.windowTitle = QStringLiteral("ledger.txt");
        services.contextTracker = std::move(context);
        services.audioCoordinator = std::make_unique<FakeAudioCapturer>();
        services.transcriber = std::make_unique<FakeTranscriber>();
        services.isModelDownloaded = [](TranscriptionModel) { return true; };
        services.notifier = std::make_unique<FakeUserNotifier>();
        auto ownedScheduler = std::make_unique<ManualScheduler>(clock.get());
        scheduler = ownedScheduler.get();
        services.scheduler = std::move(ownedScheduler);
        services.clock = clock;
        services.isTimelineWindowVisible = [] { return false; };
        engine = std::make_unique<OstrelModel>(std::move(services));
        settle(); // the store opens and the history loads off this thread
    }

    ~StoreRun() {
        if (engine) {
            settle();
            engine->shutdown();
            settle();
        }
    }

    void settle() {
        ASSERT_TRUE(pumpUntil([this] { return !engine->hasWorkInFlight(); })) << "engine work did not finish";
    }

    // Takes one screenshot through the capture loop, recognised as `text`, and lets it be stored.
    void capture(const QImage& image, const QString& text) {
        capturer->images = {image};
        ocr->result = OCRResult{text, {}};
        if (!engine->isCaptureLoopRunning())
            ASSERT_TRUE(engine->startScreenCapture());
        else
            scheduler->advance(*scheduler->nextDelay());
        scheduler->runDue();
        settle();
    }

    void shutdown() {
        settle();
        engine->shutdown();
        settle();
        engine.reset();
    }
};

QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

TEST(EngineStoreIntegration, CapturedFramesComeBackAfterARestartNewestFirstWithTextAndContext) {
    TemporaryFolder folder;
    auto clock = std::make_shared<ManualClock>();
    QList<QUuid> capturedIDs;
    {
        StoreRun run(folder, clock);
        run.capture(screen(0x0000000000000000ull, Qt::white), QStringLiteral("quarterly ledger"));
        run.capture(screen(0xFFFFFFFF00000000ull, Qt::darkBlue), QStringLiteral("invoice 4471"));
        run.capture(screen(0x00000000FFFFFFFFull, Qt::darkGreen), QStringLiteral("meeting notes"));
        ASSERT_EQ(run.engine->frames().size(), 3) << run.engine->runState().statusText().toStdString();
        for (const MemoryFrame& frame : run.engine->frames())
            capturedIDs.append(frame.id);
        run.shutdown();
    }

    StoreRun restarted(folder, clock);
    restarted.settle();
    const QList<MemoryFrame>& frames = restarted.engine->frames();
    ASSERT_EQ(frames.size(), 3);
    QList<QUuid> reloadedIDs;
    for (const MemoryFrame& frame : frames)
        reloadedIDs.append(frame.id);
    EXPECT_EQ(reloadedIDs, capturedIDs);
    EXPECT_EQ(frames[0].text, QStringLiteral("meeting notes"));
    EXPECT_EQ(frames[1].text, QStringLiteral("invoice 4471"));
    EXPECT_EQ(frames[2].text, QStringLiteral("quarterly ledger"));
    EXPECT_GT(frames[0].capturedAt, frames[1].capturedAt);
    EXPECT_GT(frames[1].capturedAt, frames[2].capturedAt);
    EXPECT_EQ(frames[0].context.appName, QStringLiteral("Text Editor"));
    EXPECT_EQ(frames[0].context.appBundleIdentifier, QStringLiteral("org.gnome.TextEditor"));
    EXPECT_EQ(frames[0].signature.value, 0x00000000FFFFFFFFull);
    ASSERT_TRUE(restarted.engine->lastSignature());
    EXPECT_EQ(restarted.engine->lastSignature()->value, 0x00000000FFFFFFFFull)
        << "the duplicate check continues from the reloaded history";
}

TEST(EngineStoreIntegration, RetentionRemovesOldFramesAndTheirThumbnailFiles) {
    TemporaryFolder folder;
    auto clock = std::make_shared<ManualClock>();
    StoreRun run(folder, clock, std::nullopt, OstrelRetentionPeriod::oneWeek);
    const QString thumbnails = run.root + QStringLiteral("/Thumbnails");
    run.capture(screen(0x0000000000000000ull, Qt::white), QStringLiteral("old one"));
    run.capture(screen(0xFFFFFFFF00000000ull, Qt::darkBlue), QStringLiteral("old two"));
    ASSERT_EQ(run.engine->frames().size(), 2);
    const QUuid oldOne = run.engine->frames()[1].id;
    const QUuid oldTwo = run.engine->frames()[0].id;
    clock->advance(8 * 86400.0);
    run.capture(screen(0x00000000FFFFFFFFull, Qt::darkGreen), QStringLiteral("recent"));
    ASSERT_EQ(run.engine->frames().size(), 3);
    ASSERT_EQ(filesIn(thumbnails).size(), 3);
    ASSERT_TRUE(filesIn(thumbnails).join(' ').contains(oldOne.toString(QUuid::WithoutBraces), Qt::CaseInsensitive))
        << "thumbnail files are named after their frame";

    EXPECT_EQ(run.engine->enforceRetentionPolicy(clock->now()), 2);
    run.settle();

    ASSERT_EQ(run.engine->frames().size(), 1);
    EXPECT_EQ(run.engine->frames()[0].text, QStringLiteral("recent"));
    const QStringList remaining = filesIn(thumbnails);
    ASSERT_EQ(remaining.size(), 1);
    EXPECT_FALSE(remaining.join(' ').contains(oldOne.toString(QUuid::WithoutBraces), Qt::CaseInsensitive));
    EXPECT_FALSE(remaining.join(' ').contains(oldTwo.toString(QUuid::WithoutBraces), Qt::CaseInsensitive));
    run.shutdown();

    StoreRun restarted(folder, clock, std::nullopt, OstrelRetentionPeriod::oneWeek);
    restarted.settle();
    ASSERT_EQ(restarted.engine->frames().size(), 1) << "the purge is on disk, not only in the published list";
    EXPECT_EQ(restarted.engine->frames()[0].text, QStringLiteral("recent"));
}

TEST(EngineStoreIntegration, ShutDownSealsTheOpenSegment) {
    if (!QFileInfo(kFFmpeg).isExecutable())
        GTEST_SKIP() << "no ffmpeg at " << kFFmpeg.toStdString() << ": cannot encode a segment";
    TemporaryFolder folder;
    auto clock = std::make_shared<ManualClock>();
    StoreRun run(folder, clock, kFFmpeg);
    const QString segments = run.root + QStringLiteral("/Segments");
    run.capture(screen(0x0000000000000000ull, Qt::white), QStringLiteral("first"));
    run.capture(screen(0xFFFFFFFF00000000ull, Qt::darkBlue), QStringLiteral("second"));
    run.capture(screen(0x00000000FFFFFFFFull, Qt::darkGreen), QStringLiteral("third"));
    ASSERT_EQ(run.engine->frames().size(), 3);
    EXPECT_TRUE(filesIn(segments).isEmpty()) << "a segment of three frames is still open";
    run.shutdown();

    const QStringList sealed = filesIn(segments);
    ASSERT_EQ(sealed.size(), 1) << sealed.join(' ').toStdString();
    EXPECT_GT(QFileInfo(segments + QLatin1Char('/') + sealed[0]).size(), 0);
    SQLiteDatabase database(run.root + QStringLiteral("/index.db"), run.keys->loadOrCreateDatabaseKey());
    SQLiteStatement count = database.prepare(QStringLiteral("SELECT COUNT(*), COUNT(closed_at) FROM segments;"));
    ASSERT_TRUE(count.step());
    EXPECT_EQ(count.columnInt64(0), 1);
    EXPECT_EQ(count.columnInt64(1), 1) << "the segment's row is closed";
}

} // namespace
