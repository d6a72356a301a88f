#include "capture/tesseract/OCRImagePreparation.h"
#include "tests/support/Images.h"

#include <gtest/gtest.h>

namespace pastframe {
namespace {

struct SizeCase {
    const char* name;
    QSize input;
    double upscale;
    QSize expected;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.name;
}

class OCRImagePreparationSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(OCRImagePreparationSizeTest, keepsTheFrameWithinThePixelAndSideLimits) {
    const SizeCase& c = GetParam();
    OCRImagePreparation preparation;
    preparation.upscale = c.upscale;

    const QImage prepared =
        prepareImageForOCR(testing::solidImage(c.input.width(), c.input.height(), Qt::white), preparation);

    EXPECT_EQ(prepared.format(), QImage::Format_Grayscale8);
    EXPECT_EQ(prepared.size(), c.expected);
    EXPECT_LE(qint64(prepared.width()) * prepared.height(), preparation.maxPixels);
    EXPECT_LE(std::max(prepared.width(), prepared.height()), preparation.maxSide);
}

INSTANTIATE_TEST_SUITE_P(Cases, OCRImagePreparationSizeTest,
                         ::testing::Values(SizeCase{"fullHdUnchanged", {1920, 1080}, 1.0, {1920, 1080}},
                                           SizeCase{"onePixel", {1, 1}, 1.0, {1, 1}},
                                           SizeCase{"fourKUnchanged", {3840, 2160}, 1.0, {3840, 2160}},
                                           SizeCase{"fiveKScaledToTheBudget", {5120, 2880}, 1.0, {3840, 2160}},
                                           SizeCase{"hugeSquareScaledToTheBudget", {8000, 8000}, 1.0, {2880, 2880}},
                                           SizeCase{"longStripCappedAtTheSide", {40000, 40}, 1.0, {8192, 8}},
                                           SizeCase{"tallStripNeverBelowOnePixel", {3, 100000}, 1.0, {1, 8192}},
                                           SizeCase{"upscaled", {1280, 720}, 1.5, {1920, 1080}},
                                           SizeCase{"upscaleStopsAtTheBudget", {1920, 1080}, 3.0, {3840, 2160}},
                                           SizeCase{"upscaleNeverShrinks", {800, 600}, 0.5, {800, 600}}),
                         [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

TEST(OCRImagePreparationTest, invertsMostlyDarkFramesOnlyWhenAsked) {
    OCRImagePreparation preparation;
    preparation.invertDarkImages = false;
    const QImage dark = testing::solidImage(64, 48, QColor(30, 30, 30));
    const QImage light = testing::solidImage(64, 48, QColor(220, 220, 220));

    EXPECT_EQ(qGray(prepareImageForOCR(dark, preparation).pixel(5, 5)), 30);
    preparation.invertDarkImages = true;
    EXPECT_EQ(qGray(prepareImageForOCR(dark, preparation).pixel(5, 5)), 255 - 30);
    EXPECT_EQ(qGray(prepareImageForOCR(light, preparation).pixel(5, 5)), 220);
}

TEST(OCRImagePreparationTest, transparentPixelsBecomeWhiteNotBlack) {
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setPixel(3, 3, qRgba(0, 0, 0, 255));

    const QImage prepared = prepareImageForOCR(image, {});

    EXPECT_EQ(qGray(prepared.pixel(10, 10)), 255);
    EXPECT_EQ(qGray(prepared.pixel(3, 3)), 0);
}

TEST(OCRImagePreparationTest, nullImageGivesANullImage) {
    EXPECT_TRUE(prepareImageForOCR(QImage(), {}).isNull());
}

} // namespace
} // namespace pastframe
