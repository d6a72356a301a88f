#include "storage/ThumbnailCodec.h"

#include <QBuffer>
#include <QImageWriter>
#include <algorithm>
#include <cmath>

namespace pastframe::ThumbnailCodec {

QSize targetSize(QSize size, int largest) {
    const int longer = std::max(size.width(), size.height());
    const double scale = longer > 0 ? std::min(1.0, double(largest) / double(longer)) : 1.0;
    const int width = std::max(1, int(std::floor(size.width() * scale)));
    const int height = std::max(1, int(std::floor(size.height() * scale)));
    return {width, height};
}

QByteArray encodeJPEG(const QImage& image, int largest, int quality) {
    if (image.isNull())
        return {};
    const QSize target = targetSize(image.size(), largest);
    // JPEG has no alpha; drawing over opaque RGB keeps transparent pixels from turning black
    // differently from one writer to another.
    QImage drawn =
        target == image.size() ? image : image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    drawn = drawn.convertToFormat(QImage::Format_RGB888);
    if (drawn.isNull())
        return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    if (!writer.write(drawn))
        return {};
    return bytes;
}

} // namespace pastframe::ThumbnailCodec
