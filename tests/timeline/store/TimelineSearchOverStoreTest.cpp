// The timeline window's search after a restart: an earlier run left thousands of frames in the
// real encrypted store; a new engine opens it and the window searches it as the user does.
#include "app/OstrelTimelineSource.h"
#include "engine/OstrelModel.h"
#include "storage/SQLiteFrameStore.h"
#include "timeline/TimelineSearchOverlay.h"
#include "timeline/TimelineSearchResultsCollection.h"
#include "timeline/TimelineSearchTextField.h"
#include "timeline/TimelineView.h"
#include "timeline/model/TimelineCaches.h"
#include "timeline/model/TimelineSearchTileImagePipeline.h"

#include "tests/engine/EngineHarness.h"
#include "tests/storage/FixedKeyStore.h"
#include "tests/support/SmallDisk.h"
#include "tests/timeline/support/ResultTilePictures.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace pastframe;
using namespace pastframe::testing;

namespace {

const QString kChromium = QStringLiteral("chromium");
const QString kTerminal = QStringLiteral("xterm");

// The menus and tab titles above every page of the site: longer than a screenful of characters
// that a text fingerprint might stop at.
QString siteHeader() {
    QStringList lines;
    for (int i = 0; i < 24; ++i)
        lines << QStringLiteral("Tide Tables Ferries Marinas Weather Charts Moorings Section %1").arg(i);
    return lines.join(QLatin1Char('\n'));
}

// One stored frame of the earlier run, with a picture of one colour of its own so a tile can be
// told to show its own frame's picture.
struct Recorded {
    QUuid id;
    QColor colour;
};

class EarlierRun {
public:
    explicit EarlierRun(const QString& root) {
        SQLiteFrameStoreOptions options;
        options.rootPath = root;
        options.ffmpegPath = root + QStringLiteral("-no-ffmpeg-here");
        m_store = std::make_unique<SQLiteFrameStore>(std::make_shared<FixedKeyStore>(), options);
    }
    ~EarlierRun() { m_store->shutdown(); }

    Recorded record(const QString& bundle, const QString& text, uint64_t signature, int pictureSide = 96) {
        MemoryFrame frame;
        frame.id = QUuid::createUuid();
        frame.capturedAt = m_next;
        m_next = m_next + std::chrono::seconds(2);
        frame.text = text;
        // The word's line sits in the upper half of the screen; the rest is the page.
        const QStringList lines = text.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size(); ++i)
            frame.regions.append(
                OCRRegion{QUuid::createUuid(), lines[i], QRectF(0.1, 0.9 - 0.02 * double(i % 40), 0.3, 0.018), 0.9});
        frame.signature = FrameSignature{signature};
        frame.context.appBundleIdentifier = bundle;
        frame.context.appName = bundle == kChromium ? QStringLiteral("Chromium") : QStringLiteral("XTerm");
        const QColor colour = QColor::fromHsv(int(m_count * 47 % 360), 200, 120 + int(m_count * 13 % 120));
        QImage picture(pictureSide, pictureSide * 5 / 8, QImage::Format_RGB32);
        picture.fill(colour);
        frame.image = picture;
        frame.pixelSize = QSizeF(1600, 1000);
        m_store->persistFrame(frame);
        ++m_count;
        return {frame.id, colour};
    }

    // Frames of other work, none holding the searched words.
    void recordOtherWork(int count) {
        for (int i = 0; i < count; ++i)
            record(i % 2 ? kChromium : kTerminal,
                   QStringLiteral("unrelated notes %1\nledger line %2").arg(i).arg(i * 7),
                   QRandomGenerator::global()->generate64(), 16);
    }

private:
    std::unique_ptr<SQLiteFrameStore> m_store;
    Date m_next = dateFromSecondsSince1970(1'700'000'000.0);
    qint64 m_count = 0;
};

// The store's folder: in memory where the machine has such a file system, since every stored
// frame is flushed to disk and thousands of flushes are not what these tests are about.
class StoreFolder {
public:
    StoreFolder() : m_dir(base() + QStringLiteral("/pastframe-test-XXXXXX")) {}
    QString root() const { return m_dir.filePath(QStringLiteral("Memory")); }

private:
    static QString base() {
        const QFileInfo shm(QStringLiteral("/dev/shm"));
        return shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
    }
    QTemporaryDir m_dir;
};

// The next run: a new engine over the same folder, the timeline window over the engine.
struct Restart {
    EngineHarness harness;
    std::unique_ptr<OstrelTimelineSource> source;
    ManualScheduler viewScheduler;
    TimelineCaches caches;
    std::unique_ptr<TimelineView> view;

    explicit Restart(const QString& root) {
        harness.persistentStore = [root]() -> std::unique_ptr<MemoryFrameStoring> {
            SQLiteFrameStoreOptions options;
            options.rootPath = root;
            options.ffmpegPath = root + QStringLiteral("-no-ffmpeg-here");
            return std::make_unique<SQLiteFrameStore>(std::make_shared<FixedKeyStore>(), options);
        };
        harness.build();
        harness.settle();
        source = std::make_unique<OstrelTimelineSource>(*harness.engine);
        view = std::make_unique<TimelineView>(*source, caches, TimelineView::Options{{}, &viewScheduler, {}});
        view->resize(1400, 900);
        view->show();
        EXPECT_TRUE(pumpUntil([this] { return !view->viewModel().isPreparingTimeline(); }));
    }
    ~Restart() {
        view.reset();
        source.reset();
        harness.settle();
        harness.engine->shutdown();
        harness.settle();
    }

    TimelineSearchResultsCollection& grid() { return view->overlay()->grid(); }

    // Types the query and waits for the engine's answer to reach the grid.
    void search(const QString& query) {
        TimelineSearchTextField& field = view->overlay()->textField();
        if (!field.text().isEmpty()) {
            field.selectAll();
            QTest::keyClick(&field, Qt::Key_Backspace);
        }
        QTest::keyClicks(&field, query);
        viewScheduler.advance(0.25);
        ASSERT_TRUE(pumpUntil([this] { return !view->viewModel().isTimelineSearching(); })) << "the search did not end";
        QCoreApplication::processEvents();
    }
};

TEST(TimelineSearchOverStore, ResultTilesShowTheirFramesPicturesAfterARestartAndAfterScrollingBack) {
    StoreFolder folder;
    const QString root = folder.root();
    QHash<QUuid, QColor> colours;
    {
        EarlierRun run(root);
        run.recordOtherWork(2400);
        // More hits than the pipeline keeps tiles, so scrolling through them pushes the first out.
        for (int i = 0; i < 240; ++i) {
            const Recorded frame = run.record(i % 3 ? kChromium : kTerminal,
                                              QStringLiteral("harbour notes %1\npage %2 of the log").arg(i).arg(i * 31),
                                              QRandomGenerator::global()->generate64());
            colours.insert(frame.id, frame.colour);
        }
    }

    Restart window(root);
    window.search(QStringLiteral("harbour"));
    TimelineSearchResultsCollection& grid = window.grid();
    ASSERT_EQ(grid.count(), 240);
    QList<QUuid> ids;
    for (const TimelineSearchResult& result : window.view->viewModel().filteredSearchResults())
        ids.append(result.frame()->id);
    ASSERT_GT(qsizetype(TimelineViewModel::kSearchLimit), TimelineSearchTileImagePipeline::kCountLimit)
        << "the scroll below must push tiles out of the pipeline";

    const auto everyTileInViewFilled = [&](const char* where) {
        if (tilesInView(window.grid(), ids).isEmpty()) {
            ADD_FAILURE() << where << ": no tile in view";
            return false;
        }
        QStringList missing;
        const bool filled = pumpUntil([&] {
            missing = tilesWithoutTheirPicture(window.grid(), ids, colours);
            return missing.isEmpty();
        });
        if (!filled)
            ADD_FAILURE() << where << ": " << missing.join(QStringLiteral("; ")).toStdString();
        return filled;
    };
    if (!everyTileInViewFilled("first screen"))
        return;

    QScrollBar* bar = grid.verticalScrollBar();
    while (bar->value() < bar->maximum()) {
        bar->setValue(std::min(bar->maximum(), bar->value() + grid.viewport()->height()));
        QCoreApplication::processEvents();
        if (!everyTileInViewFilled("scrolling down"))
            return;
    }
    EXPECT_LE(grid.heldPictureCount(), tilesInView(window.grid(), ids).size() + 6)
        << "the grid keeps pictures only for the tiles in view";

    bar->setValue(0);
    QCoreApplication::processEvents();
    everyTileInViewFilled("back at the top, after the first tiles left the pipeline");
}

// Frames whose text differs are separate hits, however alike they look at 8 x 8; repeats of one
// screen with only its clock turned are one.
TEST(TimelineSearchOverStore, EveryPageAWordWasSeenOnIsItsOwnResult) {
    StoreFolder folder;
    const QString root = folder.root();
    const uint64_t site = 0x5A5A5A5A12345678ull;
    const uint64_t shell = 0x00FF00FF00FF00FFull;
    {
        EarlierRun run(root);
        run.recordOtherWork(1200);
        // Ten scrolled screens of one article, under the site's long menus, with a clock in the
        // corner; then the first one again, five times, with only the clock turned.
        for (int page = 0; page < 10; ++page)
            run.record(kChromium,
                       siteHeader() +
                           QStringLiteral("\nparagraph %1 about the harbour walls\nparagraph %2 on tides\n10:3%3")
                               .arg(page * 3)
                               .arg(page * 3 + 1)
                               .arg(page),
                       site ^ (1ull << page % 3));
        for (int minute = 0; minute < 5; ++minute)
            run.record(kChromium,
                       siteHeader() + QStringLiteral("\nparagraph 0 about the harbour walls\nparagraph 1 on tides") +
                           QStringLiteral("\n10:4%1").arg(minute),
                       site ^ 1);
        run.recordOtherWork(600);
        // Four other pages of the site that name the animal.
        for (int page = 0; page < 4; ++page)
            run.record(kChromium,
                       siteHeader() + QStringLiteral("\nthe quokka of page %1\nits island %2").arg(page).arg(page * 5),
                       site ^ (1ull << (page + 4)));
        // A terminal in view for nine minutes, the word at its top while commands run below.
        QStringList terminal{QStringLiteral("$ cat wombat-notes.txt"), QStringLiteral("burrow census")};
        for (int step = 0; step < 30; ++step) {
            terminal << QStringLiteral("$ ./count --burrow %1").arg(step)
                     << QStringLiteral("counted %1").arg(step * 11);
            run.record(kTerminal, terminal.join(QLatin1Char('\n')), shell ^ (1ull << step % 2));
        }
        run.recordOtherWork(1200);
    }

    Restart window(root);
    struct Case {
        QString query;
        qsizetype results;
    };
    for (const Case& c : {Case{"harbour", 10}, Case{"quokka", 4}, Case{"wombat", 30}}) {
        window.search(c.query);
        EXPECT_EQ(window.grid().count(), c.results) << c.query.toStdString();
        EXPECT_EQ(window.view->viewModel().searchMatches().size(), c.results) << c.query.toStdString();
    }
}

// The engine holds the recent history only; hits older than that still come back, read from the
// store, with their pictures.
TEST(TimelineSearchOverStore, HitsOlderThanTheHistoryInMemoryAreReadFromTheStore) {
    StoreFolder folder;
    const QString root = folder.root();
    QHash<QUuid, QColor> colours;
    QList<QUuid> old;
    {
        EarlierRun run(root);
        for (int i = 0; i < 12; ++i) {
            const Recorded hit = run.record(kChromium, QStringLiteral("the lighthouse log, entry %1").arg(i),
                                            QRandomGenerator::global()->generate64());
            colours.insert(hit.id, hit.colour);
            old.prepend(hit.id);
        }
        run.recordOtherWork(int(MemoryFrameStoring::kStartupHistoryLimit) + 100);
    }

    Restart window(root);
    for (const QUuid& id : old)
        ASSERT_EQ(window.view->viewModel().frame(id), nullptr) << "the hit lies beyond the history in memory";
    window.search(QStringLiteral("lighthouse"));
    ASSERT_EQ(window.grid().count(), old.size());
    QList<QUuid> shown;
    for (const TimelineSearchResult& result : window.view->viewModel().filteredSearchResults())
        shown.append(result.frame()->id);
    EXPECT_EQ(shown, old) << "newest first, as the store found them";
    QStringList missing;
    EXPECT_TRUE(pumpUntil([&] {
        missing = tilesWithoutTheirPicture(window.grid(), shown, colours);
        return missing.isEmpty();
    })) << missing.join(QStringLiteral("; ")).toStdString();

    // Choosing one cannot move the strip to it; the user is told so.
    QTest::keyClick(&window.view->overlay()->textField(), Qt::Key_Return);
    EXPECT_TRUE(window.view->viewModel().notice());
    EXPECT_FALSE(window.view->viewModel().seekRequest());
}

// Delete All Data confirmed on a full disk while the timeline window is open: the history goes
// from the window the moment it is deleted, every frame of the rail and the bands they make.
TEST(TimelineOverStore, DeleteAllDataOnAFullDiskEmptiesTheOpenWindowAtOnce) {
    TemporaryFolder folder;
    SmallDisk disk(folder.filePath(QStringLiteral("disk")), 16);
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs (needs root): " << disk.reason().toStdString();
    const QString root = folder.filePath(QStringLiteral("disk/Memory"));
    {
        EarlierRun run(root);
        for (int i = 0; i < 30; ++i)
            run.record(i % 2 ? kChromium : kTerminal, QStringLiteral("harbour notes %1").arg(i),
                       QRandomGenerator::global()->generate64());
    }
    Restart window(root);
    ASSERT_EQ(window.view->viewModel().sortedFrames().size(), 30);
    disk.fill();

    std::optional<std::optional<QString>> answer;
    window.harness.engine->clearLocalHistory([&](const std::optional<QString>& error) { answer = error; });
    ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return !window.view->viewModel().isPreparingTimeline(); }));
    EXPECT_TRUE(window.view->viewModel().sortedFrames().isEmpty());
    EXPECT_TRUE(window.view->viewModel().stripInput(window.source->audioChunks()).frames.isEmpty());
    EXPECT_TRUE(window.view->emptyState()->isVisible());
    disk.free();
}

} // namespace
