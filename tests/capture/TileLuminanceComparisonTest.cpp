// The tile grid and the decision that a near-duplicate shows new content, on drawn pictures. The
// same decision over real screenshots of the test desktop is in tests/capture/x11.
#include "capture/TileLuminanceComparison.h"

#include <QPainter>
#include <functional>
#include <gtest/gtest.h>

using namespace pastframe;

namespace {

QImage page(QSize size = {640, 400}) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(250, 250, 248));
    return image;
}

TEST(TileLuminanceGrid, CoversTheWholeImageWithNarrowerTilesAtTheEdges) {
    const TileLuminanceComparison comparison;
    QImage image = page({40, 20});
    QPainter(&image).fillRect(QRect(32, 16, 8, 4), Qt::black); // the whole bottom-right tile
    const TileLuminanceGrid grid = comparison.describe(image);
    EXPECT_EQ(grid.columns, 3);
    EXPECT_EQ(grid.rows, 2);
    EXPECT_EQ(grid.means.size(), 6u);
    EXPECT_EQ(grid.means[5], 0);
    EXPECT_NEAR(grid.means[0], qGray(250, 250, 248), 1);
}

TEST(TileLuminanceGrid, IsTheGreyOfEachTilesMeanColour) {
    const TileLuminanceComparison comparison;
    QImage image(32, 16, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, 16, 8), Qt::black); // half of the first tile
    painter.fillRect(QRect(16, 0, 16, 16), QColor(0, 255, 0));
    painter.end();
    const TileLuminanceGrid grid = comparison.describe(image);
    EXPECT_NEAR(grid.means[0], 128, 1);
    EXPECT_NEAR(grid.means[1], qGray(0, 255, 0), 1);
}

TEST(TileLuminanceGrid, ReadsTransparencyAsBlackAndOtherFormatsAlike) {
    const TileLuminanceComparison comparison;
    QImage transparent(16, 16, QImage::Format_ARGB32);
    transparent.fill(Qt::transparent);
    EXPECT_EQ(comparison.describe(transparent).means, std::vector<uint8_t>{0});
    QImage rgb888(16, 16, QImage::Format_RGB888);
    rgb888.fill(Qt::white);
    EXPECT_EQ(comparison.describe(rgb888).means, std::vector<uint8_t>{255});
    EXPECT_TRUE(comparison.describe(QImage()).means.empty());
}

// Each row draws a change on the second of two otherwise identical pages.
struct ChangeRow {
    const char* name;
    std::function<void(QPainter&)> change;
    bool newContent;
};

class ChangeTable : public ::testing::TestWithParam<ChangeRow> {};

TEST_P(ChangeTable, SmallCompactChangesAreNotNewContentWideOrManyAre) {
    const TileLuminanceComparison comparison;
    const QImage before = page();
    QImage after = before;
    {
        QPainter painter(&after);
        GetParam().change(painter);
    }
    EXPECT_EQ(comparison.showsNewContent(comparison.describe(before), comparison.describe(after)),
              GetParam().newContent);
}

// Stripes standing for text: 6 px glyphs with a 1 px gap, over `width` pixels.
void textLine(QPainter& painter, QPoint at, int width, int height = 9) {
    for (int x = 0; x + 6 <= width; x += 7)
        painter.fillRect(QRect(at.x() + x, at.y(), 2, height), QColor(30, 30, 30));
}

INSTANTIATE_TEST_SUITE_P(
    Drawn, ChangeTable,
    ::testing::Values(ChangeRow{"Nothing", [](QPainter&) {}, false},
                      ChangeRow{"Caret", [](QPainter& p) { p.fillRect(QRect(203, 101, 2, 18), Qt::black); }, false},
                      ChangeRow{"SpinnerStraddlingFourTiles",
                                [](QPainter& p) { p.fillRect(QRect(100, 100, 16, 16), Qt::blue); }, false},
                      ChangeRow{"PointerAtTwoPlaces",
                                [](QPainter& p) {
                                    p.fillRect(QRect(40, 40, 12, 19), Qt::black);
                                    p.fillRect(QRect(300, 220, 12, 19), Qt::black);
                                },
                                false},
                      ChangeRow{"PointerMovedAlittle",
                                [](QPainter& p) {
                                    p.fillRect(QRect(40, 40, 12, 19), Qt::black);
                                    p.fillRect(QRect(80, 40, 12, 19), Qt::black);
                                },
                                false},
                      ChangeRow{"FaintTintOfAWideBar",
                                [](QPainter& p) { p.fillRect(QRect(0, 160, 640, 32), QColor(246, 246, 244)); }, false},
                      ChangeRow{"LineOf20Characters",
                                [](QPainter& p) {
                                    textLine(p, {20, 300}, 20 * 6);
                                },
                                true},
                      ChangeRow{"LineWithAWideGap",
                                [](QPainter& p) {
                                    textLine(p, {20, 300}, 60);
                                    textLine(p, {110, 300}, 60);
                                },
                                true},
                      ChangeRow{"ShortLinesStacked",
                                [](QPainter& p) {
                                    for (int i = 0; i < 6; ++i)
                                        textLine(p, {500, 20 + 16 * i}, 30);
                                },
                                true},
                      ChangeRow{"ScatteredSmallChanges",
                                [](QPainter& p) {
                                    for (int i = 0; i < 24; ++i)
                                        p.fillRect(QRect(8 + 48 * (i % 12), 8 + 64 * (i / 12), 8, 8), Qt::red);
                                },
                                true},
                      ChangeRow{"PageScrolled",
                                [](QPainter& p) { p.fillRect(QRect(0, 0, 640, 400), QColor(40, 44, 52)); }, true}),
    [](const ::testing::TestParamInfo<ChangeRow>& info) { return std::string(info.param.name); });

TEST(TileLuminanceComparison, GridsOfDifferentScreensAlwaysDiffer) {
    const TileLuminanceComparison comparison;
    EXPECT_TRUE(
        comparison.showsNewContent(comparison.describe(page({640, 400})), comparison.describe(page({640, 401}))));
}

} // namespace
