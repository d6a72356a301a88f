#include "storage/SQLiteFrameStore.h"

#include "storage/AEAD.h"
#include "storage/DatabasePageCheck.h"
#include "storage/EncryptionError.h"
#include "storage/EncryptionKeyStore.h"
#include "storage/FileSystemError.h"
#include "storage/SQLiteDatabase.h"
#include "storage/SQLiteError.h"
#include "storage/StoreCloseRecord.h"
#include "storage/StoreEncoding.h"
#include "storage/StoreSchema.h"
#include "tests/storage/DecryptedPages.h"
#include "tests/storage/FakeSecretItemStore.h"
#include "tests/storage/FixedKeyStore.h"
#include "tests/storage/FrameStoreContract.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FolderCopy.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WorkerHold.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTimeZone>
#include <chrono>
#include <csignal>
#include <future>
#include <sqlite3.h>
#include <sys/stat.h>

namespace pastframe::testing {
namespace {

// A script standing in for ffmpeg, written into the test's folder.
QString writeScript(const TemporaryFolder& folder, const QString& name, const QByteArray& body) {
    const QString path = folder.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("#!/bin/sh\n" + body + "\n");
    file.close();
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// Reads its input and answers with a few bytes of "video".
QString succeedingFFmpeg(const TemporaryFolder& folder) {
    return writeScript(folder, QStringLiteral("ffmpeg-ok"), "cat >/dev/null\nprintf 'not really a video'");
}

// Complains at length before it reads anything, then fails.
QString noisyFailingFFmpeg(const TemporaryFolder& folder) {
    return writeScript(folder, QStringLiteral("ffmpeg-noisy"),
                       "head -c 1048576 /dev/zero | tr '\\0' 'x' >&2\ncat >/dev/null\nexit 1");
}

class StoreFixture : public FrameStoreRecords {
public:
    TemporaryFolder folder;
    std::shared_ptr<FakeSecretItemStore> items = std::make_shared<FakeSecretItemStore>();
    std::shared_ptr<EncryptionKeyStore> keys = std::make_shared<EncryptionKeyStore>(items, QStringLiteral("test"));
    QString root = folder.filePath(QStringLiteral("Memory"));
    std::function<void()> beforeGivingSpaceBack;

    std::unique_ptr<SQLiteFrameStore> open(std::optional<QString> ffmpeg = std::nullopt) {
        SQLiteFrameStoreOptions options;
        options.rootPath = root;
        options.beforeGivingSpaceBack = beforeGivingSpaceBack;
        options.ffmpegPath = ffmpeg ? *ffmpeg : folder.filePath(QStringLiteral("no-ffmpeg-here"));
        return std::make_unique<SQLiteFrameStore>(keys, options);
    }

    // A second connection to the store's database, for looking at what the store wrote.
    int64_t queryInt(const QString& sql) {
        SQLiteDatabase database(root + QStringLiteral("/index.db"), keys->loadOrCreateDatabaseKey());
        SQLiteStatement statement = database.prepare(sql);
        return statement.step() ? statement.columnInt64(0) : -1;
    }
};

PASTFRAME_FRAME_STORE_CONTRACT(SQLite, [] {
    auto fixture = std::make_shared<StoreFixture>();
    std::shared_ptr<SQLiteFrameStore> store = fixture->open();
    return FrameStoreUnderTest{store, fixture,
                               [fixture] { return std::shared_ptr<MemoryFrameStoring>(fixture->open()); }};
});

class SQLiteFrameStoreTest : public ::testing::Test, public StoreFixture {};

TEST_F(SQLiteFrameStoreTest, FramesAndChunksSurviveAReopen) {
    MemoryFrame made = frame(10, QStringLiteral("ledger total"));
    made.regions = {OCRRegion{QUuid::createUuid(), QStringLiteral("first"), QRectF(0.1, 0.2, 0.3, 0.4), 0.9},
                    OCRRegion{QUuid::createUuid(), QStringLiteral("second"), QRectF(0.5, 0.6, 0.1, 0.05), 0.5}};
    made.signature = FrameSignature{0xF000'0000'0000'000Full};
    made.context.appName = QString(); // present but empty
    made.context.windowTitle = QStringLiteral("Budget");
    PersistedAudioChunk spoken = chunk(12, QStringLiteral("said aloud"));
    spoken.frameID = made.id;
    {
        auto store = open();
        const MemoryFrame stored = store->persistFrame(made);
        EXPECT_TRUE(stored.image.isNull()) << "the stored frame carries its thumbnail, not the capture";
        EXPECT_FALSE(stored.decodedImage().isNull());
        store->persistAudioChunk(spoken);
        store->shutdown();
    }
    auto store = open();
    const QList<MemoryFrame> frames = store->recentFrames(10);
    ASSERT_EQ(frames.size(), 1);
    const MemoryFrame& back = frames.first();
    EXPECT_EQ(back.id, made.id);
    EXPECT_EQ(back.text, made.text);
    EXPECT_EQ(back.signature, made.signature);
    EXPECT_EQ(back.context.appName, std::optional<QString>(QString())) << "empty stays empty";
    EXPECT_EQ(back.context.browserURL, std::nullopt) << "absent stays absent";
    EXPECT_EQ(back.context.windowTitle, made.context.windowTitle);
    ASSERT_EQ(back.regions.size(), 2);
    EXPECT_EQ(back.regions[0].text, QStringLiteral("first"));
    EXPECT_EQ(back.regions[1].normalizedRect, made.regions[1].normalizedRect);
    EXPECT_EQ(back.regions[1].confidence, 0.5);
    EXPECT_TRUE(back.thumbnailJPEG.isEmpty()) << "a loaded history holds no pictures";
    const std::optional<QByteArray> thumbnail = store->thumbnailJPEG(back.id);
    ASSERT_TRUE(thumbnail.has_value());
    EXPECT_EQ(QImage::fromData(*thumbnail, "JPEG").size(), QSize(32, 18));

    const QList<PersistedAudioChunk> chunks = store->recentAudioChunks(10);
    ASSERT_EQ(chunks.size(), 1);
    EXPECT_EQ(chunks[0].transcript, spoken.transcript);
    EXPECT_EQ(chunks[0].frameID, made.id);
    EXPECT_EQ(chunks[0].source, AudioSource::microphone);
}

TEST_F(SQLiteFrameStoreTest, ThumbnailsAreAtMost1440PixelsAndNeverEmpty) {
    struct Case {
        QSize input;
        QSize thumbnail;
    };
    const Case cases[] = {
        {{2880, 1800}, {1440, 900}}, {{1441, 1000}, {1440, 999}}, {{1000, 600}, {1000, 600}}, {{1, 5000}, {1, 1440}}};
    auto store = open();
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(c.input.width()).arg(c.input.height()).toStdString());
        MemoryFrame made = frame(1);
        made.image = QImage(c.input, QImage::Format_RGB32);
        made.image.fill(Qt::darkCyan);
        EXPECT_EQ(store->persistFrame(made).decodedImage().size(), c.thumbnail);
    }
    for (const MemoryFrame& stored : store->recentFrames(10))
        EXPECT_LE(QImage::fromData(store->thumbnailJPEG(stored.id).value_or(QByteArray()), "JPEG").width(), 1440);
}

TEST_F(SQLiteFrameStoreTest, AFrameWhoseThumbnailIsGoneOrForeignLoadsWithoutPicture) {
    auto store = open();
    const QUuid missing = store->persistFrame(frame(1)).id;
    const QUuid copied = store->persistFrame(frame(2)).id;
    const QUuid source = store->persistFrame(frame(3)).id;
    const QString thumbnails = root + QStringLiteral("/Thumbnails/");
    QFile::remove(thumbnails + StoreEncoding::uuidText(missing) + QStringLiteral(".enc"));
    QFile::remove(thumbnails + StoreEncoding::uuidText(copied) + QStringLiteral(".enc"));
    QFile::copy(thumbnails + StoreEncoding::uuidText(source) + QStringLiteral(".enc"),
                thumbnails + StoreEncoding::uuidText(copied) + QStringLiteral(".enc"));

    for (const MemoryFrame& stored : store->recentFrames(10)) {
        EXPECT_EQ(!store->thumbnailJPEG(stored.id).has_value(), stored.id != source);
        EXPECT_EQ(stored.pixelSize, QSizeF(32, 18));
    }
}

TEST_F(SQLiteFrameStoreTest, TheHundredFiftiethFrameClosesASegmentAndTheNextOpensAnother) {
    auto store = open(succeedingFFmpeg(folder));
    QList<QUuid> ids;
    for (int i = 0; i < 151; ++i)
        ids.append(store->persistFrame(frame(i)).id);
    store->finishPendingEncodings();

    const auto segmentOf = [&](const QUuid& id) {
        return queryInt(
            QStringLiteral("SELECT segment_id FROM frames WHERE id = '%1';").arg(StoreEncoding::uuidText(id)));
    };
    const auto indexOf = [&](const QUuid& id) {
        return queryInt(
            QStringLiteral("SELECT segment_frame_index FROM frames WHERE id = '%1';").arg(StoreEncoding::uuidText(id)));
    };
    const int64_t first = segmentOf(ids[0]);
    EXPECT_EQ(segmentOf(ids[149]), first);
    EXPECT_EQ(indexOf(ids[149]), 149);
    EXPECT_NE(segmentOf(ids[150]), first);
    EXPECT_EQ(indexOf(ids[150]), 0);
    EXPECT_EQ(
        queryInt(
            QStringLiteral("SELECT frame_count FROM segments WHERE id = %1 AND closed_at IS NOT NULL;").arg(first)),
        150);
    EXPECT_EQ(queryInt(QStringLiteral("SELECT COUNT(*) FROM segments WHERE closed_at IS NULL;")), 1) << "the open one";
    EXPECT_EQ(QDir(root + QStringLiteral("/Segments")).entryList(QDir::Files).size(), 1);
    EXPECT_EQ(store->storageUsage().videoSegmentCount, 2);
}

// Without a working encoder the frames stay stored with their thumbnails; only their place in
// a video goes, and storing carries on.
TEST_F(SQLiteFrameStoreTest, AFailingOrMissingEncoderKeepsTheFrames) {
    struct Case {
        const char* name;
        bool noisy;
    };
    for (const Case c : {Case{"missing", false}, Case{"1 MB of complaints, then failure", true}}) {
        SCOPED_TRACE(c.name);
        QDir(root).removeRecursively();
        LogCapture log;
        {
            auto store = open(c.noisy ? std::optional<QString>(noisyFailingFFmpeg(folder)) : std::nullopt);
            for (int i = 0; i < 152; ++i)
                store->persistFrame(frame(i));
            store->finishPendingEncodings();
            EXPECT_EQ(store->recentFrames(1000).size(), 152);
            EXPECT_EQ(store->storageUsage().thumbnailCount, 152);
        }
        EXPECT_EQ(queryInt(QStringLiteral("SELECT COUNT(*) FROM frames WHERE segment_id IS NULL;")), 152)
            << "the full segment and the two frames of the one closed at release";
        EXPECT_EQ(QDir(root + QStringLiteral("/Segments")).entryList(QDir::Files).size(), 0);
        EXPECT_TRUE(log.messages(QStringLiteral("com.tovermil.Pastframe.storage"))
                        .filter(QStringLiteral("Failed to close video segment with 150 frames"))
                        .size() >= 1);
    }
}

TEST_F(SQLiteFrameStoreTest, TheEncodedSegmentIsARealVideoOf150Frames) {
    if (!QFileInfo(QStringLiteral("/usr/bin/ffmpeg")).isExecutable() ||
        !QFileInfo(QStringLiteral("/usr/bin/ffprobe")).isExecutable())
        GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
    auto store = open(QStringLiteral("/usr/bin/ffmpeg"));
    for (int i = 0; i < 150; ++i) {
        MemoryFrame made = frame(i);
        made.image = QImage(65, 37, QImage::Format_RGB32); // odd sizes are cut down to even ones
        made.image.fill(QColor::fromHsv(i * 2, 200, 200));
        store->persistFrame(made);
    }
    store->finishPendingEncodings();
    const QStringList sealed = QDir(root + QStringLiteral("/Segments")).entryList(QDir::Files);
    ASSERT_EQ(sealed.size(), 1);
    const QString name = sealed.first().chopped(4);
    const EncryptionKeyRecord key = keys->loadOrCreateSealingKey();
    const QByteArray video = AEAD::readSealedFile(root + QStringLiteral("/Segments/") + sealed.first(), key.key,
                                                  AEAD::segmentAssociatedData(name, key.id));

    TemporaryFolder outside;
    QFile file(outside.filePath(QStringLiteral("segment.mp4")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(video);
    file.close();
    QProcess probe;
    probe.start(QStringLiteral("/usr/bin/ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                 QStringLiteral("-select_streams"), QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                 QStringLiteral("stream=nb_read_frames,codec_name"), QStringLiteral("-of"),
                 QStringLiteral("default=noprint_wrappers=1"), file.fileName()});
    ASSERT_TRUE(probe.waitForFinished(60000));
    const QString output = QString::fromUtf8(probe.readAllStandardOutput());
    EXPECT_TRUE(output.contains(QStringLiteral("codec_name=h264"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("nb_read_frames=150"))) << output.toStdString();
}

// What ffprobe reads from the one sealed segment of the store: codec and frame count.
QString probeOnlySegment(const QString& root, EncryptionKeyStore& keys) {
    const QStringList sealed = QDir(root + QStringLiteral("/Segments")).entryList(QDir::Files);
    if (sealed.size() != 1)
        return QStringLiteral("%1 sealed segments").arg(sealed.size());
    const QString name = sealed.first().chopped(4);
    const EncryptionKeyRecord key = keys.loadOrCreateSealingKey();
    const QByteArray video = AEAD::readSealedFile(root + QStringLiteral("/Segments/") + sealed.first(), key.key,
                                                  AEAD::segmentAssociatedData(name, key.id));
    TemporaryFolder outside;
    QFile file(outside.filePath(QStringLiteral("segment.mp4")));
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write");
    file.write(video);
    file.close();
    QProcess probe;
    probe.start(QStringLiteral("/usr/bin/ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                 QStringLiteral("-select_streams"), QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                 QStringLiteral("stream=nb_read_frames,codec_name"), QStringLiteral("-of"),
                 QStringLiteral("default=noprint_wrappers=1"), file.fileName()});
    probe.waitForFinished(60000);
    return QString::fromUtf8(probe.readAllStandardOutput());
}

// The open segment's pictures go to its ffmpeg as they are stored (all but the newest, which a
// failed row could still take back), so closing it, as quitting does, only waits for its end.
TEST_F(SQLiteFrameStoreTest, TheOpenSegmentIsEncodedAsItsFramesArrive) {
    if (!QFileInfo(QStringLiteral("/usr/bin/ffmpeg")).isExecutable() ||
        !QFileInfo(QStringLiteral("/usr/bin/ffprobe")).isExecutable())
        GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
    const QString fed = folder.filePath(QStringLiteral("fed.bin"));
    auto store = open(
        writeScript(folder, QStringLiteral("ffmpeg-tee"), "tee -a '" + fed.toUtf8() + "' | /usr/bin/ffmpeg \"$@\""));
    constexpr int kFrames = 12;
    for (int i = 0; i < kFrames; ++i) {
        MemoryFrame made = frame(i);
        made.image = QImage(64, 36, QImage::Format_RGB32);
        made.image.fill(QColor::fromHsv(i * 20, 200, 200));
        store->persistFrame(made);
    }
    store->finishPendingEncodings(); // what was handed to the encoder has reached ffmpeg's pipe
    // The tee in front of ffmpeg copies the pipe into the file in its own time.
    const auto pictures = [&] {
        QFile log(fed);
        return log.open(QIODevice::ReadOnly) ? log.readAll().count(QByteArray("\xff\xd8\xff")) : qsizetype(0);
    };
    pumpUntil([&] { return pictures() >= kFrames - 1; }, 60'000);
    EXPECT_EQ(pictures(), kFrames - 1) << "pictures of the open segment that reached ffmpeg before it closed";
    EXPECT_TRUE(QDir(root + QStringLiteral("/Segments")).entryList(QDir::Files).isEmpty());

    store->shutdown();
    const QString output = probeOnlySegment(root, *keys);
    EXPECT_TRUE(output.contains(QStringLiteral("codec_name=h264"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("nb_read_frames=%1").arg(kFrames))) << output.toStdString();
}

// An ffmpeg that dies while the segment is open costs nothing: the segment is encoded again, in
// one run, from its pictures in memory.
TEST_F(SQLiteFrameStoreTest, AnEncoderThatDiesWhileTheSegmentIsOpenIsReplacedAtTheEnd) {
    if (!QFileInfo(QStringLiteral("/usr/bin/ffmpeg")).isExecutable() ||
        !QFileInfo(QStringLiteral("/usr/bin/ffprobe")).isExecutable())
        GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
    // The mark is made as the first encoder ends, so that the test can wait for the death itself: on
    // a loaded machine the script may start only after every picture sits in its pipe.
    const QString died = folder.filePath(QStringLiteral("died-once"));
    auto store = open(writeScript(folder, QStringLiteral("ffmpeg-dies-once"),
                                  "if [ ! -e '" + died.toUtf8() + "' ]; then head -c 100 >/dev/null; touch '" +
                                      died.toUtf8() + "'; exit 1; fi\nexec /usr/bin/ffmpeg \"$@\""));
    constexpr int kFrames = 6;
    for (int i = 0; i < kFrames; ++i) {
        MemoryFrame made = frame(i);
        made.image = QImage(64, 36, QImage::Format_RGB32);
        made.image.fill(QColor::fromHsv(i * 40, 200, 200));
        store->persistFrame(made);
    }
    store->finishPendingEncodings();
    ASSERT_TRUE(pumpUntil([&] { return QFileInfo::exists(died); }, 60'000)) << "the first encoder never ended";
    store->shutdown();
    const QString output = probeOnlySegment(root, *keys);
    EXPECT_TRUE(output.contains(QStringLiteral("nb_read_frames=%1").arg(kFrames))) << output.toStdString();
    EXPECT_TRUE(store->takeRecordingLosses().isEmpty());
}

// Every file under the store, while it runs and after it closes: the phrase, a JPEG or an MP4
// never appears in the clear.
TEST_F(SQLiteFrameStoreTest, NothingOfTheHistoryIsOnDiskInTheClear) {
    const QByteArray phrase = "periwinkle quartermaster";
    const auto inspect = [&](const char* when) {
        SCOPED_TRACE(when);
        QDirIterator walk(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        int files = 0;
        while (walk.hasNext()) {
            QFile file(walk.next());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            ++files;
            EXPECT_FALSE(bytes.contains(phrase)) << file.fileName().toStdString();
            EXPECT_FALSE(bytes.contains(QString::fromUtf8(phrase).toUtf8().toUpper())) << file.fileName().toStdString();
            EXPECT_FALSE(bytes.startsWith("\xFF\xD8\xFF")) << "JPEG " << file.fileName().toStdString();
            EXPECT_NE(bytes.mid(4, 4), QByteArray("ftyp")) << "MP4 " << file.fileName().toStdString();
            EXPECT_FALSE(bytes.startsWith("SQLite format 3")) << file.fileName().toStdString();
        }
        EXPECT_GT(files, 100);
    };
    const std::optional<QString> ffmpeg = QFileInfo(QStringLiteral("/usr/bin/ffmpeg")).isExecutable()
                                              ? std::optional<QString>(QStringLiteral("/usr/bin/ffmpeg"))
                                              : std::nullopt;
    auto store = open(ffmpeg);
    CaptureContext context;
    context.windowTitle = QString::fromUtf8(phrase);
    context.appName = QStringLiteral("Notes");
    for (int i = 0; i < 155; ++i)
        store->persistFrame(frame(i, QStringLiteral("note: ") + QString::fromUtf8(phrase), context));
    store->persistAudioChunk(chunk(3, QString::fromUtf8(phrase), context));
    store->finishPendingEncodings();
    ASSERT_EQ(store->searchFrames(QString::fromUtf8(phrase), 1).size(), 1);
    inspect("running");
    store->shutdown();
    inspect("closed");
}

TEST_F(SQLiteFrameStoreTest, SearchTakesTheQueryAsWordsNeverAsSyntax) {
    auto store = open();
    CaptureContext browser;
    browser.appName = QStringLiteral("Browser");
    browser.windowTitle = QStringLiteral("Café menu");
    browser.browserURL = QStringLiteral("https://example.org/orders");
    const QUuid invoice = store->persistFrame(frame(1, QStringLiteral("invoice 2024 total"))).id;
    const QUuid cafe = store->persistFrame(frame(2, QStringLiteral("lunch"), browser)).id;
    const QUuid quoted = store->persistFrame(frame(3, QStringLiteral("he said \"near\" or not"))).id;

    struct Case {
        const char* query;
        QList<QUuid> found;
    };
    const Case cases[] = {
        {"inv", {invoice}},
        {"cafe", {cafe}},      // accents fold away
        {"CAFÉ MEN", {cafe}},  // several prefixes, all required
        {"orders", {cafe}},    // the browser address
        {"browser", {cafe}},   // the application name
        {"invoice lunch", {}}, // no frame has both
        {"\"", {}},
        {"*", {}},
        {"NEAR(", {quoted}},     // a word, not an operator
        {"\" NOT \"", {quoted}}, // "not" is a word here
        {"-", {}},
        {"text:", {}},
        {"invoice -total", {invoice}},
        {"\"\"\"*", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        QList<QUuid> found;
        ASSERT_NO_THROW(found = store->searchFrames(QString::fromUtf8(c.query), 10));
        EXPECT_EQ(found, c.found);
    }
    EXPECT_EQ(SQLiteFrameStore::buildMatchQuery(QStringLiteral("e-mail 2024")),
              QStringLiteral("\"e\"* \"mail\"* \"2024\"*"));
    EXPECT_EQ(SQLiteFrameStore::buildMatchQuery(QStringLiteral("\"?")), QStringLiteral("\"\"\"?\""));
}

TEST_F(SQLiteFrameStoreTest, ANulCharacterInAQueryIsNoSyntaxEither) {
    auto store = open();
    const QUuid invoice = store->persistFrame(frame(1, QStringLiteral("invoice total"))).id;
    const PersistedAudioChunk said = chunk(1, QStringLiteral("invoice words"));
    store->persistAudioChunk(said);
    const QString nul(QChar(0));
    struct Case {
        QString query;
        bool findsInvoice;
    };
    const Case cases[] = {
        {nul, false},
        {nul + nul, false},
        {QStringLiteral("!") + nul, false},
        {QStringLiteral("\"") + nul, false},
        {nul + QStringLiteral("\""), false},
        {QStringLiteral("*") + nul + QStringLiteral("*"), false},
        {QStringLiteral(" ") + nul + QStringLiteral(" ("), false},
        {QStringLiteral("inv") + nul, true},
        {nul + QStringLiteral("invoice"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.toUtf8().toPercentEncoding().constData());
        QList<QUuid> frames;
        QList<PersistedAudioChunk> chunks;
        ASSERT_NO_THROW(frames = store->searchFrames(c.query, 10));
        ASSERT_NO_THROW(chunks = store->searchAudioChunks(c.query, 10));
        EXPECT_EQ(frames, c.findsInvoice ? QList<QUuid>{invoice} : QList<QUuid>{});
        EXPECT_EQ(chunks.size(), c.findsInvoice ? 1 : 0);
    }
}

TEST_F(SQLiteFrameStoreTest, TranscriptPatternsTakePercentAndUnderscoreLiterally) {
    auto store = open();
    const PersistedAudioChunk literal = chunk(1, QStringLiteral("a 50% discount on off_line orders"));
    const PersistedAudioChunk lookalike = chunk(2, QStringLiteral("50 percent offXline"));
    store->persistAudioChunk(literal);
    store->persistAudioChunk(lookalike);
    EXPECT_EQ(SQLiteFrameStore::likePattern(QStringLiteral("50%_~")), QStringLiteral("%50~%~_~~%"));

    // The splitter cuts "off_line" at the underscore, so the pattern's own escaping is checked
    // with the terms it produces: every term matches literally, never as a wildcard.
    QList<QUuid> found;
    for (const PersistedAudioChunk& c : store->searchAudioChunks(QStringLiteral("50% off_line"), 10))
        found.append(c.id);
    EXPECT_EQ(found, (QList<QUuid>{lookalike.id, literal.id}));
    EXPECT_TRUE(store->searchAudioChunks(QStringLiteral("offXline_"), 10).size() == 1);
    EXPECT_TRUE(store->searchAudioChunks(QStringLiteral("%"), 10).isEmpty());
}

TEST_F(SQLiteFrameStoreTest, AFailingSearchThrowsInsteadOfFindingNothing) {
    auto store = open();
    store->persistFrame(frame(1, QStringLiteral("anything")));
    store->shutdown();
    EXPECT_THROW(store->searchFrames(QStringLiteral("anything"), 10), SQLiteError);
    EXPECT_THROW(store->searchAudioChunks(QStringLiteral("anything"), 10), SQLiteError);
    try {
        store->recentFrames(10);
        FAIL() << "a closed store answered";
    } catch (const SQLiteError& error) {
        EXPECT_EQ(error.description(), QStringLiteral("Could not prepare a database statement: Database is closed"));
    }
}

TEST_F(SQLiteFrameStoreTest, RetentionPurgesInBatchesAndHidesMarkedFramesAtOnce) {
    auto store = open();
    for (int i = 0; i < 600; ++i)
        store->persistFrame(frame(i, QStringLiteral("harbour")));
    const QUuid kept = store->persistFrame(frame(5000, QStringLiteral("harbour"))).id;
    ASSERT_EQ(store->markFramesDeleted(at(1000)), 600);
    EXPECT_EQ(store->recentFrames(1000).size(), 1);
    EXPECT_EQ(store->searchFrames(QStringLiteral("harbour"), 1000), (QList<QUuid>{kept}));
    EXPECT_EQ(store->storageUsage().thumbnailCount, 601) << "files stay until purged";

    QList<int64_t> batches;
    for (int i = 0; i < 4; ++i)
        batches.append(store->purgeDeletedFrames());
    EXPECT_EQ(batches, (QList<int64_t>{256, 256, 88, 0}));
    const StorageUsage usage = store->storageUsage();
    EXPECT_EQ(usage.thumbnailCount, 1);
    EXPECT_EQ(usage.frameCount, 1);
    EXPECT_EQ(usage.pendingPurgeCount, 0);
    EXPECT_GT(usage.metadataBytes, 0);
    EXPECT_GT(usage.otherBytes, 0) << "the storage-format marker";
}

TEST_F(SQLiteFrameStoreTest, AnAgedHistoryIsRemovedOldestFirstABatchAtATime) {
    auto store = open();
    for (int i = 0; i < 120; ++i)
        store->persistFrame(frame(i, QStringLiteral("harbour")));
    for (int i = 0; i < 30; ++i)
        store->persistAudioChunk(chunk(i, QStringLiteral("tide tables")));
    const QUuid kept = store->persistFrame(frame(5000, QStringLiteral("harbour"))).id;
    store->persistAudioChunk(chunk(5000, QStringLiteral("tide tables")));

    QList<int64_t> marked;
    for (int i = 0; i < 4; ++i) {
        marked.append(store->markFramesDeletedInBatch(at(1000), 50));
        const QList<MemoryFrame> left = store->recentFrames(1000);
        if (i == 0) {
            ASSERT_EQ(left.size(), 71);
            EXPECT_EQ(left.last().capturedAt, at(50)) << "the oldest went first";
        }
        while (store->purgeDeletedFrames() > 0) {
        }
    }
    EXPECT_EQ(marked, (QList<int64_t>{50, 50, 20, 0}));
    QList<int64_t> deleted;
    for (int i = 0; i < 4; ++i)
        deleted.append(store->deleteAudioChunksInBatch(at(1000), 12));
    EXPECT_EQ(deleted, (QList<int64_t>{12, 12, 6, 0}));
    EXPECT_EQ(store->searchFrames(QStringLiteral("harbour"), 1000), (QList<QUuid>{kept}));
    EXPECT_EQ(store->recentAudioChunks(100).size(), 1);
    EXPECT_EQ(store->storageUsage().thumbnailCount, 1);
}

TEST_F(SQLiteFrameStoreTest, TheOpenSegmentIsNeverPurged) {
    auto store = open(succeedingFFmpeg(folder));
    for (int i = 0; i < 5; ++i)
        store->persistFrame(frame(i));
    ASSERT_EQ(store->markFramesDeleted(at(100)), 5);
    ASSERT_EQ(store->purgeDeletedFrames(), 5);
    EXPECT_EQ(store->storageUsage().videoSegmentCount, 1) << "frames may still join it";

    const QUuid later = store->persistFrame(frame(200)).id;
    store->shutdown(); // encodes the segment, which still has a live frame
    EXPECT_EQ(queryInt(QStringLiteral("SELECT COUNT(*) FROM segments WHERE closed_at IS NOT NULL;")), 1);
    EXPECT_EQ(queryInt(QStringLiteral("SELECT segment_frame_index FROM frames WHERE id = '%1';")
                           .arg(StoreEncoding::uuidText(later))),
              5);
}

TEST_F(SQLiteFrameStoreTest, DeletingAllDataNeedsNoEncoderAndLeavesEmptyFolders) {
    auto store = open(); // no encoder at all
    for (int i = 0; i < 3; ++i)
        store->persistFrame(frame(i));
    store->persistAudioChunk(chunk(1, QStringLiteral("words")));
    ASSERT_NO_THROW(store->deleteAllData());
    EXPECT_EQ(store->storageUsage(),
              (StorageUsage{store->storageUsage().appBundleBytes, store->storageUsage().metadataBytes, 0, 0,
                            store->storageUsage().otherBytes, 0, 0, 0, 0}));
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/Segments/.encoding")).isDir());
    store->persistFrame(frame(10));
    EXPECT_EQ(store->recentFrames(10).size(), 1);
}

// The deleted rows' pages would stay in the file as free pages and the deletion itself in the
// write-ahead log: the figure shown after Delete All Data would be the old history's size.
TEST_F(SQLiteFrameStoreTest, DeletingAllDataGivesTheDatabaseSpaceBack) {
    const QString database = root + QStringLiteral("/index.db");
    const auto onDisk = [&](const QString& suffix) { return QFileInfo(database + suffix).size(); };
    auto store = open();
    for (int i = 0; i < 600; ++i) {
        MemoryFrame made = frame(i, QStringLiteral("ledger line %1 of account %2 ").arg(i).arg(i * 7919).repeated(30));
        made.regions = {OCRRegion{QUuid::createUuid(), made.text.left(200), QRectF(0.1, 0.2, 0.3, 0.4), 0.9}};
        store->persistFrame(made);
        if (i % 10 == 0)
            store->persistAudioChunk(chunk(i, QStringLiteral("spoken words %1 ").arg(i).repeated(20)));
    }
    const qint64 before = onDisk(QString()) + onDisk(QStringLiteral("-wal"));
    ASSERT_GT(before, 4 * 1024 * 1024) << "a history of many pages";

    store->deleteAllData();
    EXPECT_EQ(onDisk(QStringLiteral("-wal")), 0) << "the log is emptied";
    EXPECT_EQ(queryInt(QStringLiteral("PRAGMA freelist_count;")), 0) << "no free page is left in the file";
    EXPECT_LT(onDisk(QString()), before / 20);
    EXPECT_LT(store->storageUsage().metadataBytes, 512 * 1024) << "the figure shown is what is left";

    // The compacted file is a sound history that records, finds and checks like any other.
    const QUuid kept = store->persistFrame(frame(1000, QStringLiteral("afterwards"))).id;
    EXPECT_EQ(store->searchFrames(QStringLiteral("afterwards"), 10), QList<QUuid>{kept});
    EXPECT_TRUE(store->searchFrames(QStringLiteral("ledger"), 10).isEmpty());
    store.reset();
    EXPECT_FALSE(DatabasePageCheck(database, keys->loadOrCreateDatabaseKey()).run());
    EXPECT_EQ(open()->recentFrames(10).size(), 1);
}

// A backup tool reading the history at that moment keeps the log from being emptied; the deletion
// still succeeds, and the space comes back at the close. The new keys wait until the reader has
// gone: until every page in the file carries the new key, the keyring keeps the one they carry
// (the check of every page after a crash reads the file), and nothing is stored meanwhile.
TEST_F(SQLiteFrameStoreTest, DeletingAllDataWhileAnotherConnectionReadsStillDeletesAndShrinksAtTheClose) {
    const QString database = root + QStringLiteral("/index.db");
    auto store = open();
    for (int i = 0; i < 200; ++i)
        store->persistFrame(frame(i, QStringLiteral("ledger line %1 ").arg(i).repeated(60)));
    const qint64 before = QFileInfo(database).size() + QFileInfo(database + QStringLiteral("-wal")).size();
    const QByteArray keyBefore = keys->loadOrCreateDatabaseKey();
    LogCapture log;
    {
        SQLiteDatabase reader(database, keyBefore);
        SQLiteStatement reading = reader.prepare(QStringLiteral("SELECT id FROM frames;"));
        ASSERT_TRUE(reading.step());
        ASSERT_NO_THROW(store->deleteAllData());
        EXPECT_TRUE(store->recentFrames(10).isEmpty());
        EXPECT_FALSE(DatabasePageCheck(database, keys->loadOrCreateDatabaseKey()).run())
            << "the file's pages open with the key in the keyring, whatever a crash now would leave";
        try {
            store->persistFrame(frame(500));
            ADD_FAILURE() << "stored while the keys wait";
        } catch (const SQLiteError& error) {
            EXPECT_EQ(error.storeFailureCause(), StoreFailureCause::storeBusy);
        }
    }
    const QUuid after = store->persistFrame(frame(501)).id;
    EXPECT_NE(keys->loadOrCreateDatabaseKey(), keyBefore);
    EXPECT_EQ(store->recentFrames(10).size(), 1);
    EXPECT_EQ(store->recentFrames(10).first().id, after);
    EXPECT_EQ(log.messages(QStringLiteral("com.tovermil.Pastframe.storage"))
                  .filter(QStringLiteral("Another process is reading the local history"))
                  .size(),
              1);
    store->shutdown();
    EXPECT_EQ(QFileInfo(database + QStringLiteral("-wal")).size(), 0);
    EXPECT_LT(QFileInfo(database).size(), before / 10);
}

TEST_F(SQLiteFrameStoreTest, FirstOpeningLaysOutAnOwnerOnlyFolder) {
    auto store = open();
    store->persistFrame(frame(1));
    const auto mode = [](const QString& path) {
        struct stat info {};
        ::stat(QFile::encodeName(path).constData(), &info);
        return info.st_mode & 0777;
    };
    for (const char* folder : {"", "/Thumbnails", "/Segments", "/Segments/.encoding"})
        EXPECT_EQ(mode(root + QLatin1String(folder)), 0700u) << folder;
    for (const char* file : {"/index.db", "/index.db-wal", "/.storage-format"})
        EXPECT_EQ(mode(root + QLatin1String(file)), 0600u) << file;
    QFile marker(root + QStringLiteral("/.storage-format"));
    ASSERT_TRUE(marker.open(QIODevice::ReadOnly));
    EXPECT_EQ(marker.readAll(), QByteArray("6"));
    EXPECT_EQ(queryInt(QStringLiteral("SELECT MAX(version) FROM schema_version;")), StoreSchema::kCurrentVersion);
}

QStringList discardedFolders(const TemporaryFolder& folder) {
    return QDir(folder.path()).entryList({QStringLiteral("Memory.discarded-*")}, QDir::Dirs);
}

TEST_F(SQLiteFrameStoreTest, AnotherLayoutOrARejectedKeyMovesTheOldHistoryAside) {
    struct Case {
        const char* name;
        std::function<void(StoreFixture&)> spoil;
    };
    const Case cases[] = {
        {"marker 5",
         [](StoreFixture& f) {
             QFile marker(f.root + QStringLiteral("/.storage-format"));
             marker.open(QIODevice::WriteOnly);
             marker.write("5");
         }},
        {"database key lost",
         [](StoreFixture& f) {
             f.items = std::make_shared<FakeSecretItemStore>();
             f.keys = std::make_shared<EncryptionKeyStore>(f.items, QStringLiteral("test"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFixture f;
        {
            auto store = f.open();
            store->persistFrame(frame(1));
        }
        c.spoil(f);
        LogCapture log;
        auto store = f.open();
        EXPECT_TRUE(store->recentFrames(10).isEmpty());
        const QStringList moved = discardedFolders(f.folder);
        ASSERT_EQ(moved.size(), 1);
        EXPECT_TRUE(QFileInfo::exists(f.folder.filePath(moved.first()) + QStringLiteral("/index.db")));
        EXPECT_EQ(QDir(f.folder.filePath(moved.first()) + QStringLiteral("/Thumbnails")).entryList(QDir::Files).size(),
                  1);
        EXPECT_EQ(log.messages(QStringLiteral("com.tovermil.Pastframe.storage")).filter(moved.first()).size(), 1)
            << "the log says where the old history went";
        // The engine is told too, once, with what it needs to tell the user.
        const std::optional<SetAsideHistory> told = store->takeHistorySetAsideAtOpening();
        ASSERT_TRUE(told);
        EXPECT_EQ(told->path, f.folder.filePath(moved.first()));
        EXPECT_EQ(told->reason, QByteArray(c.name) == "marker 5" ? SetAsideHistory::Reason::otherLayout
                                                                 : SetAsideHistory::Reason::keyRejected);
        EXPECT_GT(told->bytes, 0);
        EXPECT_FALSE(store->takeHistorySetAsideAtOpening());
    }
}

// The one-byte layout marker can go on its own (a clean-up tool, a hand): beside a database that
// opens with its key it is no reason to set the history aside.
TEST_F(SQLiteFrameStoreTest, AMissingMarkerBesideADatabaseThatOpensKeepsTheHistory) {
    {
        auto store = open();
        store->persistFrame(frame(1, QStringLiteral("kept")));
        store->persistAudioChunk(chunk(1, QStringLiteral("kept too")));
    }
    for (const char* spoil : {"removed", "emptied"}) {
        SCOPED_TRACE(spoil);
        QFile marker(root + QStringLiteral("/.storage-format"));
        if (QByteArray(spoil) == "removed")
            ASSERT_TRUE(marker.remove());
        else
            ASSERT_TRUE(marker.open(QIODevice::WriteOnly | QIODevice::Truncate));
        marker.close();
        auto store = open();
        EXPECT_EQ(store->recentFrames(10).size(), 1);
        EXPECT_EQ(store->recentAudioChunks(10).size(), 1);
        EXPECT_TRUE(discardedFolders(folder).isEmpty());
        EXPECT_FALSE(store->takeHistorySetAsideAtOpening());
        ASSERT_TRUE(marker.open(QIODevice::ReadOnly));
        EXPECT_EQ(marker.readAll(), QByteArray("6")) << "written again";
    }
}

// Histories set aside are the user's data too: they count in the usage, go with Delete All Data,
// and retention removes each once it was set aside before the cutoff (all it holds is older).
TEST_F(SQLiteFrameStoreTest, SetAsideHistoriesCountInTheUsageAndGoWithRetentionOrDeleteAll) {
    const auto setAside = [&](const QString& stamp) {
        const QString path = root + QStringLiteral(".discarded-") + stamp;
        EXPECT_TRUE(QDir().mkpath(path + QStringLiteral("/Thumbnails")));
        QFile file(path + QStringLiteral("/Thumbnails/picture.enc"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(64 * 1024, 'x'));
        return path;
    };
    const QString old = setAside(QStringLiteral("20200101-000000"));
    const QString oldSecond = setAside(QStringLiteral("20200101-000000-2"));
    const QString recent =
        setAside(QDateTime::currentDateTimeUtc().addDays(-1).toString(QStringLiteral("yyyyMMdd-HHmmss")));
    auto store = open();
    store->persistFrame(frame(1));

    const StorageUsage usage = store->storageUsage();
    EXPECT_EQ(usage.setAsideCount, 3);
    EXPECT_GE(usage.setAsideBytes, 3 * 64 * 1024);

    const QDateTime cutoff(QDate(2021, 1, 1), QTime(0, 0), QTimeZone::utc());
    EXPECT_EQ(store->removeSetAsideHistories(dateFromSecondsSince1970(double(cutoff.toSecsSinceEpoch()))), 2);
    EXPECT_FALSE(QFileInfo::exists(old));
    EXPECT_FALSE(QFileInfo::exists(oldSecond));
    EXPECT_TRUE(QFileInfo::exists(recent));
    EXPECT_EQ(store->storageUsage().setAsideCount, 1);
    EXPECT_EQ(store->recentFrames(10).size(), 1) << "the store's own history is another matter";

    store->deleteAllData();
    EXPECT_FALSE(QFileInfo::exists(recent));
    EXPECT_EQ(store->storageUsage().setAsideBytes, 0);
    EXPECT_TRUE(QFileInfo(root).isDir());
}

TEST_F(SQLiteFrameStoreTest, AnUnavailableKeyringNeitherMakesAKeyNorMovesAnything) {
    {
        auto store = open();
        store->persistFrame(frame(1));
    }
    items->lookupFailure = SecretStatus::interactionNotAllowed;
    const int addsBefore = items->adds;
    try {
        open();
        FAIL() << "opened without the keyring";
    } catch (const EncryptionError& error) {
        EXPECT_TRUE(error.isKeyringUnavailable());
    }
    EXPECT_EQ(items->adds, addsBefore);
    EXPECT_TRUE(discardedFolders(folder).isEmpty());
    items->lookupFailure.reset();
    EXPECT_EQ(open()->recentFrames(10).size(), 1);
}

TEST_F(SQLiteFrameStoreTest, OpeningRemovesStaleWorkAndUnfinishedSegments) {
    {
        auto store = open(succeedingFFmpeg(folder));
        store->persistFrame(frame(1)); // its segment stays open
        QFile stray(root + QStringLiteral("/index.db.enc"));
        stray.open(QIODevice::WriteOnly);
        QDir().mkpath(root + QStringLiteral("/Segments/.encoding/segment-1-X.mp4"));
        // No shut-down: the process "dies" with the segment open.
        store->finishPendingEncodings();
        EXPECT_EQ(queryInt(QStringLiteral("SELECT COUNT(*) FROM segments WHERE closed_at IS NULL;")), 1);
        // Killing the worker is what a crash does; here the release would encode the segment,
        // so the row is left open by hand after the release instead.
    }
    {
        SQLiteDatabase database(root + QStringLiteral("/index.db"), keys->loadOrCreateDatabaseKey());
        database.execute(QStringLiteral("UPDATE segments SET closed_at = NULL;"));
    }
    LogCapture log;
    auto store = open();
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/index.db.enc")));
    EXPECT_TRUE(QDir(root + QStringLiteral("/Segments/.encoding")).isEmpty());
    EXPECT_EQ(store->storageUsage().videoSegmentCount, 0);
    EXPECT_EQ(queryInt(QStringLiteral("SELECT COUNT(*) FROM frames WHERE segment_id IS NULL;")), 1);
    EXPECT_EQ(store->recentFrames(10).size(), 1);
    // What a crash costs, and nothing worse: a warning that counts the frames, not an error.
    QList<LogCapture::Line> told;
    for (const LogCapture::Line& line : log.lines())
        if (line.message.contains(QStringLiteral("lost their video")))
            told.append(line);
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told.first().type, QtWarningMsg);
    EXPECT_TRUE(told.first().message.contains(QStringLiteral(": 1 frames lost their video")))
        << told.first().message.toStdString();
}

// A second opening while the first still runs (a second start of the program, a tool) must not take
// the running store's open segment for a crash's leftover: the first still seals it at shut-down.
TEST_F(SQLiteFrameStoreTest, OpeningLeavesTheSegmentOfAStoreStillOpenElsewhereAlone) {
    auto running = open(succeedingFFmpeg(folder));
    running->persistFrame(frame(1));
    // The running store between sealing a thumbnail and committing its row.
    const QString inFlight = root + QStringLiteral("/Thumbnails/") +
                             QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".enc");
    {
        QFile file(inFlight);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("sealed");
    }
    LogCapture log;
    {
        auto second = open();
        EXPECT_EQ(second->recentFrames(10).size(), 1);
        EXPECT_EQ(queryInt(QStringLiteral("SELECT COUNT(*) FROM segments WHERE closed_at IS NULL;")), 1);
        EXPECT_TRUE(QFileInfo::exists(inFlight)) << "a file the running store is writing is not swept";
        second->shutdown();
    }
    EXPECT_TRUE(log.messages(QStringLiteral("com.tovermil.Pastframe.storage"))
                    .filter(QStringLiteral("lost their video"))
                    .isEmpty());
    running->shutdown();
    EXPECT_EQ(queryInt(QStringLiteral("SELECT COUNT(*) FROM segments WHERE closed_at IS NOT NULL;")), 1);
    EXPECT_EQ(QDir(root + QStringLiteral("/Segments")).entryList({QStringLiteral("*.enc")}, QDir::Files).size(), 1);
    running.reset();

    // Once nobody holds the store, a crash's open segment and leftovers are cleaned up as before.
    // (A crash leaves no note of a clean close; a clean close leaves no files behind to sweep.)
    ASSERT_TRUE(QFile::remove(root + QLatin1Char('/') + StoreCloseRecord::kFileName));
    auto later = open();
    EXPECT_EQ(later->recentFrames(10).size(), 1);
    EXPECT_FALSE(QFileInfo::exists(inFlight));
}

TEST_F(SQLiteFrameStoreTest, NearestFrameAndAudioRows) {
    auto store = open();
    store->persistFrame(frame(990));
    const QUuid after = store->persistFrame(frame(1004)).id;
    EXPECT_EQ(store->nearestFrameID(at(1000), 60), after) << "4 s after beats 10 s before";
    EXPECT_EQ(store->nearestFrameID(at(1000), -1), std::nullopt);

    PersistedAudioChunk bare = chunk(5, QStringLiteral("no context"));
    bare.source = AudioSource::system;
    store->persistAudioChunk(bare);
    const PersistedAudioChunk back = store->recentAudioChunks(1).first();
    EXPECT_EQ(back.context, CaptureContext());
    EXPECT_EQ(back.source, AudioSource::system);
    EXPECT_EQ(back.frameID, std::nullopt);
}

// A helper process stores frames and is killed with SIGKILL; every frame it reported as
// stored must be there at the next opening.
TEST_F(SQLiteFrameStoreTest, AKillInTheMiddleLosesNoCommittedFrame) {
    struct Case {
        const char* name;
        QString ffmpeg;
        int frames;    // what the helper stores before it waits
        int killAfter; // ids read before the kill
    };
    // This encoder takes its input and then waits until its parent is gone, so the kill
    // always lands while a segment is being encoded.
    const QString stuckFFmpeg =
        writeScript(folder, QStringLiteral("ffmpeg-stuck"),
                    "cat >/dev/null\nwhile kill -0 $PPID 2>/dev/null; do sleep 0.1; done\nexit 1");
    const Case cases[] = {
        {"while persisting", folder.filePath(QStringLiteral("no-ffmpeg")), 100000, 40},
        {"while encoding", stuckFFmpeg, 155, 156},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString probeRoot =
            folder.filePath(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-')));
        QProcess probe;
        probe.start(QStringLiteral(STORE_CRASH_PROBE_PATH), {probeRoot, c.ffmpeg, QString::number(c.frames)});
        ASSERT_TRUE(probe.waitForStarted(10000));
        QStringList reported;
        while (reported.size() < c.killAfter && probe.waitForReadyRead(30000)) {
            while (probe.canReadLine())
                reported.append(QString::fromUtf8(probe.readLine()).trimmed());
        }
        ::kill(pid_t(probe.processId()), SIGKILL);
        probe.waitForFinished(10000);
        reported += QString::fromUtf8(probe.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        reported.removeAll(QStringLiteral("done"));
        ASSERT_GE(reported.size(), std::min(c.killAfter, c.frames));

        SQLiteFrameStoreOptions options;
        options.rootPath = probeRoot;
        options.ffmpegPath = c.ffmpeg;
        SQLiteFrameStore reopened(std::make_shared<FixedKeyStore>(), options);
        QSet<QUuid> stored;
        for (const MemoryFrame& f : reopened.recentFrames(1'000'000))
            stored.insert(f.id);
        for (const QString& id : reported)
            EXPECT_TRUE(stored.contains(QUuid::fromString(id))) << id.toStdString();
        EXPECT_EQ(reopened.storageUsage().videoSegmentCount, 0) << "the unfinished segments are gone";
        EXPECT_TRUE(QDir(probeRoot + QStringLiteral("/Segments")).entryList(QDir::Files).isEmpty());
    }
}

// A real process deletes all data while its retention pass works through an aged history, and is
// killed the moment it has confirmed the deletion: the next opening deletes the history all the same.
TEST_F(SQLiteFrameStoreTest, AKillRightAfterTheConfirmationDuringRetentionStillDeletesEverything) {
    const QString probeRoot = folder.filePath(QStringLiteral("Probe"));
    QProcess probe;
    probe.start(QStringLiteral(STORE_CRASH_PROBE_PATH),
                {probeRoot, folder.filePath(QStringLiteral("no-ffmpeg")), QStringLiteral("1200"),
                 QStringLiteral("delete-during-retention")});
    ASSERT_TRUE(probe.waitForStarted(10000));
    QStringList said;
    const auto readUntil = [&](const QString& line) {
        while (!said.contains(line) && probe.waitForReadyRead(60000))
            while (probe.canReadLine())
                said.append(QString::fromUtf8(probe.readLine()).trimmed());
        return said.contains(line);
    };
    ASSERT_TRUE(readUntil(QStringLiteral("retaining")));
    probe.write("delete\n");
    ASSERT_TRUE(readUntil(QStringLiteral("confirmed")));
    ::kill(pid_t(probe.processId()), SIGKILL);
    probe.waitForFinished(10000);

    SQLiteFrameStoreOptions options;
    options.rootPath = probeRoot;
    options.ffmpegPath = folder.filePath(QStringLiteral("no-ffmpeg"));
    SQLiteFrameStore reopened(std::make_shared<FixedKeyStore>(), options);
    EXPECT_TRUE(reopened.recentFrames(100000).isEmpty());
    EXPECT_TRUE(QDir(probeRoot + QStringLiteral("/Thumbnails")).entryList(QDir::Files).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(probeRoot + QStringLiteral("/.deleting-all-data")));
}

// The children of `parent` that run `command`, from /proc.
QList<pid_t> childrenRunning(pid_t parent, const QString& command) {
    QList<pid_t> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isProcess = false;
        const pid_t pid = pid_t(entry.toInt(&isProcess));
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!isProcess || !stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (command) state ppid ...": the command may itself hold spaces and parentheses.
        const QString line = QString::fromUtf8(stat.readAll());
        const qsizetype open = line.indexOf(QLatin1Char('('));
        const qsizetype close = line.lastIndexOf(QLatin1Char(')'));
        const QStringList rest = line.mid(close + 2).split(QLatin1Char(' '));
        if (open < 0 || close < open || rest.size() < 2)
            continue;
        if (line.mid(open + 1, close - open - 1) == command && rest[1].toInt() == parent)
            found.append(pid);
    }
    return found;
}

// A process that has ended, reaped or not.
bool hasEnded(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 || line.mid(close + 2, 1) == "Z" || line.mid(close + 2, 1) == "X";
}

// The open segment's ffmpeg holds its frames in memory: it ends with the program however the
// program ends, also when its input stays open after the program has gone. Here a copy of the
// program (forked, as a crash handler forks) holds the pipe, so ffmpeg would wait for more frames.
TEST_F(SQLiteFrameStoreTest, TheEncoderEndsWithTheProgram) {
    if (!QFileInfo(QStringLiteral("/usr/bin/ffmpeg")).isExecutable())
        GTEST_SKIP() << "ffmpeg is not installed";
    QProcess probe;
    probe.start(QStringLiteral(STORE_CRASH_PROBE_PATH),
                {folder.filePath(QStringLiteral("Probe")), QStringLiteral("/usr/bin/ffmpeg"), QStringLiteral("3"),
                 QStringLiteral("hold-descriptors")});
    ASSERT_TRUE(probe.waitForStarted(10000));
    std::optional<pid_t> holder;
    QStringList said;
    while (!said.contains(QStringLiteral("done")) && probe.waitForReadyRead(30000))
        while (probe.canReadLine())
            said.append(QString::fromUtf8(probe.readLine()).trimmed());
    for (const QString& line : said)
        if (line.startsWith(QStringLiteral("holder ")))
            holder = pid_t(line.mid(7).toInt());
    ASSERT_TRUE(holder) << said.join(QLatin1Char(' ')).toStdString();
    const auto endHolder = qScopeGuard([&] { ::kill(*holder, SIGKILL); });
    const pid_t program = pid_t(probe.processId());
    QList<pid_t> encoders;
    ASSERT_TRUE(pumpUntil([&] { return !(encoders = childrenRunning(program, QStringLiteral("ffmpeg"))).isEmpty(); }))
        << "the open segment's ffmpeg did not start";

    ::kill(program, SIGKILL);
    probe.waitForFinished(10000);
    const bool ended = pumpUntil([&] { return std::all_of(encoders.begin(), encoders.end(), hasEnded); }, 30000);
    for (const pid_t encoder : encoders)
        if (!hasEnded(encoder))
            ::kill(encoder, SIGKILL);
    EXPECT_TRUE(ended) << "ffmpeg outlived the program that started it";
}

// A copy of the history's files made before Delete All Data (a backup) must open with no key left
// in the keyring afterwards; what is stored after it opens as before, under the new keys.
TEST_F(SQLiteFrameStoreTest, DeletingAllDataGivesTheHistoryNewKeysThatOpenNoEarlierCopy) {
    const MemoryFrame before = frame(1, QStringLiteral("old ledger"));
    open()->persistFrame(before);
    const QString backup = folder.filePath(QStringLiteral("backup"));
    ASSERT_TRUE(QDir().mkpath(backup));
    ASSERT_TRUE(QFile::copy(root + QStringLiteral("/index.db"), backup + QStringLiteral("/index.db")));
    ASSERT_TRUE(
        QFile::copy(root + QStringLiteral("/Thumbnails/") + StoreEncoding::uuidText(before.id) + QStringLiteral(".enc"),
                    backup + QStringLiteral("/picture.enc")));
    const EncryptionKeyRecord sealingBefore = keys->loadOrCreateSealingKey();
    const QByteArray databaseBefore = keys->loadOrCreateDatabaseKey();
    ASSERT_NO_THROW(SQLiteDatabase(backup + QStringLiteral("/index.db"), databaseBefore)) << "a sound backup";

    auto store = open();
    store->deleteAllData();
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/.deleting-all-data")));
    const EncryptionKeyRecord sealingAfter = keys->loadOrCreateSealingKey();
    const QByteArray databaseAfter = keys->loadOrCreateDatabaseKey();
    EXPECT_NE(sealingAfter.id, sealingBefore.id);
    EXPECT_NE(sealingAfter.key, sealingBefore.key);
    EXPECT_NE(databaseAfter, databaseBefore);
    EXPECT_ANY_THROW(AEAD::readSealedFile(backup + QStringLiteral("/picture.enc"), sealingAfter.key,
                                          AEAD::thumbnailAssociatedData(before.id)));
    try {
        SQLiteDatabase copy(backup + QStringLiteral("/index.db"), databaseAfter);
        ADD_FAILURE() << "the backup opened with the key now stored";
    } catch (const SQLiteError& error) {
        EXPECT_EQ(error.kind(), SQLiteError::Kind::keyRejected);
    }

    const MemoryFrame after = frame(2, QStringLiteral("new ledger"));
    store->persistFrame(after);
    store.reset();
    store = open();
    const QList<MemoryFrame> frames = store->recentFrames(10);
    ASSERT_EQ(frames.size(), 1);
    EXPECT_EQ(frames.first().id, after.id);
    EXPECT_TRUE(store->thumbnailJPEG(after.id)) << "sealed with the new key";
    EXPECT_EQ(store->searchFrames(QStringLiteral("ledger"), 10), QList<QUuid>{after.id});
    store.reset();
    EXPECT_FALSE(DatabasePageCheck(root + QStringLiteral("/index.db"), databaseAfter).run())
        << "every page carries the new key's authentication code";
    EXPECT_TRUE(discardedFolders(folder).isEmpty());
}

// A crash in the middle of Delete All Data: the next opening finishes it before anything is stored,
// whichever step the crash came after, and the store opens without setting anything aside.
TEST_F(SQLiteFrameStoreTest, DeletingAllDataThatACrashInterruptedIsFinishedAtTheNextOpening) {
    struct Case {
        const char* name;
        std::function<void(StoreFixture&)> interrupt;
    };
    const Case cases[] = {
        {"right after it began",
         [](StoreFixture& f) {
             QFile marker(f.root + QStringLiteral("/.deleting-all-data"));
             ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
         }},
        {"after the history was deleted, before the keyring took a new key",
         [](StoreFixture& f) {
             // The keyring lets the sealing key go and then fails to keep the database key to come.
             f.items->addFailure = SecretStatus::internalFailure;
             auto store = f.open();
             store->deleteAllData();
             EXPECT_TRUE(f.items->item(QStringLiteral("test"), f.keys->databaseAccount()))
                 << "the key of the file in place stays";
             EXPECT_ANY_THROW(store->persistFrame(frame(5))) << "nothing is stored before the keys are replaced";
             f.items->addFailure.reset();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFixture f;
        const MemoryFrame before = frame(1, QStringLiteral("old ledger"));
        f.open()->persistFrame(before);
        const EncryptionKeyRecord sealingBefore = f.keys->loadOrCreateSealingKey();
        const QByteArray databaseBefore = f.keys->loadOrCreateDatabaseKey();
        c.interrupt(f);
        ASSERT_TRUE(QFileInfo::exists(f.root + QStringLiteral("/.deleting-all-data")));

        LogCapture log;
        auto store = f.open();
        EXPECT_TRUE(store->recentFrames(10).isEmpty());
        EXPECT_TRUE(QDir(f.root + QStringLiteral("/Thumbnails")).isEmpty());
        EXPECT_FALSE(QFileInfo::exists(f.root + QStringLiteral("/.deleting-all-data")));
        EXPECT_TRUE(log.messages(QStringLiteral("com.tovermil.Pastframe.storage"))
                        .filter(QStringLiteral("left behind"))
                        .isEmpty())
            << "the deletion's pictures are not taken one by one for leftovers of interrupted writes";
        EXPECT_NE(f.keys->loadOrCreateSealingKey().id, sealingBefore.id);
        EXPECT_NE(f.keys->loadOrCreateDatabaseKey(), databaseBefore);
        EXPECT_TRUE(discardedFolders(f.folder).isEmpty()) << "a history that was being deleted is not set aside";
        const MemoryFrame after = frame(2, QStringLiteral("new ledger"));
        store->persistFrame(after);
        store.reset();
        ASSERT_EQ(f.open()->recentFrames(10).size(), 1) << "the next opening deletes nothing more";
    }
}

// The keyring cannot be used when the history is deleted: the deletion goes through, and nothing
// is stored until the keys are replaced, which the first write after the keyring is back does.
TEST_F(SQLiteFrameStoreTest, KeysThatCannotBeReplacedYetHoldUpWritingUntilTheyAre) {
    auto store = open();
    store->persistFrame(frame(1, QStringLiteral("old ledger")));
    const QByteArray databaseBefore = keys->loadOrCreateDatabaseKey();
    items->removeFailure = SecretStatus::interactionNotAllowed;
    ASSERT_NO_THROW(store->deleteAllData());
    EXPECT_TRUE(store->recentFrames(10).isEmpty()) << "the history is gone all the same";
    try {
        store->persistFrame(frame(2));
        ADD_FAILURE() << "stored under the deleted history's keys";
    } catch (const EncryptionError& error) {
        EXPECT_TRUE(error.isKeyringUnavailable()) << "a passing failure: recording waits for the keyring";
    }
    EXPECT_THROW(store->persistAudioChunk(chunk(3, QStringLiteral("words"))), EncryptionError);

    items->removeFailure.reset();
    const MemoryFrame after = frame(4, QStringLiteral("new ledger"));
    store->persistFrame(after);
    EXPECT_NE(keys->loadOrCreateDatabaseKey(), databaseBefore);
    store.reset();
    const QList<MemoryFrame> frames = open()->recentFrames(10);
    ASSERT_EQ(frames.size(), 1);
    EXPECT_EQ(frames.first().id, after.id);
}

// The failure that a write meets while Delete All Data still waits for its new keys, and its cause.
std::optional<StoreFailureCause> failureOfAWrite(SQLiteFrameStore& store, const MemoryFrame& made) {
    try {
        store.persistFrame(made);
        return std::nullopt;
    } catch (const std::exception& error) {
        return storeFailureCauseOf(error);
    }
}

// Delete All Data meets a locked keyring, and once the keyring is unlocked a full disk: each is
// told by its own cause, the file in place always opens with the database key the keyring holds,
// and once there is room again the history records under new keys and opens at the next start.
TEST_F(SQLiteFrameStoreTest, AFullDiskWhileTheKeysAreReplacedLeavesAHistoryThatOpensAndRecords) {
    SmallDisk disk(folder.filePath(QStringLiteral("disk")), 8);
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs (needs root): " << disk.reason().toStdString();
    root = folder.filePath(QStringLiteral("disk/Memory"));
    const QString database = root + QStringLiteral("/index.db");
    auto store = open();
    for (int i = 0; i < 40; ++i)
        store->persistFrame(frame(i, QStringLiteral("old ledger line %1 ").arg(i).repeated(20)));
    const QByteArray keyBefore = keys->loadOrCreateDatabaseKey();
    const auto lockKeyring = [&](bool locked) {
        const std::optional<int> status =
            locked ? std::optional<int>(SecretStatus::interactionNotAllowed) : std::nullopt;
        items->lookupFailure = status;
        items->addFailure = status;
        items->removeFailure = status;
    };
    // The key the keyring holds for the database opens the file in place, and every page of it.
    const auto fileAgreesWithKeyring = [&] {
        const std::optional<EncryptionKeyRecord> stored = keys->readItem(keys->databaseAccount());
        if (!stored)
            return false;
        try {
            SQLiteDatabase(database, stored->key).prepare(QStringLiteral("SELECT COUNT(*) FROM frames;")).step();
        } catch (const SQLiteError&) {
            return false;
        }
        return !DatabasePageCheck(database, stored->key).run().has_value();
    };

    lockKeyring(true);
    ASSERT_NO_THROW(store->deleteAllData());
    EXPECT_TRUE(store->recentFrames(10).isEmpty());
    EXPECT_EQ(failureOfAWrite(*store, frame(100)), StoreFailureCause::keyringLocked);
    disk.fill();
    lockKeyring(false);
    EXPECT_TRUE(fileAgreesWithKeyring());
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(failureOfAWrite(*store, frame(101 + attempt)), StoreFailureCause::diskFull);
        EXPECT_TRUE(fileAgreesWithKeyring());
        EXPECT_TRUE(store->recentFrames(10).isEmpty()) << "the history still reads";
    }

    disk.free();
    const MemoryFrame after = frame(200, QStringLiteral("new ledger"));
    ASSERT_EQ(failureOfAWrite(*store, after), std::nullopt);
    EXPECT_TRUE(fileAgreesWithKeyring());
    EXPECT_NE(keys->loadOrCreateDatabaseKey(), keyBefore);
    store.reset();
    EXPECT_TRUE(fileAgreesWithKeyring());
    store = open();
    const QList<MemoryFrame> frames = store->recentFrames(10);
    ASSERT_EQ(frames.size(), 1);
    EXPECT_EQ(frames.first().id, after.id);
    EXPECT_TRUE(store->thumbnailJPEG(after.id));
    EXPECT_EQ(store->damageDescription(), std::nullopt);
    store->persistFrame(frame(201));
    EXPECT_EQ(store->recentFrames(10).size(), 2);
}

// Whether anything of the history is left that a key in the keyring reads: rows in the database
// file in place, `word` in any page of it or of its log (free pages included), or a picture.
bool keyringReadsAnyOfTheHistory(StoreFixture& f, const QByteArray& word) {
    const QString database = f.root + QStringLiteral("/index.db");
    for (const QString& account : {f.keys->databaseAccount(), f.keys->pendingDatabaseAccount()}) {
        const std::optional<EncryptionKeyRecord> stored = f.keys->readItem(account);
        if (!stored || !QFileInfo::exists(database))
            continue;
        if (DecryptedPages::of(database, stored->key).contains(word))
            return true;
        try {
            SQLiteDatabase opened(database, stored->key);
            SQLiteStatement rows = opened.prepare(
                QStringLiteral("SELECT (SELECT COUNT(*) FROM frames) + (SELECT COUNT(*) FROM audio_chunks);"));
            if (rows.step() && rows.columnInt64(0) > 0)
                return true;
        } catch (const SQLiteError&) {
        }
    }
    return !QDir(f.root + QStringLiteral("/Thumbnails")).entryList(QDir::Files).isEmpty() ||
           !QDir(f.root + QStringLiteral("/Segments")).entryList({QStringLiteral("*.enc")}, QDir::Files).isEmpty();
}

// Delete All Data on a disk that is full, as a history that filled it leaves it: deleting needs no
// room, so nothing of the history is left that a key in the keyring reads, at once and after a kill
// right after it. Pictures give room for the deletion of the rows; rows without pictures (audio)
// have none, and their file goes instead. What needs room (the new keys' database) waits for it.
TEST_F(SQLiteFrameStoreTest, DeletingAllDataOnAFullDiskLeavesNothingThatAKeyInTheKeyringReads) {
    const struct {
        const char* name;
        int frames;
        int chunks;
    } cases[] = {{"frames with pictures", 120, 0}, {"audio without pictures", 0, 120}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFixture f;
        SmallDisk disk(f.folder.filePath(QStringLiteral("disk")), 8);
        if (!disk.mounted())
            GTEST_SKIP() << "cannot mount a small tmpfs (needs root): " << disk.reason().toStdString();
        f.root = f.folder.filePath(QStringLiteral("disk/Memory"));
        auto store = f.open();
        for (int i = 0; i < c.frames; ++i)
            store->persistFrame(frame(i, QStringLiteral("old ledger line %1 ").arg(i).repeated(20)));
        for (int i = 0; i < c.chunks; ++i)
            store->persistAudioChunk(chunk(i, QStringLiteral("old ledger said %1 ").arg(i).repeated(20)));
        store.reset();
        store = f.open();
        const QByteArray keyBefore = f.keys->loadOrCreateDatabaseKey();
        ASSERT_TRUE(DecryptedPages::of(f.root + QStringLiteral("/index.db"), keyBefore).contains("ledger"))
            << "the pages are read as the cipher reads them";
        disk.fill();

        ASSERT_NO_THROW(store->deleteAllData());
        EXPECT_FALSE(keyringReadsAnyOfTheHistory(f, "ledger"));
        EXPECT_TRUE(store->recentFrames(10).isEmpty());
        EXPECT_TRUE(store->recentAudioChunks(10).isEmpty());
        EXPECT_TRUE(store->searchAudioChunks(QStringLiteral("ledger"), 10).isEmpty());
        EXPECT_EQ(store->storageUsage().frameCount, 0);
        StoreFixture killed;
        copyFolder(f.root, killed.root);
        killed.items = f.items->copy();
        killed.keys = std::make_shared<EncryptionKeyStore>(killed.items, QStringLiteral("test"));

        disk.fill();
        EXPECT_EQ(failureOfAWrite(*store, frame(500)), StoreFailureCause::diskFull);
        disk.free();
        const MemoryFrame after = frame(501, QStringLiteral("new ledger"));
        ASSERT_EQ(failureOfAWrite(*store, after), std::nullopt);
        EXPECT_NE(f.keys->loadOrCreateDatabaseKey(), keyBefore);
        store.reset();
        store = f.open();
        const QList<MemoryFrame> frames = store->recentFrames(10);
        ASSERT_EQ(frames.size(), 1);
        EXPECT_EQ(frames.first().id, after.id);
        EXPECT_TRUE(store->recentAudioChunks(10).isEmpty());
        EXPECT_EQ(store->damageDescription(), std::nullopt);
        store.reset();

        auto next = killed.open();
        EXPECT_TRUE(next->recentFrames(10).isEmpty()) << "after a kill";
        EXPECT_TRUE(next->recentAudioChunks(10).isEmpty());
        next->persistFrame(after);
        EXPECT_NE(killed.keys->loadOrCreateDatabaseKey(), keyBefore);
        next.reset();
        EXPECT_EQ(killed.open()->recentFrames(10).size(), 1);
    }
}

// Delete All Data while recording on a full disk, where another program takes the room that the
// pictures gave as soon as they are gone: the rows are deleted in the log's room, but there is
// none to give their pages back, and free pages keep what was on them. No page of the file or its
// log that a key in the keyring reads may hold a word of the history.
TEST_F(SQLiteFrameStoreTest, DeletingAllDataLeavesNoFreePageThatAKeyInTheKeyringReads) {
    SmallDisk disk(folder.filePath(QStringLiteral("disk")), 8);
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs (needs root): " << disk.reason().toStdString();
    root = folder.filePath(QStringLiteral("disk/Memory"));
    beforeGivingSpaceBack = [&disk] {
        disk.fill();
        throw SQLiteError(SQLiteError::Kind::exec, SQLITE_FULL, QStringLiteral("database or disk is full"));
    };
    auto store = open();
    for (int i = 0; i < 60; ++i) {
        store->persistFrame(frame(i, QStringLiteral("old ledger line %1 ").arg(i).repeated(20)));
        store->persistAudioChunk(chunk(i, QStringLiteral("old ledger said %1 ").arg(i).repeated(20)));
    }
    const QByteArray keyBefore = keys->loadOrCreateDatabaseKey();
    disk.fill();
    LogCapture log;

    ASSERT_NO_THROW(store->deleteAllData());
    EXPECT_FALSE(log.messages(QStringLiteral("com.tovermil.Pastframe.storage"))
                     .filter(QStringLiteral("Could not give back the space"))
                     .isEmpty())
        << "the case this test is for";
    EXPECT_FALSE(keyringReadsAnyOfTheHistory(*this, "ledger"));
    EXPECT_TRUE(store->recentFrames(10).isEmpty());
    EXPECT_TRUE(store->searchAudioChunks(QStringLiteral("ledger"), 10).isEmpty());

    beforeGivingSpaceBack = nullptr;
    disk.free();
    const MemoryFrame after = frame(501, QStringLiteral("new ledger"));
    ASSERT_EQ(failureOfAWrite(*store, after), std::nullopt);
    EXPECT_NE(keys->loadOrCreateDatabaseKey(), keyBefore);
    store.reset();
    store = open();
    const QList<MemoryFrame> frames = store->recentFrames(10);
    ASSERT_EQ(frames.size(), 1);
    EXPECT_EQ(frames.first().id, after.id);
    EXPECT_TRUE(store->recentAudioChunks(10).isEmpty());
    EXPECT_EQ(store->damageDescription(), std::nullopt);
}

// Whether the database file in place opens with a key that the keyring holds, and every page of it
// with the same key.
bool opensWithAKeyInTheKeyring(StoreFixture& f) {
    const QString database = f.root + QStringLiteral("/index.db");
    for (const QString& account : {f.keys->databaseAccount(), f.keys->pendingDatabaseAccount()}) {
        const std::optional<EncryptionKeyRecord> stored = f.keys->readItem(account);
        if (!stored)
            continue;
        try {
            SQLiteDatabase(database, stored->key).prepare(QStringLiteral("SELECT COUNT(*) FROM frames;")).step();
        } catch (const SQLiteError&) {
            continue;
        }
        return !DatabasePageCheck(database, stored->key).run().has_value();
    }
    return false;
}

// Every step of giving the emptied history new keys can fail (the keyring locked, the disk full,
// another program reading the file) or be cut short by a crash. After a failure the file in place
// opens with a key the keyring holds, a write is refused with the true cause, and the first write
// once the cause has gone finishes the keys; after a crash the next opening finishes the deletion.
// Either way the history then records under keys that none of the deleted history had, and opens
// again with what was recorded.
TEST_F(SQLiteFrameStoreTest, EachStepOfTheNewKeysCanFailOrCrashAndTheHistoryStillOpensAndRecords) {
    const auto keyringLocked = [] {
        throw EncryptionError(EncryptionError::Kind::keychainAccessFailed, SecretStatus::interactionNotAllowed);
    };
    const auto diskFull = [] { throw FileSystemError(FileSystemError::Kind::write, QStringLiteral("x"), ENOSPC); };
    const auto reader = [] { throw SQLiteError(SQLiteError::Kind::exec, SQLITE_BUSY, QStringLiteral("locked")); };
    const auto storageFailed = [] { throw FileSystemError(FileSystemError::Kind::write, QStringLiteral("x"), EIO); };
    const struct {
        KeyReplacementStep step;
        const char* name;
        std::function<void()> failure;
        StoreFailureCause cause;
    } steps[] = {
        {KeyReplacementStep::discardSealingKey, "discarding the sealing key", keyringLocked,
         StoreFailureCause::keyringLocked},
        {KeyReplacementStep::keepKeyToCome, "keeping the key to come", keyringLocked, StoreFailureCause::keyringLocked},
        {KeyReplacementStep::makeNewFile, "making the new file", diskFull, StoreFailureCause::diskFull},
        {KeyReplacementStep::leaveOldLog, "leaving the old log", reader, StoreFailureCause::storeBusy},
        {KeyReplacementStep::swapFiles, "swapping the files", storageFailed, StoreFailureCause::storageIO},
        {KeyReplacementStep::openNewFile, "opening the new file", diskFull, StoreFailureCause::diskFull},
        {KeyReplacementStep::promoteKeyToCome, "making the key to come the database key", keyringLocked,
         StoreFailureCause::keyringLocked},
        {KeyReplacementStep::removeMarker, "removing the marker", storageFailed, StoreFailureCause::storageIO},
    };
    for (const auto& step : steps) {
        for (const bool crashes : {false, true}) {
            SCOPED_TRACE(std::string(crashes ? "a crash before " : "a failure of ") + step.name);
            StoreFixture f;
            const MemoryFrame before = frame(1, QStringLiteral("old ledger"));
            f.open()->persistFrame(before);
            const QByteArray databaseBefore = f.keys->loadOrCreateDatabaseKey();
            const QString sealingBefore = f.keys->loadOrCreateSealingKey().id;
            StoreFixture crashed;
            bool failing = true;
            SQLiteFrameStoreOptions options;
            options.rootPath = f.root;
            options.ffmpegPath = f.folder.filePath(QStringLiteral("no-ffmpeg-here"));
            options.beforeKeyReplacementStep = [&](KeyReplacementStep reached) {
                if (reached != step.step || !failing)
                    return;
                if (!crashes) {
                    step.failure();
                    return;
                }
                failing = false;
                copyFolder(f.root, crashed.root);
                crashed.items = f.items->copy();
                crashed.keys = std::make_shared<EncryptionKeyStore>(crashed.items, QStringLiteral("test"));
            };
            auto store = std::make_unique<SQLiteFrameStore>(f.keys, options);
            ASSERT_NO_THROW(store->deleteAllData()) << "the history is deleted whatever the keys meet";
            const MemoryFrame after = frame(2, QStringLiteral("new ledger"));
            StoreFixture* next = &f;
            if (crashes) {
                store.reset();
                next = &crashed;
                store = next->open();
                EXPECT_TRUE(store->takeDeletionFinishedAtOpening());
                EXPECT_TRUE(store->recentFrames(10).isEmpty());
            } else {
                EXPECT_TRUE(opensWithAKeyInTheKeyring(f));
                EXPECT_EQ(failureOfAWrite(*store, after), step.cause);
                EXPECT_TRUE(opensWithAKeyInTheKeyring(f));
                failing = false;
            }
            ASSERT_EQ(failureOfAWrite(*store, after), std::nullopt);
            EXPECT_FALSE(QFileInfo::exists(next->root + QStringLiteral("/.deleting-all-data")));
            EXPECT_NE(next->keys->loadOrCreateDatabaseKey(), databaseBefore);
            EXPECT_NE(next->keys->loadOrCreateSealingKey().id, sealingBefore);
            EXPECT_EQ(next->keys->readItem(next->keys->pendingDatabaseAccount()), std::nullopt);
            EXPECT_EQ(QDir(next->root + QStringLiteral("/Thumbnails")).entryList(QDir::Files).size(), 1);
            store.reset();
            EXPECT_TRUE(opensWithAKeyInTheKeyring(*next));
            store = next->open();
            EXPECT_FALSE(store->takeDeletionFinishedAtOpening());
            const QList<MemoryFrame> frames = store->recentFrames(10);
            ASSERT_EQ(frames.size(), 1);
            EXPECT_EQ(frames.first().id, after.id);
            EXPECT_TRUE(store->thumbnailJPEG(after.id));
            EXPECT_EQ(store->searchFrames(QStringLiteral("ledger"), 10), QList<QUuid>{after.id});
        }
    }
}

// What an opening has to tell is handed out while the deletion it finishes still runs on the
// store's worker (removing a year of pictures takes a while): the engine asks from the GUI thread.
TEST_F(SQLiteFrameStoreTest, AnOpeningTellsOfTheDeletionItFinishesWithoutWaitingForIt) {
    open()->persistFrame(frame(1));
    QFile marker(root + QStringLiteral("/.deleting-all-data"));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    WorkerHold hold;
    SQLiteFrameStoreOptions options;
    options.rootPath = root;
    options.ffmpegPath = folder.filePath(QStringLiteral("no-ffmpeg-here"));
    options.beforeKeyReplacementStep = [&hold](KeyReplacementStep step) {
        if (step == KeyReplacementStep::discardSealingKey)
            hold.arrive();
    };
    auto store = std::make_unique<SQLiteFrameStore>(keys, options);
    ASSERT_TRUE(pumpUntil([&] { return hold.arrivals() == 1; }));
    std::future<bool> told = std::async(std::launch::async, [&] { return store->takeDeletionFinishedAtOpening(); });
    EXPECT_TRUE(pumpUntil([&] { return told.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }))
        << "waited for the deletion to end";
    hold.release();
    EXPECT_TRUE(told.get());
    EXPECT_FALSE(store->takeDeletionFinishedAtOpening()) << "told once";
    EXPECT_TRUE(store->recentFrames(10).isEmpty());
}

// Retention gives way to a deletion the user confirmed: a long pass would hold the deletion up, and
// it would only delete part of what goes anyway. A second confirmation while the first deletion
// runs keeps the marker until its own deletion has run.
TEST_F(SQLiteFrameStoreTest, RetentionGivesWayToAConfirmedDeletionAndEachConfirmationKeepsItsMarker) {
    std::unique_ptr<SQLiteFrameStore> store;
    SQLiteFrameStoreOptions options;
    options.rootPath = root;
    options.ffmpegPath = folder.filePath(QStringLiteral("no-ffmpeg-here"));
    bool confirmAgain = true;
    options.beforeKeyReplacementStep = [&](KeyReplacementStep reached) {
        if (reached == KeyReplacementStep::makeNewFile && std::exchange(confirmAgain, false))
            store->confirmDeleteAllData();
    };
    store = std::make_unique<SQLiteFrameStore>(keys, options);
    for (int i = 0; i < 30; ++i)
        store->persistFrame(frame(i));
    store->persistAudioChunk(chunk(1, QStringLiteral("words")));
    const QString marker = root + QStringLiteral("/.deleting-all-data");

    store->confirmDeleteAllData();
    EXPECT_TRUE(QFileInfo::exists(marker));
    EXPECT_EQ(store->markFramesDeletedInBatch(at(100), 10), 0);
    EXPECT_EQ(store->markFramesDeleted(at(100)), 0);
    EXPECT_EQ(store->purgeDeletedFrames(), 0);
    EXPECT_EQ(store->deleteAudioChunksInBatch(at(100), 10), 0);
    EXPECT_EQ(store->deleteAudioChunks(at(100)), 0);
    EXPECT_EQ(store->recentFrames(100).size(), 30) << "read as before until the deletion runs";

    store->deleteAllData();
    EXPECT_TRUE(store->recentFrames(100).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(marker)) << "confirmed again while the first deletion ran";
    EXPECT_EQ(store->markFramesDeletedInBatch(at(100), 10), 0);
    store->deleteAllData();
    EXPECT_FALSE(QFileInfo::exists(marker));
    store->persistFrame(frame(1));
    EXPECT_EQ(store->markFramesDeletedInBatch(at(100), 10), 1) << "retention works again";
}

} // namespace
} // namespace pastframe::testing
