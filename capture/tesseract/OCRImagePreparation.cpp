#include "capture/tesseract/OCRImagePreparation.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace pastframe {

namespace {

double scaleFor(const QImage& image, const OCRImagePreparation& preparation) {
    const double width = image.width();
    const double height = image.height();
    double scale = std::max(preparation.upscale, 1.0);
    scale = std::min(scale, std::sqrt(double(preparation.maxPixels) / (width * height)));
    scale = std::min(scale, double(preparation.maxSide) / std::max(width, height));
    return scale;
}

bool isMostlyDark(const QImage& grey) {
    // Every 4th pixel of every 4th row is plenty to tell a dark theme from a light one.
    qint64 sum = 0;
    qint64 count = 0;
    for (int y = 0; y < grey.height(); y += 4) {
        const uchar* row = grey.constScanLine(y);
        for (int x = 0; x < grey.width(); x += 4) {
            sum += row[x];
            ++count;
        }
    }
    return count > 0 && sum < count * 128;
}

} // namespace

QImage prepareImageForOCR(const QImage& image, const OCRImagePreparation& preparation) {
    if (image.isNull())
        return {};
    QImage source = image;
    if (source.hasAlphaChannel()) {
        QImage opaque(source.size(), QImage::Format_RGB32);
        opaque.fill(Qt::white);
        QPainter painter(&opaque);
        painter.drawImage(0, 0, source);
        painter.end();
        source = opaque;
    }
    QImage grey = source.convertToFormat(QImage::Format_Grayscale8);

    const double scale = scaleFor(grey, preparation);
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
