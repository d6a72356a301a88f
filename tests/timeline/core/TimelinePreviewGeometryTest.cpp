#include "timeline/core/TimelinePreviewGeometry.h"

#include <gtest/gtest.h>

using namespace pastframe;

TEST(TimelinePreviewGeometry, AspectFillCoversTheViewCutAtTheSidesOrTheBottom) {
    struct Case {
        const char* name;
        QSizeF image;
        QRectF bounds;
        QRectF expected;
    };
    const Case cases[] = {
        {"same aspect", {1600, 1000}, {0, 0, 800, 500}, {0, 0, 800, 500}},
        {"wider image is centred and cut at both sides", {2000, 1000}, {0, 0, 800, 500}, {-100, 0, 1000, 500}},
        {"taller image keeps its top edge, cut at the bottom", {1000, 1000}, {0, 0, 800, 500}, {0, 0, 800, 800}},
        {"offset bounds", {1000, 1000}, {10, 20, 100, 50}, {10, 20, 100, 100}},
        {"zero image", {0, 0}, {0, 0, 800, 500}, {0, 0, 800, 500}},
        {"zero view", {1600, 1000}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(timelineAspectFillRect(c.image, c.bounds), c.expected) << c.name;
}

TEST(TimelinePreviewGeometry, NormalisedRectanglesFlipToTheViewAndBack) {
    const QRectF image(-100, 0, 1000, 500);
    // The whole unit square is the whole image rectangle, also where it leaves the view.
    EXPECT_EQ(timelineImageRectFromNormalized({0, 0, 1, 1}, image), image);
    // Origin at the lower left: a line near the top of the image lands near the view's top.
    EXPECT_EQ(timelineImageRectFromNormalized({0.1, 0.8, 0.5, 0.1}, image), QRectF(0, 50, 500, 50));
    const QRectF back = timelineNormalizedFromImageRect(QRectF(0, 50, 500, 50), image);
    EXPECT_NEAR(back.x(), 0.1, 1e-12);
    EXPECT_NEAR(back.y(), 0.8, 1e-12);
    EXPECT_NEAR(back.width(), 0.5, 1e-12);
    EXPECT_NEAR(back.height(), 0.1, 1e-12);
}
