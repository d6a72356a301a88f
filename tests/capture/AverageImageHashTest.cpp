#include "capture/AverageImageHash.h"
#include "engine/FrameSignature.h"
#include "tests/support/Images.h"

#include <QPainter>
#include <gtest/gtest.h>

using namespace pastframe;
using pastframe::testing::solidImage;

namespace {

QImage halves(int width, int height, bool vertical) {
    QImage image = solidImage(width, height, Qt::black);
    QPainter painter(&image);
    if (vertical)
        painter.fillRect(0, 0, width, height / 2, Qt::white); // top white
    else
        painter.fillRect(0, 0, width / 2, height, Qt::white); // left white
    return image;
}

QImage checkerboard(int width, int height) {
    QImage image = solidImage(width, height, Qt::black);
    QPainter painter(&image);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            if ((r + c) % 2 == 0)
                painter.fillRect(QRect(QPoint(c * width / 8, r * height / 8),
                                       QPoint((c + 1) * width / 8 - 1, (r + 1) * height / 8 - 1)),
                                 Qt::white);
    return image;
}

QImage horizontalGradient(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int level = x * 256 / width;
            image.setPixel(x, y, qRgb(level, level, level));
        }
    return image;
}

struct HashCase {
    const char* name;
    QImage image;
    int gridSize;
    std::optional<uint64_t> expected;
};

} // namespace

TEST(AverageImageHash, GivesTheDefinedBitsForReferenceImages) {
    const HashCase cases[] = {
        {"uniform black", solidImage(64, 48, Qt::black), 8, ~uint64_t(0)},
        {"uniform grey", solidImage(1920, 1080, QColor(128, 128, 128)), 8, ~uint64_t(0)},
        {"uniform white 1x1", solidImage(1, 1, Qt::white), 8, ~uint64_t(0)},
        {"top white, bottom black", halves(1920, 1080, true), 8, 0x00000000FFFFFFFFull},
        {"left white, right black", halves(1920, 1080, false), 8, 0x0F0F0F0F0F0F0F0Full},
        {"checkerboard from the top-left", checkerboard(1920, 1080), 8, 0xAA55AA55AA55AA55ull},
        {"checkerboard at 8x8 pixels", checkerboard(8, 8), 8, 0xAA55AA55AA55AA55ull},
        {"checkerboard at 64x36", checkerboard(64, 36), 8, 0xAA55AA55AA55AA55ull},
        {"left-to-right gradient", horizontalGradient(256, 64), 8, 0xF0F0F0F0F0F0F0F0ull},
        {"grid 4 uses only the low 16 bits", solidImage(100, 100, Qt::white), 4, 0xFFFFull},
        {"grid 4 top half", halves(400, 400, true), 4, 0x00FFull},
        // Rows 0-3 white, row 4 half grey (128) above the mean 127, rows 5-8 black; 64 of 81 cells count.
        {"grid 9 uses the first 64 cells", halves(1920, 1080, true), 9, (uint64_t(1) << 45) - 1},
        {"grid 0", solidImage(8, 8, Qt::white), 0, std::nullopt},
        {"grid -1", solidImage(8, 8, Qt::white), -1, std::nullopt},
        {"null image", QImage(), 8, std::nullopt},
    };
    for (const HashCase& test : cases) {
        const auto value = averageImageHash(test.image, test.gridSize);
        ASSERT_EQ(value.has_value(), test.expected.has_value()) << test.name;
        if (value) {
            EXPECT_EQ(*value, *test.expected) << test.name << " got 0x" << std::hex << *value;
        }
    }
}

TEST(AverageImageHash, ScaledCopiesMatchAndDifferentImagesAreFar) {
    const auto sig = [](const QImage& image) { return FrameSignature{averageImageHash(image, 8).value()}; };
    const QImage board = checkerboard(1920, 1080);
    EXPECT_EQ(sig(board).distance(sig(board.scaled(960, 540))), 0);
    EXPECT_EQ(sig(board).distance(sig(board.scaled(333, 187))), 0);
    EXPECT_EQ(sig(halves(1920, 1080, true)).distance(sig(halves(640, 480, true))), 0);

    QImage inverted = board;
    inverted.invertPixels();
    EXPECT_EQ(sig(board).distance(sig(inverted)), 64);
    EXPECT_EQ(sig(halves(1920, 1080, true)).distance(sig(solidImage(1920, 1080, Qt::white))), 32);
    EXPECT_EQ(sig(halves(1920, 1080, true)).distance(sig(halves(1920, 1080, false))), 32);
}

TEST(AverageImageHash, SmallChangesStayWithinATypicalTolerance) {
    // A caret blinking or a clock ticking must not make a frame new.
    QImage base = horizontalGradient(1920, 1080);
    QImage changed = base;
    QPainter(&changed).fillRect(1800, 10, 60, 20, Qt::black);
    const uint64_t a = averageImageHash(base, 8).value();
    const uint64_t b = averageImageHash(changed, 8).value();
    EXPECT_LE(FrameSignature{a}.distance(FrameSignature{b}), 1);
}

TEST(AverageImageHash, TransparentPixelsCountAsBlack) {
    // Drawing into an opaque grey buffer composites over black.
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter(&image).fillRect(0, 0, 64, 32, Qt::white);
    EXPECT_EQ(averageImageHash(image, 8), 0x00000000FFFFFFFFull);
}
