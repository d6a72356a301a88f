#include "timeline/model/TimelineImageCache.h"

#include "tests/support/Images.h"
#include <QBuffer>
#include <QImageWriter>
#include <QMutex>
#include <QSemaphore>
#include <atomic>

#include <gtest/gtest.h>

using namespace pastframe;
using pastframe::testing::jpegBytes;

namespace {

// A frame whose "picture" the test decoder turns into a grey image of the given size, so each
// insertion has a known cost (width rounded up to 4 bytes per line, times height).
MemoryFrame sizedFrame(int width, int height) {
    MemoryFrame frame;
    frame.id = QUuid::createUuid();
    frame.pixelSize = QSizeF(width, height);
    return frame;
}

QImage greyOfFrameSize(const MemoryFrame& frame) {
    if (frame.pixelSize.isEmpty())
        return {};
    QImage image(int(frame.pixelSize.width()), int(frame.pixelSize.height()), QImage::Format_Grayscale8);
    image.fill(0x80);
    return image;
}

TimelineImageCache::Options withLimit(qint64 limit) {
    return {limit, &greyOfFrameSize, 1};
}

TEST(TimelineImageCache, ByteBoundTable) {
    // Each 100x10 grey image costs exactly 1,000 bytes (100 bytes per line is already aligned).
    struct Case {
        const char* name;
        qint64 limit;
        std::vector<QSize> inserts;
        qint64 resident;
        std::vector<int> survivors; // indexes into inserts, least recently used first
    };
    const std::vector<Case> cases{
        {"reaching exactly the limit evicts nothing", 3000, {{100, 10}, {100, 10}, {100, 10}}, 3000, {0, 1, 2}},
        {"one byte over evicts the oldest", 2999, {{100, 10}, {100, 10}, {100, 10}}, 2000, {1, 2}},
        {"an oversized image stays alone", 2500, {{100, 10}, {100, 10}, {100, 40}}, 4000, {2}},
        {"an oversized first image stays", 100, {{100, 40}}, 4000, {0}},
        {"an oversized image is pushed out by the next", 2500, {{100, 40}, {100, 10}}, 1000, {1}},
    };
    for (const Case& c : cases) {
        TimelineImageCache cache(withLimit(c.limit));
        QList<QUuid> ids;
        for (const QSize& size : c.inserts) {
            const MemoryFrame frame = sizedFrame(size.width(), size.height());
            ids << frame.id;
            cache.prefetchImages({frame});
            cache.waitForPendingDecodes();
        }
        EXPECT_EQ(cache.residentBytes(), c.resident) << c.name;
        QList<QUuid> expected;
        for (int index : c.survivors)
            expected << ids[index];
        EXPECT_EQ(cache.recencyOrder(), expected) << c.name;
    }
}

TEST(TimelineImageCache, ReadingRefreshesRecencyAndPrefetchDoesNot) {
    TimelineImageCache cache(withLimit(3000));
    const MemoryFrame a = sizedFrame(100, 10), b = sizedFrame(100, 10), c = sizedFrame(100, 10);
    cache.prefetchImages({a, b, c});
    cache.waitForPendingDecodes();
    ASSERT_EQ(cache.recencyOrder(), (QList<QUuid>{a.id, b.id, c.id}));

    cache.prefetchImages({a});
    cache.waitForPendingDecodes();
    EXPECT_EQ(cache.recencyOrder(), (QList<QUuid>{a.id, b.id, c.id})) << "a prefetch of a cached frame";

    EXPECT_FALSE(cache.cachedImage(a.id).isNull());
    EXPECT_EQ(cache.recencyOrder(), (QList<QUuid>{b.id, c.id, a.id}));
    EXPECT_TRUE(cache.cachedImage(QUuid::createUuid()).isNull());
    EXPECT_EQ(cache.recencyOrder(), (QList<QUuid>{b.id, c.id, a.id})) << "a miss changes nothing";

    // The next insertion pushes out b, now the least recently used, not a.
    cache.prefetchImages({sizedFrame(100, 10)});
    cache.waitForPendingDecodes();
    EXPECT_TRUE(cache.cachedImage(b.id).isNull());
    EXPECT_FALSE(cache.cachedImage(a.id).isNull());
}

TEST(TimelineImageCache, AFrameBeingDecodedIsNotDecodedTwice) {
    QSemaphore release;
    std::atomic<int> decodes{0};
    TimelineImageCache cache({TimelineImageCache::kByteLimit,
                              [&](const MemoryFrame& frame) {
                                  ++decodes;
                                  release.acquire();
                                  return greyOfFrameSize(frame);
                              },
                              2});
    const MemoryFrame frame = sizedFrame(100, 10);
    cache.prefetchImages({frame});
    EXPECT_TRUE(cache.isDecoding(frame.id));
    cache.prefetchImages({frame, frame});
    release.release(10);
    cache.waitForPendingDecodes();
    EXPECT_EQ(decodes.load(), 1);
    EXPECT_FALSE(cache.isDecoding(frame.id));
    EXPECT_FALSE(cache.cachedImage(frame.id).isNull());

    cache.prefetchImages({});
    cache.prefetchImages({frame});
    cache.waitForPendingDecodes();
    EXPECT_EQ(decodes.load(), 1) << "empty and all-cached prefetches schedule nothing";
}

TEST(TimelineImageCache, AFrameWithoutAPictureIsTriedAgain) {
    std::atomic<int> decodes{0};
    TimelineImageCache cache({TimelineImageCache::kByteLimit,
                              [&](const MemoryFrame& frame) {
                                  ++decodes;
                                  return greyOfFrameSize(frame);
                              },
                              1});
    const MemoryFrame empty = sizedFrame(0, 0);
    cache.prefetchImages({empty});
    cache.waitForPendingDecodes();
    EXPECT_TRUE(cache.cachedImage(empty.id).isNull());
    EXPECT_FALSE(cache.isDecoding(empty.id));
    cache.prefetchImages({empty});
    cache.waitForPendingDecodes();
    EXPECT_EQ(decodes.load(), 2);
    EXPECT_EQ(cache.residentBytes(), 0);
}

TEST(TimelineImageCache, DecodesPreviewsAndKeeps5000FramesUnderItsBound) {
    QImage preview(640, 360, QImage::Format_RGB32);
    for (int y = 0; y < preview.height(); ++y)
        for (int x = 0; x < preview.width(); ++x)
            preview.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
    const QByteArray jpeg = jpegBytes(preview, 80);

    TimelineImageCache cache({TimelineImageCache::kByteLimit, {}, 4});
    EXPECT_EQ(cache.byteLimit(), 268'435'456);
    QList<MemoryFrame> frames;
    for (int i = 0; i < 5000; ++i) {
        MemoryFrame frame;
        frame.id = QUuid::createUuid();
        frame.thumbnailJPEG = jpeg;
        frames << frame;
    }
    // Batches as the timeline prefetches them: many jobs in flight on several threads.
    for (qsizetype i = 0; i < frames.size(); i += 48)
        cache.prefetchImages(frames.mid(i, 48));
    cache.waitForPendingDecodes();

    const qint64 perImage = 640 * 4 * 360;
    EXPECT_LE(cache.residentBytes(), cache.byteLimit());
    EXPECT_EQ(cache.residentBytes(), qint64(cache.recencyOrder().size()) * perImage);
    EXPECT_EQ(cache.recencyOrder().size(), cache.byteLimit() / perImage);
    const QImage decoded = cache.cachedImage(cache.recencyOrder().last());
    EXPECT_EQ(decoded.size(), QSize(640, 360));
    EXPECT_EQ(decoded.format(), QImage::Format_ARGB32_Premultiplied);
}

TEST(TimelineImageCache, DecodesTheFramesOwnImageFirst) {
    MemoryFrame frame;
    frame.image = QImage(20, 10, QImage::Format_RGB888);
    frame.image.fill(Qt::red);
    frame.thumbnailJPEG = QByteArray("not a jpeg");
    const QImage decoded = TimelineImageCache::decodeFrameImage(frame);
    EXPECT_EQ(decoded.size(), QSize(20, 10));
    EXPECT_EQ(decoded.pixelColor(3, 3), QColor(Qt::red));

    MemoryFrame broken;
    broken.thumbnailJPEG = QByteArray("not a jpeg");
    EXPECT_TRUE(TimelineImageCache::decodeFrameImage(broken).isNull());
    EXPECT_EQ(TimelineImageCache::imageCost(QImage()), 1);
}

} // namespace
