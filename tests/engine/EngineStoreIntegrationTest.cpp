// The engine over the real encrypted store in a temporary folder, with scripted capture services:
// what one run captures, the next run loads; retention reaches the files; shut-down seals video.
#include "engine/OstrelModel.h"
#include "engine/SafeguardNotices.h"
#include "engine/StoreNotices.h"
#include "storage/SQLiteDatabase.h"
#include "storage/SQLiteFrameStore.h"
#include "storage/SQLiteStatement.h"
#include "tests/engine/EngineHarness.h"
#include "tests/storage/FixedKeyStore.h"
#include "tests/support/WorkerHold.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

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

// Where a run's settings come from: the test's retention period, or the file as it stands.
enum class SettingsSource { givenRetention, fileAsItStands };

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
    FakeWindowContextTracker* context = nullptr;
    FakeUserNotifier* notifier = nullptr;
    std::unique_ptr<OstrelModel> engine;

    StoreRun(const TemporaryFolder& folder, std::shared_ptr<ManualClock> sharedClock,
             std::optional<QString> ffmpegPath = std::nullopt,
             OstrelRetentionPeriod retention = OstrelRetentionPeriod::forever,
             SettingsSource source = SettingsSource::givenRetention)
        : root(folder.filePath(QStringLiteral("Memory"))), ffmpeg(std::move(ffmpegPath)),
          clock(std::move(sharedClock)) {
        OstrelServices services;
        services.settings = OstrelSettings::fromFile(folder.filePath("settings.json"),
                                                     SQLiteFrameStore::holdsHistory(root) ? EarlierHistory::kept
                                                                                          : EarlierHistory::none);
        settings = services.settings.get();
        if (source == SettingsSource::givenRetention) {
            settings->setOnboardingCompleted(true);
            settings->setRetentionPeriod(retention);
        }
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
        // As the privacy filter does: private windows and excluded applications are never stored.
        services.shouldSuppressCapture = [this](const CaptureContext& c) {
            return c.isPrivateBrowsing ||
                   (c.appBundleIdentifier &&
                    settings->effectiveExcludedBundleIdentifiers().contains(*c.appBundleIdentifier));
        };
        services.powerMonitor = std::make_unique<FakePowerMonitor>();
        services.lockScreenMonitor = std::make_unique<FakeLockScreenMonitor>();
        auto ownedContext = std::make_unique<FakeWindowContextTracker>();
        context = ownedContext.get();
        context->context.appBundleIdentifier = QStringLiteral("org.gnome.TextEditor");
        context->context.appName = QStringLiteral("Text Editor");
        context->context.windowTitle = QStringLiteral("ledger.txt");
        services.contextTracker = std::move(ownedContext);
        services.audioCoordinator = std::make_unique<FakeAudioCapturer>();
        services.transcriber = std::make_unique<FakeTranscriber>();
        services.isModelDownloaded = [](TranscriptionModel) { return true; };
        auto ownedNotifier = std::make_unique<FakeUserNotifier>();
        notifier = ownedNotifier.get();
        services.notifier = std::move(ownedNotifier);
        auto ownedScheduler = std::make_unique<ManualScheduler>(clock.get());
        scheduler = ownedScheduler.get();
        services.scheduler = std::move(ownedScheduler);
        services.clock = clock;
        services.elapsedClock = std::make_shared<FollowingElapsedClock>(clock);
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

// The user confirms Delete All Data while a frame's text is being read, with earlier frames in the
// open segment's encoder: nothing captured before is on disk afterwards, not after a restart
// either, and the next frame begins the new history.
TEST(EngineStoreIntegration, AFrameBeingReadWhenTheHistoryIsClearedLeavesNothingOnDisk) {
    if (!QFileInfo(kFFmpeg).isExecutable())
        GTEST_SKIP() << "no ffmpeg at " << kFFmpeg.toStdString() << ": cannot encode a segment";
    TemporaryFolder folder;
    auto clock = std::make_shared<ManualClock>();
    {
        StoreRun run(folder, clock, kFFmpeg);
        run.capture(screen(0x0000000000000000ull, Qt::white), QStringLiteral("before one"));
        run.capture(screen(0xFFFFFFFF00000000ull, Qt::darkBlue), QStringLiteral("before two"));
        ASSERT_EQ(run.engine->frames().size(), 2);

        WorkerHold hold;
        run.ocr->beforeAnswer = [&] { hold.arrive(); };
        run.capturer->images = {screen(0x00000000FFFFFFFFull, Qt::darkGreen)};
        run.ocr->result = OCRResult{QStringLiteral("read while deleting"), {}};
        run.scheduler->advance(*run.scheduler->nextDelay());
        ASSERT_TRUE(pumpUntil([&] { return hold.arrivals() == 1; }));
        std::optional<std::optional<QString>> cleared;
        run.engine->clearLocalHistory([&](const std::optional<QString>& error) { cleared = error; });
        ASSERT_TRUE(pumpUntil([&] { return cleared.has_value(); }));
        ASSERT_EQ(*cleared, std::nullopt);
        hold.release();
        run.settle();
        EXPECT_TRUE(run.engine->frames().isEmpty());
        EXPECT_TRUE(filesIn(run.root + QStringLiteral("/Thumbnails")).isEmpty());

        run.capture(screen(0xF0F0F0F0F0F0F0F0ull, Qt::darkRed), QStringLiteral("after"));
        ASSERT_EQ(run.engine->frames().size(), 1);
        run.shutdown();
    }

    StoreRun restarted(folder, clock, kFFmpeg);
    ASSERT_EQ(restarted.engine->frames().size(), 1);
    EXPECT_EQ(restarted.engine->frames()[0].text, QStringLiteral("after"));
    EXPECT_EQ(filesIn(restarted.root + QStringLiteral("/Thumbnails")).size(), 1);
    EXPECT_EQ(filesIn(restarted.root + QStringLiteral("/Segments")).size(), 1) << "only the new history's video";
}

// A hand edit of the settings file with one mistake, over a history of 400 days: nothing is deleted
// at the start nor by the purge loop, the excluded application stays excluded, the user is told
// what is wrong and where the file is. When the mistake is in the retention period itself, the
// deleting waits until the user chooses the period again.
TEST(EngineStoreIntegration, AMistakeInTheSettingsFileDeletesNoHistory) {
    struct Case {
        const char* name;
        QByteArray file;
        bool retentionHeld;
    };
    const Case cases[] = {
        {"a comma before the closing brace",
         R"({"onboardingCompleted": true, "retentionPeriod": "forever", "blacklistedBundleIdentifiers": ["vault.app"],})",
         false},
        {"the period itself unreadable",
         R"({"onboardingCompleted": true, "retentionPeriod": forever, "blacklistedBundleIdentifiers": ["vault.app"]})",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        auto clock = std::make_shared<ManualClock>();
        {
            StoreRun first(folder, clock);
            for (int i = 0; i < 5; ++i) {
                first.capture(screen(i % 2 == 0 ? 0 : ~0ull, i % 2 == 0 ? Qt::white : Qt::darkBlue),
                              QStringLiteral("page %1").arg(i));
                clock->advance(100 * 86400.0);
            }
            ASSERT_EQ(first.engine->frames().size(), 5);
            first.shutdown();
        }
        // Typed by hand, and no copy of an earlier file beside it.
        QFile file(folder.filePath("settings.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.file);
        file.close();
        QFile::remove(folder.filePath("settings.json.last-good"));

        StoreRun next(folder, clock, std::nullopt, OstrelRetentionPeriod::forever, SettingsSource::fileAsItStands);
        next.settle();
        next.scheduler->advance(OstrelModel::kPurgeInterval.count() / 1000.0);
        next.settle();
        EXPECT_EQ(next.engine->frames().size(), 5);
        EXPECT_EQ(filesIn(next.root + QStringLiteral("/Thumbnails")).size(), 5);
        EXPECT_TRUE(next.settings->onboardingCompleted());
        EXPECT_TRUE(next.settings->effectiveExcludedBundleIdentifiers().contains(QStringLiteral("vault.app")));
        EXPECT_EQ(next.settings->isRetentionHeld(), c.retentionHeld);
        ASSERT_TRUE(pumpUntil([&] { return !next.notifier->posted().isEmpty(); }));
        const UserNotice told = next.notifier->posted().first();
        EXPECT_TRUE(told.body.contains(QStringLiteral("settings.json"))) << told.body.toStdString();
        EXPECT_TRUE(told.body.contains(QStringLiteral("settings.json.unreadable"))) << told.body.toStdString();
        EXPECT_EQ(told.body.contains(QStringLiteral("Settings, Storage")), c.retentionHeld) << told.body.toStdString();

        if (c.retentionHeld) {
            // Choosing a period is the user's word: from then on retention works as before.
            next.settings->setRetentionPeriod(OstrelRetentionPeriod::oneYear);
            EXPECT_EQ(next.engine->enforceRetentionPolicy(clock->now()), 2) << "the two frames older than a year";
        }
    }
}

// A history of 16 frames recorded 400 days ago and two of yesterday (the clock is no reason to
// hold deleting), by runs whose settings keep history forever, exclude VaultTerm and record the
// screen; `written` gets the settings file as those runs left it. The clock ends a day later.
void recordOldHistory(const TemporaryFolder& made, const std::shared_ptr<ManualClock>& clock, QByteArray* written) {
    {
        StoreRun first(made, clock);
        first.settings->setBlacklistedBundleIdentifiers({QStringLiteral("VaultTerm")});
        for (int i = 0; i < 16; ++i)
            first.capture(screen(i % 2 == 0 ? 0 : ~0ull, i % 2 == 0 ? Qt::white : Qt::darkBlue),
                          QStringLiteral("page %1").arg(i));
        ASSERT_EQ(first.engine->frames().size(), 16);
        first.shutdown();
    }
    clock->advance(399 * 86400.0);
    {
        StoreRun yesterday(made, clock);
        yesterday.capture(screen(0x00000000FFFFFFFFull, Qt::darkGreen), QStringLiteral("yesterday"));
        yesterday.capture(screen(0xFFFFFFFF00000000ull, Qt::darkRed), QStringLiteral("yesterday again"));
        ASSERT_EQ(yesterday.engine->frames().size(), 18);
        yesterday.shutdown();
    }
    QFile file(made.filePath("settings.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    *written = file.readAll();
    const QJsonObject settings = QJsonDocument::fromJson(*written).object();
    ASSERT_EQ(settings.value("retentionPeriod").toString(), QStringLiteral("forever"));
    ASSERT_TRUE(settings.value("recordScreenEnabled").toBool());
    ASSERT_TRUE(QFile::exists(made.filePath("settings.json.last-good")));
    clock->advance(86400.0);
}

// Copies a folder with everything in it.
void copyFolder(const QString& from, const QString& to) {
    QDir().mkpath(to);
    const QDir source(from);
    for (const QFileInfo& entry : source.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QString target = to + QLatin1Char('/') + entry.fileName();
        if (entry.isDir())
            copyFolder(entry.absoluteFilePath(), target);
        else
            ASSERT_TRUE(QFile::copy(entry.absoluteFilePath(), target)) << target.toStdString();
    }
}

// A settings file lost whole (gone, empty, a folder, random bytes, no JSON object), holding a value
// of the wrong type or lacking a setting the program always writes, beside a history of 16 frames
// recorded 400 days ago and two of yesterday, with the settings of those runs (keep history
// forever, VaultTerm excluded, recording on) in the last good copy or without it: nothing is
// deleted at the start nor by the purge loop, the excluded application is not recorded, set-up is
// not shown again, recording stays on where the copy says so, and the user is told what was lost
// or where it came from, never that everything could be read.
TEST(EngineStoreIntegration, ASettingsFileLostOrOfTheWrongTypeBesideAHistoryDeletesAndRecordsNothing) {
    TemporaryFolder made;
    auto clock = std::make_shared<ManualClock>();
    QByteArray written;
    ASSERT_NO_FATAL_FAILURE(recordOldHistory(made, clock, &written));
    const QJsonObject good = QJsonDocument::fromJson(written).object();

    const auto withMember = [&](const char* key, const QJsonValue& value) {
        QJsonObject object = good;
        object.insert(QString::fromUtf8(key), value);
        return QJsonDocument(object).toJson();
    };
    // The program always writes these: a file without one lost it.
    const auto withoutMember = [&](const char* key) {
        QJsonObject object = good;
        object.remove(QString::fromUtf8(key));
        return QJsonDocument(object).toJson();
    };
    QByteArray randomBytes(4096, '\0');
    QRandomGenerator(57).fillRange(reinterpret_cast<quint32*>(randomBytes.data()), randomBytes.size() / 4);
    const QByteArray nested(100000, '[');
    const QByteArray missing = "<no file>";
    const QByteArray folder = "<a folder>";
    struct Case {
        const char* name;
        QByteArray file;
        bool lastGoodCopy;
        bool retentionHeld;
        bool exclusionsUnconfirmed;
        bool recordScreenEnabled;
        const char* told;
    };
    const Case cases[] = {
        {"no file", missing, true, true, false, true, "last good copy"},
        {"an empty file", "", true, true, false, true, "last good copy"},
        {"a folder in the file's place", folder, true, true, false, true, "last good copy"},
        {"the period as true", withMember("retentionPeriod", true), true, true, false, true, "Retention Period"},
        {"the period in a list", withMember("retentionPeriod", QJsonArray{"forever"}), true, true, false, true,
         "Retention Period"},
        {"the period as null", withMember("retentionPeriod", QJsonValue::Null), true, true, false, true,
         "Retention Period"},
        {"the period in an object", withMember("retentionPeriod", QJsonObject{{"v", "forever"}}), true, true, false,
         true, "Retention Period"},
        {"the exclusions as a text", withMember("blacklistedBundleIdentifiers", "VaultTerm"), true, false, false, true,
         "Apps Excluded from Capture"},
        {"set-up done as a text", withMember("onboardingCompleted", "true"), true, false, false, true,
         "that set-up was done"},
        {"recording on as a text", withMember("recordScreenEnabled", "yes"), true, false, false, true, "Record Screen"},
        {"an empty file, no copy", "", false, true, true, false, "back to their defaults"},
        {"the exclusions as a text, no copy", withMember("blacklistedBundleIdentifiers", "VaultTerm"), false, false,
         true, true, "Settings, Privacy"},
        {"random bytes", randomBytes, true, true, false, true, "last good copy"},
        {"random bytes, no copy", randomBytes, false, true, true, false, "back to their defaults"},
        {"100,000 nested brackets, no copy", nested, false, true, true, false, "back to their defaults"},
        {"an array, no copy", "[\"forever\", \"VaultTerm\"]", false, true, true, false, "back to their defaults"},
        {"without the period", withoutMember("retentionPeriod"), true, true, false, true, "Retention Period"},
        {"without the period, no copy", withoutMember("retentionPeriod"), false, true, false, true,
         "Settings, Storage"},
        {"without the exclusions, no copy", withoutMember("blacklistedBundleIdentifiers"), false, false, true, true,
         "Settings, Privacy"},
        {"without recording on, no copy", withoutMember("recordScreenEnabled"), false, false, false, false,
         "switch it on in the menu"},
        {"without set-up done, no copy", withoutMember("onboardingCompleted"), false, false, false, true,
         "Set-up is not shown again"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder run;
        copyFolder(made.path(), run.path());
        const QString path = run.filePath("settings.json");
        QFile::remove(path);
        if (c.file == folder) {
            ASSERT_TRUE(QDir().mkdir(path));
        } else if (c.file != missing) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.file);
        }
        if (!c.lastGoodCopy)
            QFile::remove(path + ".last-good");
        ++n;

        StoreRun next(run, clock, std::nullopt, OstrelRetentionPeriod::forever, SettingsSource::fileAsItStands);
        next.settle();
        next.scheduler->advance(OstrelModel::kPurgeInterval.count() / 1000.0);
        next.settle();
        EXPECT_EQ(next.engine->frames().size(), 18);
        EXPECT_EQ(filesIn(next.root + QStringLiteral("/Thumbnails")).size(), 18);
        EXPECT_TRUE(next.settings->onboardingCompleted()) << "set-up is not shown again";
        EXPECT_EQ(next.settings->recordScreenEnabled(), c.recordScreenEnabled);
        EXPECT_EQ(next.settings->isRetentionHeld(), c.retentionHeld);
        EXPECT_EQ(next.settings->areExcludedApplicationsUnconfirmed(), c.exclusionsUnconfirmed);

        // The excluded application in front: recording waits for the list, or leaves it out.
        next.context->context.appBundleIdentifier = QStringLiteral("VaultTerm");
        next.context->context.appName = QStringLiteral("VaultTerm");
        next.capturer->images = {screen(0x5555555555555555ull, Qt::black)};
        next.ocr->result = OCRResult{QStringLiteral("vault entry"), {}};
        if (next.engine->startScreenCapture()) {
            next.scheduler->runDue();
            next.settle();
        }
        EXPECT_EQ(next.engine->frames().size(), 18) << "nothing of the excluded application is stored";

        const bool toldAnything = pumpUntil([&] { return !next.notifier->posted().isEmpty(); });
        EXPECT_TRUE(toldAnything) << "the user is told";
        if (toldAnything) {
            const UserNotice told = next.notifier->posted().first();
            EXPECT_EQ(told.identifier, SafeguardNotices::kSettingsIdentifier);
            // The file is named where it was kept aside or could not be used; a file that only lacks
            // settings is the program's, as the title says.
            if (told.title != QStringLiteral("Settings are missing from Pastframe's file")) {
                EXPECT_TRUE(told.body.contains(QStringLiteral("settings.json"))) << told.body.toStdString();
            }
            EXPECT_TRUE(told.body.contains(QString::fromUtf8(c.told))) << told.body.toStdString();
            EXPECT_FALSE(told.body.contains(QStringLiteral("All your settings could still be read")))
                << told.body.toStdString();
        }
        next.shutdown();
    }
    EXPECT_EQ(n, int(std::size(cases)));
}

// Beside that same history, without a last good copy: a file of an earlier version that holds only
// two settings, the program's own file cut short at any byte from 31 to 100 (a crash, a full disk,
// a copy cut short) and the program's file without its period delete nothing and record nothing
// of VaultTerm, the user is told what the file does not hold, and the file is not marked as
// holding every setting while one waits for the user, so the next start waits still. A file of an
// earlier version that holds the period and the exclusions is read quietly, and a new user's file
// as it always was.
TEST(EngineStoreIntegration, NoStartDeletesOrRecordsBySettingsTheFileDoesNotHold) {
    TemporaryFolder made;
    auto clock = std::make_shared<ManualClock>();
    QByteArray own;
    ASSERT_NO_FATAL_FAILURE(recordOldHistory(made, clock, &own));
    QJsonObject withoutPeriod = QJsonDocument::fromJson(own).object();
    withoutPeriod.remove(QStringLiteral("retentionPeriod"));
    const QByteArray twoSettings = R"({"onboardingCompleted": true, "recordScreenEnabled": true})";

    enum class Expect { bothWait, periodWaits, nothingWaits, newUser };
    struct Case {
        std::string name;
        QByteArray file;
        Expect expect;
    };
    std::vector<Case> cases = {
        {"an earlier version's file of two settings", twoSettings, Expect::bothWait},
        {"the program's file without its period", QJsonDocument(withoutPeriod).toJson(), Expect::periodWaits},
        {"an earlier version's file with the period and the exclusions",
         R"({"onboardingCompleted": true, "recordScreenEnabled": true, "retentionPeriod": "forever",
             "blacklistedBundleIdentifiers": ["VaultTerm"]})",
         Expect::nothingWaits},
        {"a new user's file of two settings", twoSettings, Expect::newUser},
    };
    // The period is far beyond the first 100 bytes; the exclusion list is at the start, read
    // whole or not, depending on the cut.
    ASSERT_GT(own.indexOf("\"retentionPeriod\""), 100);
    for (int cut = 31; cut <= 100; ++cut)
        cases.push_back(
            {"the program's file cut after " + std::to_string(cut) + " bytes", own.left(cut), Expect::periodWaits});

    const auto storedSettings = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool newUser = c.expect == Expect::newUser;
        TemporaryFolder run;
        if (!newUser)
            copyFolder(made.path(), run.path());
        const QString path = run.filePath("settings.json");
        QFile::remove(path + ".last-good");
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(c.file);
        }
        const qsizetype history = newUser ? 0 : 18;

        for (const bool restarted : {false, true}) {
            SCOPED_TRACE(restarted ? "the next start" : "the first start");
            StoreRun next(run, clock, std::nullopt, OstrelRetentionPeriod::forever, SettingsSource::fileAsItStands);
            next.settle();
            next.scheduler->advance(OstrelModel::kPurgeInterval.count() / 1000.0);
            next.settle();
            EXPECT_EQ(next.engine->frames().size(), history) << "nothing is deleted";
            const bool retentionHeld = c.expect == Expect::bothWait || c.expect == Expect::periodWaits;
            EXPECT_EQ(next.settings->isRetentionHeld(), retentionHeld);
            if (c.expect == Expect::bothWait) {
                EXPECT_TRUE(next.settings->areExcludedApplicationsUnconfirmed());
            }
            if (c.expect == Expect::nothingWaits || c.expect == Expect::newUser) {
                EXPECT_FALSE(next.settings->areExcludedApplicationsUnconfirmed());
            }
            if (c.expect == Expect::newUser) {
                EXPECT_FALSE(next.settings->fileDamage().has_value()) << "nothing to protect: no word";
                EXPECT_EQ(next.settings->retentionPeriod(), OstrelRetentionPeriod::threeMonths);
            }
            if (c.expect == Expect::nothingWaits) {
                EXPECT_FALSE(next.settings->fileDamage().has_value()) << "the quiet path stays where it is harmless";
            }

            if (newUser) {
                EXPECT_TRUE(next.engine->startScreenCapture()) << "a new user records from the start";
            } else {
                // VaultTerm in front: recording waits for the list, or leaves it out.
                next.context->context.appBundleIdentifier = QStringLiteral("VaultTerm");
                next.context->context.appName = QStringLiteral("VaultTerm");
                next.capturer->images = {screen(0x5555555555555555ull, Qt::black)};
                next.ocr->result = OCRResult{QStringLiteral("vault entry"), {}};
                if (next.engine->startScreenCapture()) {
                    EXPECT_TRUE(
                        next.settings->effectiveExcludedBundleIdentifiers().contains(QStringLiteral("VaultTerm")));
                    next.scheduler->runDue();
                    next.settle();
                }
                EXPECT_EQ(next.engine->frames().size(), history) << "nothing of VaultTerm is stored";
            }

            const QJsonObject onDisk = storedSettings(path);
            if (retentionHeld) {
                EXPECT_FALSE(onDisk.contains(QStringLiteral("retentionPeriod"))) << "no default the user never chose";
                EXPECT_FALSE(onDisk.contains(QStringLiteral("everySettingWritten")))
                    << "not marked as holding every setting while one waits";
                const bool told = pumpUntil([&] { return !next.notifier->posted().isEmpty(); });
                EXPECT_TRUE(told) << "the user is told";
                if (told) {
                    const UserNotice notice = next.notifier->posted().first();
                    EXPECT_TRUE(notice.body.contains(QStringLiteral("Settings, Storage"))) << notice.body.toStdString();
                    // Of a file of which nothing reads, every setting.
                    if (!restarted) {
                        EXPECT_TRUE(notice.body.startsWith(QStringLiteral("Old history is not deleted until")))
                            << "what to do comes first: " << notice.body.toStdString();
                    }
                }
            } else {
                EXPECT_TRUE(onDisk.value(QStringLiteral("everySettingWritten")).toBool()) << "completed";
            }
            next.shutdown();
        }
    }
}

// A lost layout marker keeps the history; another layout sets it aside, and then the user is told
// where it went and how large it is, the usage counts it and Delete All Data removes it.
TEST(EngineStoreIntegration, AHistorySetAsideIsToldCountedAndDeletedWithAllData) {
    TemporaryFolder folder;
    auto clock = std::make_shared<ManualClock>();
    {
        StoreRun first(folder, clock);
        for (int i = 0; i < 3; ++i)
            first.capture(screen(i % 2 == 0 ? 0 : ~0ull, i % 2 == 0 ? Qt::white : Qt::darkBlue),
                          QStringLiteral("page %1").arg(i));
        ASSERT_EQ(first.engine->frames().size(), 3);
        first.shutdown();
    }
    const QString marker = folder.filePath(QStringLiteral("Memory/.storage-format"));
    const auto toldSetAside = [](const StoreRun& run) {
        QList<UserNotice> told;
        for (const UserNotice& notice : run.notifier->posted())
            if (notice.identifier == StoreNotices::kSetAsideIdentifier)
                told.append(notice);
        return told;
    };
    {
        ASSERT_TRUE(QFile::remove(marker));
        StoreRun markerLost(folder, clock);
        markerLost.settle();
        EXPECT_EQ(markerLost.engine->frames().size(), 3) << "the history is kept";
        EXPECT_TRUE(toldSetAside(markerLost).isEmpty());
        markerLost.shutdown();
    }
    {
        QFile other(marker);
        ASSERT_TRUE(other.open(QIODevice::WriteOnly | QIODevice::Truncate));
        other.write("5");
    }
    StoreRun otherLayout(folder, clock);
    otherLayout.settle();
    EXPECT_EQ(otherLayout.engine->frames().size(), 0);
    const QStringList setAside =
        QDir(folder.path()).entryList({QStringLiteral("Memory.discarded-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(setAside.size(), 1);
    EXPECT_EQ(filesIn(folder.filePath(setAside.first() + QStringLiteral("/Thumbnails"))).size(), 3);
    ASSERT_TRUE(pumpUntil([&] { return !toldSetAside(otherLayout).isEmpty(); }));
    EXPECT_TRUE(toldSetAside(otherLayout).first().body.contains(setAside.first()))
        << toldSetAside(otherLayout).first().body.toStdString();

    bool usageRead = false;
    otherLayout.engine->refreshStorageUsage([&] { usageRead = true; });
    ASSERT_TRUE(pumpUntil([&] { return usageRead; }));
    EXPECT_EQ(otherLayout.engine->storageUsage().setAsideCount, 1);
    EXPECT_GT(otherLayout.engine->storageUsage().setAsideBytes, 0);
    std::optional<std::optional<QString>> cleared;
    otherLayout.engine->clearLocalHistory([&](const std::optional<QString>& error) { cleared = error; });
    ASSERT_TRUE(pumpUntil([&] { return cleared.has_value(); }));
    EXPECT_EQ(*cleared, std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(folder.filePath(setAside.first())));
    EXPECT_EQ(otherLayout.engine->storageUsage().setAsideCount, 0);
}

} // namespace
