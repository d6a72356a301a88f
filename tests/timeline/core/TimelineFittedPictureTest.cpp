#include "timeline/core/TimelineFittedPicture.h"
#include "timeline/core/TimelineFittedPictureCache.h"
#include "timeline/core/TimelinePreviewGeometry.h"

#include <QPainter>
#include <gtest/gtest.h>

using namespace pastframe;

namespace {

const QColor kBackground(40, 90, 140);
const QColor kMarker(250, 60, 20);

// A grey-blue picture with an orange block at a rectangle normalised to the picture (origin at
// the lower left, as recognised text is stored).
QImage markedPicture(QSize size, const QRectF& normalized) {
    QImage picture(size, QImage::Format_ARGB32_Premultiplied);
    picture.fill(kBackground);
    QPainter painter(&picture);
    painter.fillRect(timelineImageRectFromNormalized(normalized, QRectF(picture.rect())), kMarker);
    return picture;
}

int distance(const QColor& a, const QColor& b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

} // namespace

TEST(TimelineFittedPicture, FillsTheViewWithTheAspectFillRectangleSoBoxesLineUp) {
    struct Case {
        const char* name;
        QSize picture;
        QSizeF framePixelSize; // empty: the picture's own size counts
        QSize view;
        double ratio;
        QRectF marker; // normalised
    };
    const Case cases[] = {
        {"same aspect", {1600, 1000}, {1600, 1000}, {800, 500}, 1, {0.25, 0.6, 0.5, 0.1}},
        {"small published picture of a large frame", {320, 200}, {1600, 1000}, {800, 500}, 1, {0.1, 0.1, 0.3, 0.2}},
        {"taller view cuts the sides", {1600, 1000}, {1600, 1000}, {800, 800}, 1, {0.4, 0.5, 0.2, 0.2}},
        {"wider view cuts the bottom", {1000, 1000}, {}, {800, 500}, 1, {0.3, 0.7, 0.4, 0.2}},
        {"device pixels at twice the logical size", {1600, 1000}, {1600, 1000}, {400, 250}, 2, {0.1, 0.6, 0.3, 0.2}},
        {"frame size of another aspect stretches the picture",
         {320, 240},
         {1600, 1000},
         {800, 500},
         1,
         {0.5, 0.2, 0.3, 0.3}},
    };
    for (const Case& c : cases) {
        const TimelinePictureTarget target{c.framePixelSize, c.view, c.ratio};
        const QImage fitted = timelineFittedPicture(markedPicture(c.picture, c.marker), target);
        ASSERT_EQ(fitted.size(), QSize(c.view.width() * c.ratio, c.view.height() * c.ratio)) << c.name;
        EXPECT_EQ(fitted.devicePixelRatio(), c.ratio) << c.name;
        EXPECT_FALSE(fitted.hasAlphaChannel()) << c.name;
        // Where the preview draws a highlight box for the marked rectangle, the marker shows.
        const QRectF box = timelineImageRectFromNormalized(c.marker, target.imageRect(QSizeF(c.picture)));
        const auto pixel = [&](QPointF logical) { return fitted.pixelColor((logical * c.ratio).toPoint()); };
        EXPECT_LE(distance(pixel(box.center()), kMarker), 6) << c.name;
        EXPECT_LE(distance(pixel(box.topLeft() + QPointF(3, 3)), kMarker), 12) << c.name;
        EXPECT_LE(distance(pixel(box.bottomRight() - QPointF(3, 3)), kMarker), 12) << c.name;
        EXPECT_LE(distance(pixel(box.topLeft() - QPointF(3, 3)), kBackground), 12) << c.name;
        // Nothing of the view is left black.
        for (QPointF corner : {QPointF(1, 1), QPointF(c.view.width() - 1, c.view.height() - 1)})
            EXPECT_LE(distance(pixel(corner), kBackground), 6) << c.name;
    }
}

TEST(TimelineFittedPicture, NothingToFitGivesNoPicture) {
    EXPECT_TRUE(timelineFittedPicture(QImage(), {{}, {800, 500}, 1}).isNull());
    EXPECT_TRUE(timelineFittedPicture(markedPicture({32, 20}, {}), {{}, {0, 500}, 1}).isNull());
}

TEST(TimelineFittedPictureCache, KeepsTheStoredPictureFirstForItsViewSizeWithinItsBound) {
    const TimelinePictureTarget view{{1600, 1000}, {100, 50}, 1};
    const qint64 pictureBytes = 100 * 50 * 4;
    auto picture = [&](const QUuid& id, TimelinePictureKind kind, TimelinePictureTarget target = {}) {
        if (target.viewSize.isEmpty())
            target = view;
        QImage fitted(target.deviceSize(), QImage::Format_RGB32);
        fitted.fill(kind == TimelinePictureKind::stored ? Qt::red : Qt::blue);
        return TimelineShownPicture{id, kind, fitted, fitted, target};
    };
    TimelineFittedPictureCache cache(2 * pictureBytes);
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    const QUuid c = QUuid::createUuid();
    cache.insert(picture(a, TimelinePictureKind::published));
    cache.insert(picture(a, TimelinePictureKind::stored));
    ASSERT_TRUE(cache.find(a, view));
    EXPECT_EQ(cache.find(a, view)->kind, TimelinePictureKind::stored);
    EXPECT_FALSE(cache.find(a, {{1600, 1000}, {200, 100}, 1})) << "fitted for another view size";
    EXPECT_EQ(cache.residentBytes(), 2 * pictureBytes) << "pixels shared with the source count once";

    cache.insert(picture(b, TimelinePictureKind::published)); // pushes out a's published picture
    ASSERT_TRUE(cache.find(a, view));                         // a's stored one is now the most recently used
    cache.insert(picture(c, TimelinePictureKind::published));
    EXPECT_FALSE(cache.find(b, view)) << "b was used least recently";
    EXPECT_EQ(cache.find(a, view)->kind, TimelinePictureKind::stored);
    EXPECT_TRUE(cache.find(c, view));
    EXPECT_EQ(cache.residentBytes(), 2 * pictureBytes);

    cache.insert(picture(QUuid::createUuid(), TimelinePictureKind::stored, {{}, {200, 100}, 1}));
    EXPECT_TRUE(cache.find(c, view)) << "a picture larger than the bound is not kept";
    cache.clear();
    EXPECT_FALSE(cache.find(c, view));
    EXPECT_EQ(cache.residentBytes(), 0);
}
