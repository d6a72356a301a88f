#include "timeline/model/TimelineSearchTileImagePipeline.h"

#include "tests/support/EventLoopWait.h"
#include "tests/support/Images.h"

#include <QSemaphore>
#include <atomic>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace pastframe;
using Pipeline = TimelineSearchTileImagePipeline;

namespace {

TEST(TimelineSearchTileImagePipeline, ZoomClamps) {
    struct Case {
        QRectF focus;
        double zoom;
    };
    const std::vector<Case> cases{
        {QRectF(0.4, 0.4, 0.2, 0.06), 4.1},    // min(0.62 / 0.06, 0.82 / 0.2)
        {QRectF(0, 0, 1, 1), 2.2},             // the floor
        {QRectF(0.5, 0.5, 0.01, 0.01), 6.0},   // the ceiling: 11.27 and 10.25 capped
        {QRectF(0.5, 0.5, 0.3729, 0.1), 2.2},  // 0.82 / 0.3729 just under 2.2 rises to it
        {QRectF(0.5, 0.5, 0.08, 0.1033), 6.0}, // 0.62 / 0.1033 just over 6 is capped
        {QRectF(0.5, 0.5, 0.5, 0.2), 2.2},     // 0.62 / 0.2 = 3.1 and 0.82 / 0.5 = 1.64: floor
    };
    for (const Case& c : cases)
        EXPECT_NEAR(Pipeline::tileZoom(c.focus), c.zoom, 1e-9) << c.focus.width() << "x" << c.focus.height();
}

TEST(TimelineSearchTileImagePipeline, TileGeometry) {
    struct Case {
        const char* name;
        QSizeF image;
        QRectF focus;
        QSizeF canvas;
        TimelineTileRect expected;
    };
    const std::vector<Case> cases{
        // 16:9 into 172x100: the image is wider, so it fills the height (177.78) before zooming 2.2.
        {"centred focus",
         {1600, 900},
         QRectF(0.3, 0.3, 0.4, 0.4),
         {172, 100},
         {177.7777777 * 2.2, 220, 86 - 0.5 * 177.7777777 * 2.2, 50 - 0.5 * 220}},
        {"top-left focus stays inside the image",
         {1600, 900},
         QRectF(0, 0.9, 0.1, 0.1),
         {172, 100},
         {177.7777777 * 6, 600, 0, 0}},
        {"bottom-right focus stays inside the image",
         {1600, 900},
         QRectF(0.9, 0, 0.1, 0.05),
         {172, 100},
         {177.7777777 * 6, 600, 172 - 177.7777777 * 6, 100 - 600}},
        // A tall image (aspect 0.05) counts as 0.1: fills the canvas width, height 10 x width.
        {"aspect below 0.1", {50, 1000}, QRectF(0, 0, 1, 1), {100, 100}, {220, 2200, -60, -1050}},
        {"image no larger than the canvas after zoom keeps origin 0",
         {100, 100},
         QRectF(0, 0, 1, 1),
         {0, 0},
         {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const TimelineTileRect r = Pipeline::focusedTileRect(c.image, c.focus, c.canvas);
        EXPECT_NEAR(r.width, c.expected.width, 1e-4) << c.name;
        EXPECT_NEAR(r.height, c.expected.height, 1e-4) << c.name;
        EXPECT_NEAR(r.x, c.expected.x, 1e-4) << c.name;
        EXPECT_NEAR(r.y, c.expected.y, 1e-4) << c.name;
        EXPECT_LE(r.x, 0);
        EXPECT_LE(r.y, 0);
    }
}

QImage quadrants() {
    // Top-left red, top-right green, bottom-left blue, bottom-right white (in image rows, y down).
    QImage image(200, 100, QImage::Format_RGB32);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            image.setPixel(x, y,
                           y < 50 ? (x < 100 ? qRgb(255, 0, 0) : qRgb(0, 255, 0))
                                  : (x < 100 ? qRgb(0, 0, 255) : qRgb(255, 255, 255)));
    return image;
}

TEST(TimelineSearchTileImagePipeline, RendersTheFocusedCorner) {
    // A focus in the upper right of the image (normalised y up) shows the green quadrant.
    const QImage tile = Pipeline::renderFocusedTile(quadrants(), QSizeF(200, 100), QRectF(0.8, 0.8, 0.1, 0.1), 40, 20);
    ASSERT_EQ(tile.size(), QSize(40, 20));
    EXPECT_EQ(QColor(tile.pixel(20, 10)), QColor(0, 255, 0));

    // Pixel size 0: the geometry comes from the picture itself.
    const QImage lower = Pipeline::renderFocusedTile(quadrants(), QSizeF(0, 0), QRectF(0.05, 0.05, 0.1, 0.1), 40, 20);
    EXPECT_EQ(QColor(lower.pixel(20, 10)), QColor(0, 0, 255));

    EXPECT_EQ(Pipeline::renderFocusedTile(quadrants(), {}, QRectF(0, 0, 1, 1), 0, -5).size(), QSize(1, 1));
    EXPECT_EQ(Pipeline::renderFocusedTile(quadrants(), {}, QRectF(0, 0, 1, 1), 10.5, 2.4).size(), QSize(11, 2));
    EXPECT_EQ(Pipeline::renderFocusedTile(quadrants(), {}, QRectF(0, 0, 1, 1), qQNaN(), -qInf()).size(), QSize(1, 1));
    EXPECT_TRUE(Pipeline::renderFocusedTile(QImage(), {}, QRectF(0, 0, 1, 1), 10, 10).isNull());
}

Pipeline::Request requestFor(const QUuid& id, int width = 64) {
    return {id, width, 32, 250, 250, 500, 500};
}

TEST(TimelineSearchTileImagePipeline, ConcurrentRequestsShareOneRender) {
    QSemaphore gate;
    std::atomic<int> renders{0};
    Pipeline pipeline([&](const MemoryFrame&, const QRectF&, QSizeF size) {
        ++renders;
        gate.acquire();
        QImage tile(size.toSize(), QImage::Format_ARGB32_Premultiplied);
        tile.fill(Qt::green);
        return tile;
    });
    MemoryFrame frame;
    frame.id = QUuid::createUuid();
    const auto request = requestFor(frame.id);
    QFuture<QImage> first = pipeline.image(frame, request);
    QFuture<QImage> second = pipeline.image(frame, request);
    EXPECT_TRUE(pipeline.isRendering(request));
    gate.release();
    ASSERT_TRUE(pastframe::testing::pumpUntil([&] { return first.isFinished() && second.isFinished(); }));
    EXPECT_EQ(renders.load(), 1);
    EXPECT_EQ(first.result().size(), QSize(64, 32));
    EXPECT_EQ(second.result().size(), QSize(64, 32));
    EXPECT_FALSE(pipeline.isRendering(request));
    EXPECT_FALSE(pipeline.cachedImage(request).isNull());

    QFuture<QImage> third = pipeline.image(frame, request);
    EXPECT_TRUE(third.isFinished()) << "served from the cache";
    EXPECT_EQ(renders.load(), 1);
}

TEST(TimelineSearchTileImagePipeline, NoPictureIsNotKept) {
    std::atomic<int> renders{0};
    Pipeline pipeline([&](const MemoryFrame& frame, const QRectF& focus, QSizeF size) {
        ++renders;
        return Pipeline::renderFocusedTile(frame.decodedImage(), frame.pixelSize, focus, size.width(), size.height());
    });
    MemoryFrame frame;
    frame.id = QUuid::createUuid();
    const auto request = requestFor(frame.id);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        QFuture<QImage> tile = pipeline.image(frame, request);
        ASSERT_TRUE(pastframe::testing::pumpUntil([&] { return tile.isFinished(); }));
        EXPECT_TRUE(tile.result().isNull());
        EXPECT_EQ(renders.load(), attempt);
    }
    EXPECT_EQ(pipeline.cachedCount(), 0);
}

// A render that throws ends its future with that error, not cancelled without a result (whose
// result() reads nothing), and leaves nothing behind: the next call renders again.
TEST(TimelineSearchTileImagePipeline, ARenderThatThrowsEndsItsFutureWithTheErrorAndIsStartedAgain) {
    std::atomic<int> renders{0};
    Pipeline pipeline([&](const MemoryFrame&, const QRectF&, QSizeF size) {
        if (++renders == 1)
            throw std::runtime_error("out of memory for the canvas");
        QImage tile(size.toSize(), QImage::Format_ARGB32_Premultiplied);
        tile.fill(Qt::green);
        return tile;
    });
    MemoryFrame frame;
    frame.id = QUuid::createUuid();
    const auto request = requestFor(frame.id);

    QFuture<QImage> failed = pipeline.image(frame, request);
    ASSERT_TRUE(pastframe::testing::pumpUntil([&] { return failed.isFinished(); }));
    EXPECT_THROW(failed.result(), std::runtime_error);
    EXPECT_FALSE(pipeline.isRendering(request));
    EXPECT_EQ(pipeline.cachedCount(), 0);

    QFuture<QImage> again = pipeline.image(frame, request);
    ASSERT_TRUE(pastframe::testing::pumpUntil([&] { return again.isFinished(); }));
    EXPECT_EQ(renders.load(), 2);
    EXPECT_EQ(again.result().size(), QSize(64, 32));
}

// The colour at the middle of a rendered tile.
QColor middleOf(const QImage& tile) {
    return tile.pixelColor(tile.width() / 2, tile.height() / 2);
}

TEST(TimelineSearchTileImagePipeline, DrawsTheStoredPictureAndTheFramesOwnWhenTheStoreHasNone) {
    Pipeline pipeline;
    // A frame recorded in this run carries a coarse preview; one loaded from the history nothing.
    MemoryFrame withPreview;
    withPreview.id = QUuid::createUuid();
    withPreview.thumbnailJPEG = pastframe::testing::jpegBytes(pastframe::testing::solidImage(64, 40, Qt::red), 80);
    MemoryFrame bare;
    bare.id = QUuid::createUuid();
    const QByteArray stored = pastframe::testing::jpegBytes(pastframe::testing::solidImage(160, 100, Qt::blue), 90);

    struct Case {
        const char* name;
        const MemoryFrame* frame;
        QByteArray storeHas;
        std::optional<QColor> expected; // none: no picture at all
    };
    const std::vector<Case> cases{
        {"stored picture over the preview", &withPreview, stored, QColor(Qt::blue)},
        {"stored picture of a frame loaded from the history", &bare, stored, QColor(Qt::blue)},
        {"the preview when the store has none", &withPreview, {}, QColor(Qt::red)},
        {"nothing anywhere", &bare, {}, std::nullopt},
    };
    int width = 40;
    for (const Case& c : cases) {
        QList<QUuid> asked;
        const Pipeline::PictureLoader loader = [&](const QUuid& id, std::function<void(QByteArray)> done) {
            asked << id;
            // Answered later, as the store's worker does.
            QMetaObject::invokeMethod(
                &pipeline, [done = std::move(done), bytes = c.storeHas] { done(bytes); }, Qt::QueuedConnection);
        };
        const auto request = requestFor(c.frame->id, ++width);
        QFuture<QImage> tile = pipeline.image(*c.frame, request, loader);
        EXPECT_TRUE(pipeline.isRendering(request)) << c.name;
        ASSERT_TRUE(pastframe::testing::pumpUntil([&] { return tile.isFinished(); })) << c.name;
        EXPECT_EQ(asked, QList<QUuid>{c.frame->id}) << c.name;
        if (!c.expected) {
            EXPECT_TRUE(tile.result().isNull()) << c.name;
            EXPECT_TRUE(pipeline.cachedImage(request).isNull()) << c.name;
            continue;
        }
        const QColor middle = middleOf(tile.result());
        EXPECT_NEAR(middle.red(), c.expected->red(), 12) << c.name;
        EXPECT_NEAR(middle.blue(), c.expected->blue(), 12) << c.name;
        EXPECT_FALSE(pipeline.cachedImage(request).isNull()) << c.name;
    }
}

TEST(TimelineSearchTileImagePipeline, ARequestWhoseLoaderDroppedItIsStartedAgain) {
    Pipeline pipeline;
    MemoryFrame frame;
    frame.id = QUuid::createUuid();
    const auto request = requestFor(frame.id);
    // A store that closed meanwhile drops the callback without calling it.
    QFuture<QImage> lost = pipeline.image(frame, request, [](const QUuid&, std::function<void(QByteArray)>) {});
    EXPECT_TRUE(lost.isFinished());
    EXPECT_FALSE(pipeline.isRendering(request));

    const QByteArray stored = pastframe::testing::jpegBytes(pastframe::testing::solidImage(160, 100, Qt::blue), 90);
    QFuture<QImage> again =
        pipeline.image(frame, request, [&](const QUuid&, std::function<void(QByteArray)> done) { done(stored); });
    ASSERT_TRUE(pastframe::testing::pumpUntil([&] { return again.isFinished(); }));
    EXPECT_FALSE(again.result().isNull());
}

TEST(TimelineSearchTileImagePipeline, CacheHoldsAt180TilesAnd96MiB) {
    Pipeline pipeline([](const MemoryFrame&, const QRectF&, QSizeF size) {
        QImage tile(size.toSize(), QImage::Format_ARGB32_Premultiplied);
        tile.fill(Qt::blue);
        return tile;
    });
    MemoryFrame frame;
    frame.id = QUuid::createUuid();
    for (int i = 0; i < 200; ++i) {
        QFuture<QImage> tile = pipeline.image(frame, requestFor(frame.id, 10 + i));
        ASSERT_TRUE(pastframe::testing::pumpUntil([&] { return tile.isFinished(); }));
    }
    EXPECT_EQ(pipeline.cachedCount(), Pipeline::kCountLimit);
    EXPECT_TRUE(pipeline.cachedImage(requestFor(frame.id, 10)).isNull()) << "the oldest went first";

    // Tiles of 2048 x 2048 cost 16 MiB: six fit in 96 MiB, the seventh pushes the oldest out.
    Pipeline big([](const MemoryFrame&, const QRectF&, QSizeF size) {
        return QImage(size.toSize(), QImage::Format_ARGB32_Premultiplied);
    });
    QList<QFuture<QImage>> large;
    for (int i = 0; i < 7; ++i)
        large << big.image(frame, {frame.id, 2048, 2048, i, 0, 10, 10});
    ASSERT_TRUE(pastframe::testing::pumpUntil(
        [&] { return std::all_of(large.begin(), large.end(), [](const auto& f) { return f.isFinished(); }); }));
    EXPECT_EQ(big.cachedCount(), 6);
    EXPECT_EQ(big.cachedCost(), Pipeline::kCostLimit);
}

} // namespace
