#include "capture/tesseract/OCRImagePreparation.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace pastframe {

namespace {

QImage opaqueGrey(const QImage& image) {
    QImage source = image;
    if (source.hasAlphaChannel()) {
        QImage opaque(source.size(), QImage::Format_RGB32);
        opaque.fill(Qt::white);
        QPainter painter(&opaque);
        painter.drawImage(0, 0, source);
        painter.end();
        source = opaque;
    }
    return source.convertToFormat(QImage::Format_Grayscale8);
}

} // namespace

double scaleForOCR(QSize size, double wanted, const OCRImagePreparation& preparation) {
    const double width = size.width();
    const double height = size.height();
    double scale = std::max(wanted, 1.0);
    scale = std::min(scale, std::sqrt(double(preparation.maxPixels) / (width * height)));
    scale = std::min(scale, double(preparation.maxSide) / std::max(width, height));
    return scale;
}

bool isMostlyDark(const QImage& grey) {
    return isMostlyDark(grey, QRegion(grey.rect()));
}

bool isMostlyDark(const QImage& grey, const QRegion& area) {
    // Every 4th pixel of every 4th row is plenty to tell a dark theme from a light one.
    const auto firstFrom = [](int start) { return (start + 3) / 4 * 4; };
    qint64 sum = 0;
    qint64 count = 0;
    for (const QRect& rect : area.intersected(grey.rect())) {
        for (int y = firstFrom(rect.top()); y <= rect.bottom(); y += 4) {
            const uchar* row = grey.constScanLine(y);
            for (int x = firstFrom(rect.left()); x <= rect.right(); x += 4) {
                sum += row[x];
                ++count;
            }
        }
    }
    return count > 0 && sum < count * 128;
}

GreyLevels greyLevels(const QImage& grey) {
    qint64 histogram[256] = {};
    qint64 count = 0;
    for (int y = 0; y < grey.height(); y += 2) {
        const uchar* row = grey.constScanLine(y);
        for (int x = 0; x < grey.width(); x += 2) {
            ++histogram[row[x]];
            ++count;
        }
    }
    GreyLevels levels;
    if (count == 0)
        return levels;
    const qint64 low = count / 200, high = count - count / 200;
    qint64 seen = 0;
    bool inkFound = false;
    for (int level = 0; level < 256; ++level) {
        seen += histogram[level];
        if (!inkFound && seen > low) {
            levels.ink = level;
            inkFound = true;
        }
        if (seen >= high) {
            levels.paper = level;
            break;
        }
    }
    return levels;
}

void stretchContrast(QImage& grey, GreyLevels levels, int closerThan) {
    const int range = levels.paper - levels.ink;
    if (range >= closerThan || range < 16)
        return;
    uchar table[256];
    for (int level = 0; level < 256; ++level)
        table[level] = uchar(std::clamp((level - levels.ink) * 255 / range, 0, 255));
    for (int y = 0; y < grey.height(); ++y) {
        uchar* row = grey.scanLine(y);
        for (int x = 0; x < grey.width(); ++x)
            row[x] = table[row[x]];
    }
}

QImage greyPieceForOCR(const QImage& frame, const QRect& bounds, const QRegion& area) {
    QImage grey = opaqueGrey(frame.copy(bounds));
    if (grey.isNull())
        return grey;
    const QRect whole(QPoint(0, 0), grey.size());
    const QRegion local = area.translated(-bounds.topLeft()).intersected(whole);
    const QRegion outside = QRegion(whole).subtracted(local);
    if (outside.isEmpty())
        return grey;
    qint64 histogram[256] = {};
    for (const QRect& rect : local)
        for (int y = rect.top(); y <= rect.bottom(); y += 2) {
            const uchar* row = grey.constScanLine(y);
            for (int x = rect.left(); x <= rect.right(); x += 2)
                ++histogram[row[x]];
        }
    const auto fill = uchar(std::max_element(std::begin(histogram), std::end(histogram)) - std::begin(histogram));
    for (const QRect& rect : outside)
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            std::memset(grey.scanLine(y) + rect.left(), fill, size_t(rect.width()));
    return grey;
}

QImage prepareImageForOCR(const QImage& image, const OCRImagePreparation& preparation) {
    if (image.isNull())
        return {};
    QImage grey = opaqueGrey(image);
    const double scale = scaleForOCR(grey.size(), preparation.upscale, preparation);
    if (std::abs(scale - 1.0) > 1e-9) {
        const int width = std::max(1, int(std::lround(grey.width() * scale)));
        const int height = std::max(1, int(std::lround(grey.height() * scale)));
        grey = grey.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    if (preparation.invertDarkImages && isMostlyDark(grey))
        grey.invertPixels();
    return grey;
}

} // namespace pastframe
